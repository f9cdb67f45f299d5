// The collector against the compiled-code store paths: a new array holding a new struct,
// stored into an object older than both, read back after collections of every depth.
#include <gtest/gtest.h>

#include "Files/Code/Code_Authoring.h"
#include "Files/Variable/Variable_Access.h"
#include "tests/support/TestGame.h"

namespace {

class CompiledStorePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TestGame_Start(), 0);
    enabled = GC_IsEnabled();
    automatic = GC_IsAutomatic();
    hooks = g_RValueCollectorHooks;
    GC_SetEnabled(true);
    GC_SetAutomatic(true);
    GC_SetThreaded(false);
    GC_InstallValueHooks();  // arrays owned by the collector, as in a running game
  }
  void TearDown() override {
    kv::Global(kvv_score) = kv::Value();
    Collect(4);
    GC_SetAutomatic(automatic);
    GC_SetEnabled(enabled);
    g_RValueCollectorHooks = hooks;
    TestGame_Stop();
  }
  static void Collect(int depth) {
    for (int i = 0; i < 3; ++i) GC_Collect(depth);
    GC_WaitForThread();
    GC_ProcessFreeLists();
  }
  bool enabled = false, automatic = false;
  RValueCollectorHooks hooks;
};

struct CompiledPath {
  const char* name;
  void (*store)(kv::Value& holder, const kv::Value& array);
  bool intoList;  // stored as element 0 of the holder's array in `seen`
};

const CompiledPath kPaths[] = {
    {"compiled member store", [](kv::Value& h, const kv::Value& a) { kv::Var(h.Obj(), kvv_hp) = a; }, false},
    {"store through a target value", [](kv::Value& h, const kv::Value& a) { kv::SetOn(h, kvv_hp, a); }, false},
    {"variable by id",
     [](kv::Value& h, const kv::Value& a) { Variable_SetValue(h.Obj(), kvv_hp.id, kArrayIndexWhole, &a); }, false},
    {"bracket form on a member array", [](kv::Value& h, const kv::Value& a) { kv::Var(h.Obj(), kvv_seen).SetAt(0, a); },
     true},
};

TEST_F(CompiledStorePaths, YoungArrayStoredIntoAnOlderObjectSurvivesEveryDepth) {
  for (const CompiledPath& path : kPaths) {
    SCOPED_TRACE(path.name);
    kv::Value holder;
    Struct_Create(&holder);
    kv::Global(kvv_score) = holder;
    kv::Var(holder.Obj(), kvv_seen) = kv::Array({kv::Value(0)});
    for (int i = 0; i < 6 && holder.Obj()->m_generation < 3; ++i) Collect(4);
    ASSERT_GE(holder.Obj()->m_generation, 3);
    RefDynamicArrayOfRValue* stored = nullptr;
    {
      kv::Value child;
      Struct_Create(&child);
      kv::Var(child.Obj(), kvv_px) = 5;
      kv::Value array = kv::Array({child});
      stored = array.pArray;
      path.store(holder, array);
    }
    KvObjectBase* keep = holder.Obj();
    holder = kv::Value();  // only the global object holds it now
    for (int depth : {0, 1, 2, 3, 0}) {
      Collect(depth);
      kv::Value list = path.intoList ? kv::Var(keep, kvv_seen).At(0) : kv::Var(keep, kvv_hp).Read();
      ASSERT_EQ(RValue_Kind(&list), VALUE_ARRAY) << "depth " << depth;
      EXPECT_EQ(list.pArray, stored) << "depth " << depth;
      RValue* e = Array_GetElementPtr(&list, 0);
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(RValue_Kind(e), VALUE_OBJECT) << "depth " << depth;
      EXPECT_EQ(kv::Var(e->pObj, kvv_px).Read().Real(), 5.0) << "depth " << depth;
    }
    kv::Global(kvv_score) = kv::Value();
  }
}

// The compiled store paths mark a struct's member map (the collector's free then walks it)
// when what they leave in the member is counted, and only then; reads leave it unmarked,
// but a read that hands the member out for writing marks it.
TEST_F(CompiledStorePaths, AStoreMarksTheStructsMapForACountedValueOnly) {
  for (const CompiledPath& path : kPaths) {
    SCOPED_TRACE(path.name);
    kv::Value plain;
    Struct_Create(&plain);
    path.store(plain, kv::Value(5.0));
    const uint32_t marked = plain.Obj()->m_flags & KVOBJ_FLAG_MEMBERS_COUNTED;
    if (path.intoList) {
      EXPECT_NE(marked, 0u) << "an element store leaves an array in the member";
    } else {
      EXPECT_EQ(marked, 0u) << "a real was stored";
      EXPECT_EQ(kv::Var(plain.Obj(), kvv_hp).Read().Real(), 5.0);
      EXPECT_EQ(plain.Obj()->m_flags & KVOBJ_FLAG_MEMBERS_COUNTED, 0u) << "a read should not mark";
      kv::Value out;
      Variable_GetValue(plain.Obj(), kvv_hp.id, kArrayIndexWhole, &out, true, false);
      EXPECT_NE(plain.Obj()->m_flags & KVOBJ_FLAG_MEMBERS_COUNTED, 0u) << "a write-access read hands the member out";
    }
    kv::Value counted;
    Struct_Create(&counted);
    path.store(counted, kv::Array({kv::Value(1.0)}));
    EXPECT_NE(counted.Obj()->m_flags & KVOBJ_FLAG_MEMBERS_COUNTED, 0u) << "an array was stored";
  }
  kv::Value literal = kv::Struct({{kvv_hp, kv::Value(1.0)}, {kvv_px, kv::Value(2.0)}});
  EXPECT_EQ(literal.Obj()->m_flags & KVOBJ_FLAG_MEMBERS_COUNTED, 0u);
  kv::Value nested = kv::Struct({{kvv_hp, kv::Value(1.0)}, {kvv_seen, kv::Array({kv::Value(2.0)})}});
  EXPECT_NE(nested.Obj()->m_flags & KVOBJ_FLAG_MEMBERS_COUNTED, 0u);
}

}  // namespace
