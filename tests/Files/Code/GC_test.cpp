#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "ObjectTestSupport.h"

using namespace objtest;

namespace {

class GCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objtest::Setup();
    GC_SetEnabled(true);
    GC_SetAutomatic(true);
    GC_SetThreaded(false);
    GC_SetScriptsMayRun(true);
  }
  void TearDown() override { GC_SetScriptsMayRun(false); }
};

TEST_F(GCTest, StructHeldByGlobalMemberSurvivesDepthZero) {
  KvObjectBase* kept = JS_NewStruct();
  Global()->AddObject("kept", kept);
  KvObjectBase* lost = JS_NewStruct();
  CWeakRef* keptWatch = Watch(kept, "w_kept");
  CWeakRef* lostWatch = Watch(lost, "w_lost");
  CollectFully(0);
  EXPECT_EQ(keptWatch->m_target, kept);
  EXPECT_EQ(lostWatch->m_target, nullptr);
  EXPECT_GE(kept->m_gcSlot, 0);
}

TEST_F(GCTest, StructInsideArrayOfLiveStructSurvives) {
  KvObjectBase* holder = JS_NewStruct();
  Global()->AddObject("arrHolder", holder);
  KvObjectBase* inner = JS_NewStruct();
  KvObjectBase* dropped = JS_NewStruct();
  RValue arr;
  RValue_InitArray(&arr, Array_CreateSized(2));
  RValue innerValue = ObjectValue(inner), droppedValue = ObjectValue(dropped);
  Array_SetElement(&arr, &innerValue, holder, 0);
  Array_SetElement(&arr, &droppedValue, holder, 1);
  holder->AddValue("arr", &arr);
  RValue zero = Real(0);
  Array_SetElement(&arr, &zero, holder, 1);  // the second struct leaves the array
  RValue_FreeIfRef(&arr);
  CWeakRef* wi = Watch(inner, "w_inner");
  CWeakRef* wd = Watch(dropped, "w_dropped");
  CollectFully(3);
  EXPECT_EQ(wi->m_target, inner);
  EXPECT_EQ(wd->m_target, nullptr);
}

TEST_F(GCTest, WeakRefReadsUndefinedAfterTargetIsFreed) {
  KvObjectBase* target = JS_NewStruct();
  CWeakRef* w = Watch(target, "w_target");
  RValue* ref = w->GetVarRef(FindOrAdd("ref"));
  ASSERT_EQ(ref->kind, (uint32_t)VALUE_OBJECT);
  EXPECT_EQ(ref->pObj, target);
  CollectFully(0);
  ref = w->GetVarRef(FindOrAdd("ref"));
  EXPECT_EQ(ref->kind, (uint32_t)VALUE_UNDEFINED);
}

int g_disposed = 0;
KvObjectBase* g_resurrect = nullptr;
RValue* CountDispose(KvObjectBase* self, KvObjectBase*, RValue* result, int, RValue**) {
  ++g_disposed;
  if (g_resurrect == self) Global()->AddObject("resurrected", self);
  return result;
}

TEST_F(GCTest, UnreachableStructIsDisposedOnceThenFreedLater) {
  g_disposed = 0;
  g_resurrect = nullptr;
  KvObjectBase* s = JS_NewStruct();
  s->AddObject("@@Dispose@@", Method_CreateCompiled(CountDispose, nullptr, 0, false, nullptr));
  CWeakRef* w = Watch(s, "w_disposed");
  GC_Collect(0);
  EXPECT_EQ(g_disposed, 1);
  EXPECT_EQ(w->m_target, s);  // survives the collection that disposed it
  CollectFully(0);
  EXPECT_EQ(g_disposed, 1);
  EXPECT_EQ(w->m_target, nullptr);
}

TEST_F(GCTest, DisposeThatStoresSelfKeepsItAlive) {
  g_disposed = 0;
  KvObjectBase* s = JS_NewStruct();
  g_resurrect = s;
  s->AddObject("dispose", Method_CreateCompiled(CountDispose, nullptr, 0, false, nullptr));
  CWeakRef* w = Watch(s, "w_resurrected");
  CollectFully(0);
  EXPECT_EQ(g_disposed, 1);
  ASSERT_EQ(w->m_target, s);
  // Still whole: its members can be read after several collections.
  EXPECT_TRUE(s->HasMember("dispose"));
  RValue undef;
  undef.kind = VALUE_UNDEFINED; undef.v64 = 0; undef.flags = 0;
  Global()->AddValue("resurrected", &undef);
  g_resurrect = nullptr;
  // The young generation still remembers it; a deeper collection sees it unreachable.
  CollectFully(3);
  EXPECT_EQ(g_disposed, 2);  // disposed again once unreachable anew
  CollectFully(3);
  EXPECT_EQ(w->m_target, nullptr);
}

TEST_F(GCTest, NoCollectionWithoutAutomaticOrRequest) {
  KvObjectBase* lost = JS_NewStruct();
  CWeakRef* w = Watch(lost, "w_manual");
  GC_SetAutomatic(false);
  uint32_t before = GC_CollectionNumber();
  GC_Collect(-1);
  EXPECT_EQ(GC_CollectionNumber(), before);
  EXPECT_EQ(w->m_target, lost);
  // A dispose pass of leftovers may end one collection early; the next one frees.
  for (int i = 0; i < 3 && w->m_target; ++i) {
    GC_RequestCollection();
    GC_Collect(-1);
  }
  EXPECT_EQ(w->m_target, nullptr);
  GC_SetAutomatic(true);
}

TEST_F(GCTest, ObjectsMadeDuringIncrementalCollectionSurviveIt) {
  // Enough reachable objects that a zero budget cannot finish marking in one step.
  KvObjectBase* holder = JS_NewStruct();
  Global()->AddObject("holder", holder);
  for (int i = 0; i < 2000; ++i) {
    KvObjectBase* c = JS_NewStruct();
    holder->AddObject(("c" + std::to_string(i)).c_str(), c);
  }
  CollectFully(0);
  GC_SetTargetFrameTime(0);
  GC_Collect(-1);
  bool sawInProgress = GC_InProgress();
  KvObjectBase* fresh = JS_NewStruct();
  CWeakRef* w = Watch(fresh, "w_fresh");
  for (int i = 0; i < 1000 && GC_InProgress(); ++i) GC_Collect(-1);
  GC_SetTargetFrameTime(100);
  EXPECT_TRUE(sawInProgress);
  EXPECT_FALSE(GC_InProgress());
  EXPECT_EQ(w->m_target, fresh);
  holder->FreeMembers(false, nullptr);
}

TEST_F(GCTest, ObjectDeletedWhileQueuedForMarkingIsSkipped) {
  KvObjectBase* holder = JS_NewStruct();
  Global()->AddObject("holder2", holder);
  std::vector<KvObjectBase*> kids;
  for (int i = 0; i < 3000; ++i) {
    KvObjectBase* c = JS_NewStruct();
    kids.push_back(c);
    holder->AddObject(("k" + std::to_string(i)).c_str(), c);
  }
  CollectFully(0);
  GC_SetTargetFrameTime(0);
  GC_Collect(-1);
  KvObjectBase* victim = nullptr;
  int victimIndex = -1;
  for (size_t i = 0; i < kids.size() && !victim; ++i)
    if (kids[i]->m_flags & KVOBJ_FLAG_QUEUED) { victim = kids[i]; victimIndex = (int)i; }
  if (victim) {
    RValue undef = {{0}, 0, VALUE_UNDEFINED};
    holder->AddValue(("k" + std::to_string(victimIndex)).c_str(), &undef);
    delete victim;  // engine code deleting an object outside the collector
  }
  for (int i = 0; i < 1000 && GC_InProgress(); ++i) GC_Collect(-1);
  GC_SetTargetFrameTime(100);
  EXPECT_TRUE(victim != nullptr);
  EXPECT_FALSE(GC_InProgress());
  holder->FreeMembers(false, nullptr);
}

TEST_F(GCTest, ChurnKeepsLiveCountBoundedOnMainThread) {
  int32_t base = GC_LiveCount();
  int32_t peak = 0;
  for (int frame = 0; frame < 100; ++frame) {
    for (int i = 0; i < 10000; ++i) {
      KvObjectBase* s = JS_NewStruct();
      s->AddReal("v", i);
    }
    GC_Collect(-1);
    if (GC_LiveCount() - base > peak) peak = GC_LiveCount() - base;
  }
  EXPECT_LT(peak, 100000);
  CollectFully(0);
  EXPECT_LT(GC_LiveCount() - base, 1000);
}

TEST_F(GCTest, StatsReportGenerations) {
  CollectFully(0);
  GCStats st;
  GC_GetStats(&st);
  EXPECT_EQ(st.numGenerations, 5);
  EXPECT_GE(st.objectsInGeneration[4], 2);  // the global object and the root container
  EXPECT_GT(st.gcFrame, 0);
}

}  // namespace
