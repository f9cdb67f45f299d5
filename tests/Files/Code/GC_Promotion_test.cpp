// The collector's promotion rule: which generations a deep collection moves up, what the
// array-triggered depth-2 collections still free once the old live set sits above them, and
// which collection frees an old object that died.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "ObjectTestSupport.h"

using namespace objtest;

namespace {

class GCPromotion : public ::testing::Test {
 protected:
  void SetUp() override { objtest::SetupCollector(); }
  void TearDown() override { GC_SetScriptsMayRun(false); }

  static KvObjectBase* HeldStruct(const std::string& name) {
    KvObjectBase* o = JS_NewStruct();
    Global()->AddObject(name.c_str(), o);
    return o;
  }
  static void SetGeneration(KvObjectBase* o, int32_t generation) {
    o->m_generation = generation;
    GC_NoteGenerationChanged(o);
  }
  static void Drop(const std::string& name) { Global()->AddReal(name.c_str(), 0); }
};

// One collection of each depth, objects of each generation: a survivor moves up one
// generation when it lies below the depth's bound, arrays like structs. Depth 3 lifts
// generation 2 (where arrays are made) to 3, so depth-2 collections stop re-marking it.
TEST_F(GCPromotion, SurvivorsMoveUpByTheDepthOfTheCollection) {
  struct Case {
    int32_t depth, from, to;
  };
  const Case cases[] = {
      {2, 0, 1}, {2, 1, 1}, {2, 2, 2}, {2, 3, 3},  //
      {3, 0, 1}, {3, 1, 2}, {3, 2, 3}, {3, 3, 3},  //
      {4, 0, 1}, {4, 1, 2}, {4, 2, 3}, {4, 3, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + ", generation " + std::to_string(c.from));
    const std::string name = "promoted" + std::to_string(n), arrayName = "promotedArray" + std::to_string(n);
    ++n;
    KvObjectBase* o = HeldStruct(name);
    SetGeneration(o, c.from);
    RValue a;
    RValue_InitArray(&a, Array_CreateSized(2));
    Global()->AddValue(arrayName.c_str(), &a);
    KvObjectBase* record = GC_ArrayObject(a.pArray);
    RValue_FreeIfRef(&a);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->m_generation, 2) << "arrays are made in generation 2";
    ASSERT_EQ(GC_CheckSlotTable(), 0);
    GC_Collect(c.depth);
    ASSERT_FALSE(GC_InProgress() || GC_Compacting());
    EXPECT_EQ(o->m_generation, c.to);
    if (c.from == 2) {
      EXPECT_EQ(record->m_generation, c.to) << "the array";
    }
    EXPECT_EQ(GC_CheckSlotTable(), 0);
    Drop(name);
    Drop(arrayName);
  }
  CollectFully(4);
}

// The old live set above generation 2: the array trigger's collections still free the young
// and the arrays, and keep what an old object holds; an old object that dies waits for the
// next collection of depth 3, which frees it and what only it held. An old object that held
// another old one since both were young lets it go at that collection too: the entries its
// references left in generation 2's set do not follow them into generation 3's.
TEST_F(GCPromotion, DepthTwoFreesTheYoungAndDepthThreeTheOld) {
  KvObjectBase* old = HeldStruct("oldHolder");
  KvObjectBase* outer = HeldStruct("outerHolder");
  SetGeneration(outer, 3);
  KvObjectBase* inner = JS_NewStruct();  // young under an old holder: remembered as it rises
  outer->AddObject("inner", inner);
  CollectFully(3);  // three collections of depth 3: generation 0 to 3
  ASSERT_EQ(old->m_generation, 3);
  ASSERT_EQ(outer->m_generation, 3);
  ASSERT_EQ(inner->m_generation, 3);
  CWeakRef* oldWatch = Watch(old, "w_promotion_old");
  CWeakRef* innerWatch = Watch(inner, "w_promotion_inner");
  // An old object holds a young struct and an array made after it rose.
  KvObjectBase* young = JS_NewStruct();
  old->AddObject("young", young);
  RValue a;
  RValue_InitArray(&a, Array_CreateSized(3));
  old->AddValue("array", &a);
  CWeakRef* arrayWatch = Watch(GC_ArrayObject(a.pArray), "w_promotion_array");
  RValue_FreeIfRef(&a);
  CWeakRef* youngWatch = Watch(young, "w_promotion_young");
  std::vector<CWeakRef*> deadWatches;
  for (int i = 0; i < 50; ++i) deadWatches.push_back(Watch(JS_NewStruct(), ("w_promotion_dead" + std::to_string(i)).c_str()));
  for (int i = 0; i < 50; ++i) {
    RValue dead;
    RValue_InitArray(&dead, Array_CreateSized(1));
    deadWatches.push_back(Watch(GC_ArrayObject(dead.pArray), ("w_promotion_deadArray" + std::to_string(i)).c_str()));
    RValue_FreeIfRef(&dead);
  }
  CollectFully(2);
  for (size_t i = 0; i < deadWatches.size(); ++i) EXPECT_EQ(deadWatches[i]->m_target, nullptr) << "dead young " << i;
  EXPECT_EQ(youngWatch->m_target, young) << "young struct an old object holds";
  ASSERT_NE(arrayWatch->m_target, nullptr) << "array an old object holds";
  EXPECT_EQ(ReadMember(old, "array").kind & MASK_KIND_RVALUE, (uint32_t)VALUE_ARRAY);
  // Both old objects let go: depth 2 leaves them, depth 3 frees them and what they held.
  Drop("oldHolder");
  outer->AddReal("inner", 0);
  CollectFully(2);
  EXPECT_EQ(oldWatch->m_target, old) << "an old object is not in a depth-2 collection";
  EXPECT_EQ(innerWatch->m_target, inner);
  GC_Collect(3);
  GC_WaitForThread();
  GC_ProcessFreeLists();
  EXPECT_EQ(oldWatch->m_target, nullptr) << "dead old object after depth 3";
  EXPECT_EQ(innerWatch->m_target, nullptr) << "old object its old holder let go, after depth 3";
  EXPECT_EQ(youngWatch->m_target, nullptr) << "young struct only the dead old object held";
  EXPECT_EQ(arrayWatch->m_target, nullptr) << "array only the dead old object held";
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  Drop("outerHolder");
  CollectFully(4);
}

// An array made while a depth-3 collection runs stays in generation 2 while the holder it is
// stored into rises from 2 to 3: the store must leave it remembered, or the next depth-2
// collection frees it under its holder. The store runs in a dispose method, inside the
// collection.
KvObjectBase* g_promotedHolder = nullptr;
int g_storesDuringCollection = 0;
RValue* StoreArrayDuringCollection(KvObjectBase*, KvObjectBase*, RValue* result, int, RValue**) {
  if (GC_InProgress() && GC_GetDepth() == 3) ++g_storesDuringCollection;
  RValue a;
  RValue_InitArray(&a, Array_CreateSized(2));
  g_promotedHolder->AddValue("madeDuring", &a);
  RValue_FreeIfRef(&a);
  return result;
}

TEST_F(GCPromotion, ArrayMadeDuringDepthThreeSurvivesUnderItsPromotedHolder) {
  CollectFully(3);
  KvObjectBase* holder = HeldStruct("promotedHolder");
  SetGeneration(holder, 2);
  g_promotedHolder = holder;
  g_storesDuringCollection = 0;
  KvObjectBase* disposer = JS_NewStruct();  // dead: its dispose method runs in the collection
  disposer->AddObject("@@Dispose@@", Method_CreateCompiled(StoreArrayDuringCollection, nullptr, 0, false, nullptr));
  disposer = nullptr;
  GC_Collect(3);
  ASSERT_EQ(g_storesDuringCollection, 1) << "the store should run inside the depth-3 collection";
  ASSERT_FALSE(GC_InProgress() || GC_Compacting());
  EXPECT_EQ(holder->m_generation, 3);
  RValue* stored = holder->FindVarRef(FindOrAdd("madeDuring"));
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->kind & MASK_KIND_RVALUE, (uint32_t)VALUE_ARRAY);
  KvObjectBase* record = GC_ArrayObject(stored->pArray);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->m_generation, 2) << "made during the collection: not promoted";
  CWeakRef* w = Watch(record, "w_promotion_madeDuring");
  CollectFully(2);
  EXPECT_EQ(w->m_target, record) << "array freed by a depth-2 collection while its old holder names it";
  CollectFully(3);
  EXPECT_EQ(w->m_target, record);
  holder->AddReal("madeDuring", 0);
  CollectFully(3);
  EXPECT_EQ(w->m_target, nullptr);
  g_promotedHolder = nullptr;
  Drop("promotedHolder");
  CollectFully(4);
}

}  // namespace
