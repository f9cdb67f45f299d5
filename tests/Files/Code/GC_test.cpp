// The collector: what survives and what is freed across generations and barriers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/GC_RootBatch.h"
#include "ObjectTestSupport.h"

using namespace objtest;

namespace {

class GCTest : public ::testing::Test {
 protected:
  void SetUp() override { objtest::SetupCollector(); }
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

// Plain dead objects are passed over by the dispose pass unless they may hold a dispose
// method; one that gained such a member, also before its name was known to the
// collector, is still disposed (no weak reference here: that alone would make it looked at).
TEST_F(GCTest, DisposeFoundOnPlainStructsWithoutLookingAtEveryDeadObject) {
  struct Case {
    const char* name;
    bool nameLearnedLate;
  } cases[] = {{"@@Dispose@@", false}, {"dispose", false}, {"@@Dispose@@", true}, {"dispose", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.nameLearnedLate ? ", name learned after the member was added" : ""));
    FindOrAdd(c.name);
    CollectFully(0);  // the collector learns the name here
    int32_t base = GC_LiveCount();
    g_disposed = 0;
    g_resurrect = nullptr;
    if (c.nameLearnedLate) KvObject_ForgetCachedNames();
    for (int i = 0; i < 100; ++i) JS_NewStruct()->AddReal("v", i);
    KvObjectBase* s = JS_NewStruct();
    s->AddObject(c.name, Method_CreateCompiled(CountDispose, nullptr, 0, false, nullptr));
    GC_Collect(0);
    EXPECT_EQ(g_disposed, 1);
    CollectFully(0);
    EXPECT_EQ(g_disposed, 1);
    EXPECT_EQ(GC_LiveCount(), base) << "disposed once, then freed with its method";
    EXPECT_EQ(GC_CheckSlotTable(), 0);
  }
}

// The dispose pass reads the slot records many at a time: a dead object that may be disposed
// is found wherever it lies among empty, plain and older slots, and an older one is left to a
// deeper collection.
TEST_F(GCTest, DisposePassFindsCandidatesAtEveryOffsetAmongOlderObjects) {
  struct Case {
    int32_t depth, olderGeneration;
  };
  const Case cases[] = {{0, 1}, {0, 3}, {1, 2}};
  FindOrAdd("dispose");
  KvObjectBase* method = Method_CreateCompiled(CountDispose, nullptr, 0, false, nullptr);
  Global()->AddObject("sharedDisposeMethod", method);
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + ", older generation " + std::to_string(c.olderGeneration));
    CollectFully(3);  // compacts: the objects below take consecutive slots
    g_disposed = 0;
    g_resurrect = nullptr;
    int young = 0, older = 0;
    for (int i = 0; i < 400; ++i) {
      KvObjectBase* o = JS_NewStruct();
      // Candidates at shifting offsets, none in a long middle stretch, the last slot one.
      const bool candidate = (i < 100 && i % 7 == 0) || (i >= 300 && i % 11 == 0) || i == 399;
      if (candidate) o->AddObject("dispose", method);
      const bool isOlder = candidate ? i % 3 == 0 : i % 5 != 0;
      if (isOlder) {
        o->m_generation = c.olderGeneration;
        GC_NoteGenerationChanged(o);
      } else if (c.depth > 0 && i % 2 == 0) {
        o->m_generation = c.depth;  // still inside the collected generations
        GC_NoteGenerationChanged(o);
      }
      if (candidate) ++(isOlder ? older : young);
    }
    ASSERT_EQ(GC_CheckSlotTable(), 0);
    CollectFully(c.depth);
    EXPECT_EQ(g_disposed, young);
    CollectFully(4);
    EXPECT_EQ(g_disposed, young + older);
    EXPECT_EQ(GC_CheckSlotTable(), 0);
  }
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

// Made and let go again the way a code run lets go of its locals.
void MakeAndForget(KvObjectBase* o) {
  GC_ForgetObject(o);
  KvObjectBase::FreeByCollector(o, false);
}

// A frame that made no object since the previous frame's step and has no collection or
// compaction under way does no collection work; one object made, a request, or a collection
// in progress brings it back. Arrays, and objects forgotten again before the step, count as
// nothing made.
TEST_F(GCTest, FrameThatAllocatedNothingDoesNoCollectionWork) {
  enum Before {
    kNothing, kOneObject, kRequest, kCollectionInProgress, kMadeAndForgotten, kTwoMadeLaterForgotten,
    kTwoMadeEarlierForgotten, kOlderForgottenOneMade, kArray
  };
  struct Case {
    const char* what;
    Before before;
    bool collects;
  } cases[] = {
      {"nothing made", kNothing, false},
      {"one object made", kOneObject, true},
      {"gc_collect asked for", kRequest, true},
      {"a collection in progress", kCollectionInProgress, true},
      {"one object made and forgotten", kMadeAndForgotten, false},
      {"two made, the later forgotten", kTwoMadeLaterForgotten, true},
      {"two made, the earlier forgotten", kTwoMadeEarlierForgotten, true},
      {"an older object forgotten, one made", kOlderForgottenOneMade, true},
      {"an array made", kArray, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KvObjectBase* older = JS_NewStruct();
    Global()->AddObject("idleOlder", older);
    CollectFully(3);
    // Frames' steps until they have seen what was made so far and the policy asks for no
    // deeper collection.
    for (int i = 0; i < 50 && (i < 3 || GC_GetDepth() != 0 || GC_InProgress() || GC_Compacting()); ++i)
      GC_Collect(-1);
    ASSERT_EQ(GC_GetDepth(), 0);
    ASSERT_FALSE(GC_InProgress());
    ASSERT_FALSE(GC_Compacting());
    int64_t savedBudget = GC_GetTargetFrameTime();
    if (c.before == kOneObject) JS_NewStruct();
    if (c.before == kRequest) GC_RequestCollection();
    if (c.before == kCollectionInProgress) {
      KvObjectBase* holder = JS_NewStruct();
      Global()->AddObject("idleHolder", holder);
      for (int i = 0; i < 20000; ++i) holder->AddObject(("i" + std::to_string(i)).c_str(), JS_NewStruct());
      GC_SetTargetFrameTime(0);
      GC_Collect(-1);  // starts a collection that a budget of 0 cannot finish
      ASSERT_TRUE(GC_InProgress() || GC_Compacting());
    }
    if (c.before == kMadeAndForgotten) MakeAndForget(JS_NewStruct());
    if (c.before == kTwoMadeLaterForgotten || c.before == kTwoMadeEarlierForgotten) {
      KvObjectBase* first = JS_NewStruct();
      KvObjectBase* second = JS_NewStruct();
      Global()->AddObject("idleHolder", c.before == kTwoMadeLaterForgotten ? first : second);
      MakeAndForget(c.before == kTwoMadeLaterForgotten ? second : first);
    }
    if (c.before == kOlderForgottenOneMade) {
      RValue undef = {{0}, 0, VALUE_UNDEFINED};
      Global()->AddValue("idleOlder", &undef);
      Global()->AddObject("idleHolder", JS_NewStruct());
      MakeAndForget(older);
    }
    if (c.before == kArray) {
      RValue a;
      RValue_InitArray(&a, Array_CreateSized(3));
      RValue_FreeIfRef(&a);
    }
    uint32_t number = GC_CollectionNumber();
    bool completed = false;
    for (int frame = 0; frame < 1000 && (GC_InProgress() || GC_Compacting() || frame < 3); ++frame) {
      GC_Collect(-1);
      GCStepTrace t;
      GC_GetStepTrace(&t);
      completed = completed || t.completed;
    }
    GC_SetTargetFrameTime(savedBudget);
    EXPECT_EQ(completed, c.collects);
    if (c.before == kCollectionInProgress) EXPECT_FALSE(GC_InProgress()) << "finished without allocation";
    else EXPECT_EQ(GC_CollectionNumber() != number, c.collects);
    RValue undef = {{0}, 0, VALUE_UNDEFINED};
    Global()->AddValue("idleHolder", &undef);
    Global()->AddValue("idleOlder", &undef);
  }
}

// Frames that make only arrays, or objects they forget again, skip their young collection:
// an object that died meanwhile is freed by the next young collection, on a frame that
// makes something else or that made enough arrays for the array trigger. The trigger is
// still seen on that same frame, so the deep collection starts on the frame after it.
TEST_F(GCTest, ArrayOnlyFramesLeaveTheDeadToTheNextCollectionAndKeepTheDeepTrigger) {
  enum Then { kStruct, kArraysToTheTrigger };
  struct Case {
    const char* what;
    bool forgetLocals;  // each frame also makes a struct and forgets it
    Then then;
  } cases[] = {
      {"arrays up to the deep trigger", false, kArraysToTheTrigger},
      {"arrays and forgotten locals up to the deep trigger", true, kArraysToTheTrigger},
      {"arrays, then a struct", false, kStruct},
      {"arrays and forgotten locals, then a struct", true, kStruct},
  };
  auto arrays = [](int n) {
    for (int i = 0; i < n; ++i) {
      RValue a;
      RValue_InitArray(&a, Array_CreateSized(1));
      RValue_FreeIfRef(&a);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CollectFully(3);  // deep: the array count starts again from nothing
    // Held by a young holder: a store into an older object would remember it.
    KvObjectBase* holder = JS_NewStruct();
    Global()->AddObject("dyingHolder", holder);
    KvObjectBase* young = JS_NewStruct();
    holder->AddObject("young", young);
    CWeakRef* w = Watch(young, "w_dying");
    for (int i = 0; i < 50 && (i < 3 || GC_GetDepth() != 0 || GC_InProgress() || GC_Compacting()); ++i) GC_Collect(-1);
    ASSERT_EQ(GC_GetDepth(), 0);
    ASSERT_FALSE(GC_InProgress());
    ASSERT_EQ(young->m_generation, 0) << "survived a young collection unpromoted";
    ASSERT_EQ(holder->m_generation, 0);
    RValue undef = {{0}, 0, VALUE_UNDEFINED};
    holder->AddValue("young", &undef);
    // 3,000 arrays a frame: the fourth frame passes the trigger's 10,000.
    const int frames = c.then == kStruct ? 3 : 4;
    for (int frame = 1; frame <= frames; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      arrays(c.then == kStruct ? 1 : 3000);
      if (c.forgetLocals) MakeAndForget(JS_NewStruct());
      uint32_t number = GC_CollectionNumber();
      GC_Collect(-1);
      GCStepTrace t;
      GC_GetStepTrace(&t);
      const bool last = frame == frames;
      if (c.then == kStruct || !last) {
        EXPECT_FALSE(t.completed);
        EXPECT_EQ(GC_CollectionNumber(), number);
        EXPECT_EQ(w->m_target, young) << "freed before a young collection ran";
      } else {
        EXPECT_TRUE(t.completed);
        EXPECT_EQ(t.depth, 0);
        EXPECT_EQ(w->m_target, nullptr) << "the trigger's frame collects the young dead";
        EXPECT_EQ(GC_GetDepth(), 2) << "the deep collection is due next";
      }
    }
    if (c.then == kStruct) {
      holder->AddObject("young", JS_NewStruct());
      GC_Collect(-1);
      GCStepTrace t;
      GC_GetStepTrace(&t);
      EXPECT_TRUE(t.completed);
      EXPECT_EQ(w->m_target, nullptr) << "the next frame that makes a struct collects the young dead";
    } else {
      GC_Collect(-1);
      GCStepTrace t;
      GC_GetStepTrace(&t);
      EXPECT_EQ(t.depth, 2) << "the deep collection starts on the frame after the trigger";
    }
    Global()->AddValue("dyingHolder", &undef);
    Global()->AddValue("w_dying", &undef);
  }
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
  // Each kid holds a member: a memberless struct is marked where it is reached, never queued.
  for (int i = 0; i < 3000; ++i) {
    KvObjectBase* c = JS_NewStruct();
    c->AddReal("v", i);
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

TEST_F(GCTest, SweepSpreadOverStepsHidesCondemnedAndKeepsNewObjects) {
  CollectFully(0);
  std::vector<KvObjectBase*> dead;
  for (int i = 0; i < 5000; ++i) dead.push_back(JS_NewStruct());
  // A step without collecting counts the allocation above as paid for, so the next steps
  // sweep only within their budget (0 here).
  GC_SetAutomatic(false);
  GC_Collect(-1);
  GC_SetAutomatic(true);
  int64_t savedBudget = GC_GetTargetFrameTime();
  GC_SetTargetFrameTime(0);
  KvObjectBase* condemned = nullptr;
  for (int i = 0; i < 100 && condemned == nullptr; ++i) {
    GC_Collect(-1);
    for (KvObjectBase* d : dead)
      if (d->m_gcSlot >= 0 && GC_IsCondemned(d)) { condemned = d; break; }
  }
  ASSERT_NE(condemned, nullptr) << "the sweep should stop for the budget";
  ASSERT_TRUE(GC_InProgress());
  // A weak reference made now (as script could) must not hand the object out again.
  CWeakRef* late = Watch(condemned, "w_condemned");
  RValue* ref = late->GetVarRef(FindOrAdd("ref"));
  EXPECT_EQ(ref->kind, (uint32_t)VALUE_UNDEFINED);
  KvObjectBase* fresh = JS_NewStruct();  // made while the sweep runs
  Global()->AddObject("madeDuringSweep", fresh);
  CWeakRef* wFresh = Watch(fresh, "w_madeDuringSweep");
  for (int i = 0; i < 1000 && GC_InProgress(); ++i) GC_Collect(-1);
  GC_SetTargetFrameTime(savedBudget);
  EXPECT_FALSE(GC_InProgress());
  EXPECT_EQ(late->m_target, nullptr);
  EXPECT_EQ(wFresh->m_target, fresh);
  EXPECT_EQ(fresh->m_generation, 0) << "an object made during a collection is not promoted by it";
}

// The collector's per-slot records (generation, remembered, main-thread visit) must agree
// with the objects through young and deep collections, promotion, compaction and slot reuse:
// the sweep frees by them alone.
TEST_F(GCTest, SlotRecordsFollowTheirObjectsThroughCollections) {
  // The check itself notices a record that fell behind its object.
  KvObjectBase* probe = JS_NewStruct();
  Global()->AddObject("slotProbe", probe);
  ASSERT_EQ(GC_CheckSlotTable(), 0);
  int32_t generation = probe->m_generation;
  probe->m_generation = generation + 1;
  EXPECT_EQ(GC_CheckSlotTable(), 1);
  GC_NoteGenerationChanged(probe);
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  probe->m_generation = generation;
  GC_NoteGenerationChanged(probe);

  KvObjectBase* holder = JS_NewStruct();
  Global()->AddObject("slotHolder", holder);
  struct Case {
    int32_t depth;
    const char* what;
  } cases[] = {
      {0, "young collection"},
      {1, "collection of generation 1"},
      {2, "remembered-set promotion and compaction"},
      {3, "deeper compaction and promotion"},
      {0, "slots found by search after compaction"},
      {2, "compaction of reused slots"},
      {0, "young collection with an old holder"},
  };
  std::vector<KvObjectBase*> kept;
  bool sawRemembered = false;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 300; ++i) JS_NewStruct()->AddReal("v", i);
    for (int i = 0; i < 20; ++i) {
      KvObjectBase* k = JS_NewStruct();
      holder->AddObject(("k" + std::to_string(n++)).c_str(), k);  // remembered once the holder is older
      sawRemembered = sawRemembered || (k->m_flags & KVOBJ_FLAG_REMEMBERED);
      kept.push_back(k);
    }
    CWeakRef* dead = Watch(JS_NewStruct(), ("slotDead" + std::to_string(n)).c_str());
    EXPECT_EQ(GC_CheckSlotTable(), 0) << "before the collection";
    CollectFully(c.depth);
    EXPECT_EQ(GC_CheckSlotTable(), 0) << "after the collection";
    EXPECT_EQ(dead->m_target, nullptr);
  }
  EXPECT_TRUE(sawRemembered) << "the holder should have aged enough to remember young objects";
  EXPECT_GT(holder->m_generation, 0);
  for (KvObjectBase* k : kept) EXPECT_GE(k->m_gcSlot, 0);
}

// A dead object is dropped from every remembered set, also one above its own generation
// (promotion can leave an object made during a collection in the next generation's set):
// a set that still named it would keep whatever later reuses its memory alive.
// Root removals in a batch (a room freeing its instances) rebuild the container once, at
// the end, and leave it as the same removals and adds one by one would: same capacity, same
// members.
TEST_F(GCTest, RootRemovalsInABatchEndAsRemovalsOneByOne) {
  struct Outcome {
    int32_t startCapacity, midCapacity, endCapacity, count;
    bool membersRight;
  };
  GC_SetAutomatic(false);  // no collection reuses a removed root's memory meanwhile
  auto run = [](bool batch) {
    KvObjectSet& set = GC_GetRootContainer()->m_set;
    std::vector<KvObjectBase*> roots;
    for (int i = 0; i < 2000; ++i) {
      roots.push_back(JS_NewStruct());
      GC_AddRootObject(roots.back());
    }
    Outcome r{set.Capacity(), 0, 0, 0, true};
    if (batch) GC_BeginRootRemovals();
    for (int i = 0; i < 1990; ++i) GC_RemoveRootObject(roots[i]);
    r.midCapacity = set.Capacity();
    for (int i = 0; i < 30; ++i) {
      roots.push_back(JS_NewStruct());
      GC_AddRootObject(roots.back());
    }
    for (int i = 1990; i < 1995; ++i) GC_RemoveRootObject(roots[i]);
    if (batch) GC_EndRootRemovals();
    r.endCapacity = set.Capacity();
    r.count = set.Count();
    for (size_t i = 0; i < roots.size(); ++i) r.membersRight &= ObjectSet_Contains(set, roots[i]) == (i >= 1995);
    for (size_t i = 1995; i < roots.size(); ++i) GC_RemoveRootObject(roots[i]);
    return r;
  };
  const Outcome single = run(false), batched = run(true);
  ASSERT_EQ(batched.startCapacity, single.startCapacity);
  EXPECT_EQ(batched.midCapacity, batched.startCapacity);  // nothing rebuilt inside the batch
  EXPECT_LT(single.midCapacity, single.startCapacity);
  EXPECT_EQ(batched.endCapacity, single.endCapacity);
  EXPECT_EQ(batched.count, single.count);
  EXPECT_TRUE(single.membersRight);
  EXPECT_TRUE(batched.membersRight);
  GC_SetAutomatic(true);
  CollectFully(4);
  EXPECT_EQ(GC_CheckSlotTable(), 0);
}

// Dropping many roots at once (a room's instances at its end) must leave the container and
// the remembered sets as removing each one by one does: same container capacity (also when
// the drop comes inside a batch of removals), same members, remembered flags cleared only on
// the dropped. A set entry left behind would keep a dropped object alive in a young collection.
TEST_F(GCTest, DroppedRootsLeaveTheSetsAsRemovalsOneByOne) {
  struct Case {
    int roots, dropped;
    bool insideBatch;
  };
  struct Outcome {
    int32_t capacity = 0, count = 0;
    std::vector<bool> member, remembered;
    bool droppedFreed = true, keptAlive = true;
  };
  for (Case c : {Case{2000, 1990, false}, Case{2000, 1500, true}, Case{2000, 3, false}, Case{300, 300, false}}) {
    SCOPED_TRACE(testing::Message() << c.dropped << " of " << c.roots << (c.insideBatch ? " inside a batch" : ""));
    auto run = [&](bool drop) {
      CollectFully(4);
      KvObjectSet& set = GC_GetRootContainer()->m_set;
      std::vector<KvObjectBase*> roots;
      for (int i = 0; i < c.roots; ++i) {
        roots.push_back(JS_NewStruct());
        GC_AddRootObject(roots.back());  // remembered in the youngest set by the barrier
        if (i % 5 == 0) GCGeneration_AddObject(2, roots.back());
      }
      if (c.insideBatch) GC_BeginRootRemovals();
      if (drop) {
        GC_DropRootObjects(roots.data(), c.dropped);
      } else {
        for (int i = 0; i < c.dropped; ++i) {
          GC_RemoveRootObject(roots[size_t(i)]);
          GC_RemoveFromGenerations(roots[size_t(i)]);
        }
      }
      if (c.insideBatch) GC_EndRootRemovals();
      Outcome r;
      r.capacity = set.Capacity();
      r.count = set.Count();
      for (KvObjectBase* o : roots) {
        r.member.push_back(ObjectSet_Contains(set, o));
        r.remembered.push_back((o->m_flags & KVOBJ_FLAG_REMEMBERED) != 0);
      }
      EXPECT_EQ(GC_CheckSlotTable(), 0);
      // Dropped objects are unreachable now: a young collection frees them, the rest stay.
      std::vector<CWeakRef*> watches;
      for (int i : {0, c.dropped - 1, c.dropped, c.roots - 1})
        if (i >= 0 && i < c.roots) watches.push_back(Watch(roots[size_t(i)], ("w_drop" + std::to_string(i)).c_str()));
      CollectFully(0);
      int w = 0;
      for (int i : {0, c.dropped - 1, c.dropped, c.roots - 1}) {
        if (i < 0 || i >= c.roots) continue;
        const bool freed = watches[size_t(w++)]->m_target == nullptr;
        if (i < c.dropped) r.droppedFreed &= freed;
        else r.keptAlive &= !freed;
      }
      for (int i = c.dropped; i < c.roots; ++i) GC_RemoveRootObject(roots[size_t(i)]);
      return r;
    };
    const Outcome single = run(false), dropped = run(true);
    EXPECT_EQ(dropped.capacity, single.capacity);
    EXPECT_EQ(dropped.count, single.count);
    EXPECT_EQ(dropped.member, single.member);
    EXPECT_EQ(dropped.remembered, single.remembered);
    EXPECT_TRUE(single.droppedFreed);
    EXPECT_TRUE(dropped.droppedFreed) << "a set entry kept a dropped root alive";
    EXPECT_TRUE(dropped.keptAlive);
  }
  CollectFully(4);
  EXPECT_EQ(GC_CheckSlotTable(), 0);
}

TEST_F(GCTest, SweptObjectLeavesEveryRememberedSet) {
  CollectFully(0);
  KvObjectBase* dead = JS_NewStruct();
  ASSERT_EQ(dead->m_generation, 0);
  GCGeneration_AddObject(3, dead);
  CollectFully(0);
  KvObjectBase* reuser = JS_NewStruct();  // plain objects come back from their pool
  ASSERT_EQ(reuser, dead) << "the pool should hand the freed memory out first";
  CWeakRef* w = Watch(reuser, "w_reuser");
  CollectFully(3);
  EXPECT_EQ(w->m_target, nullptr) << "a stale set entry kept an unreachable object alive";
  EXPECT_EQ(GC_CheckSlotTable(), 0);
}

// Instances live outside the object table (never swept, never promoted) and are held by the
// root container: their remembered entry is what young collections start from. A deep
// collection moves the young sets up a generation for the objects it promotes; an entry of
// an object it does not promote must stay, or what the instance holds is freed while reachable.
TEST_F(GCTest, ObjectOutsideTheTableKeepsWhatItHoldsAfterDeepCollections) {
  struct Case {
    int32_t deep, young;
  } cases[] = {{2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("deep " + std::to_string(c.deep) + ", then young " + std::to_string(c.young));
    CollectFully(0);
    KvObjectBase* inst = new KvObjectBase(0, VALUE_UNSET);  // made as an instance is: no slot
    ASSERT_LT(inst->m_gcSlot, 0);
    GC_AddRootObject(inst);
    inst->AddObject("before", JS_NewStruct());
    CollectFully(c.deep);
    KvObjectBase* after = JS_NewStruct();
    inst->AddObject("after", after);
    CWeakRef* w = Watch(after, "w_heldByInstance");
    CollectFully(c.young);
    EXPECT_EQ(w->m_target, after);
    EXPECT_GE(after->m_gcSlot, 0);
    EXPECT_EQ(inst->FindMember("after")->pObj, after);
    // Freed as the engine frees an instance.
    GC_RemoveRootObject(inst);
    GC_RemoveFromGenerations(inst);
    delete inst;
  }
}

// Objects rooted through engine lists (a room's instances) have no root-container entry and,
// being young and outside the table, no remembered entry either: every collection, young
// ones included, must start from the list itself. One that leaves the list loses what it holds.
namespace heldroots {
std::vector<KvObjectBase*> s_list;
void MarkList() {
  for (KvObjectBase* o : s_list) GC_MarkRootObject(o);
}
}  // namespace heldroots

TEST_F(GCTest, HeldRootsKeepWhatTheyHoldThroughCollectionsOfEveryDepth) {
  using heldroots::s_list;
  void (*saved)() = g_GCHeldRoots;
  g_GCHeldRoots = heldroots::MarkList;
  struct Case {
    int32_t deep, young;
  } cases[] = {{0, 0}, {2, 0}, {2, 1}, {3, 0}, {4, 0}, {4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("deep " + std::to_string(c.deep) + ", then " + std::to_string(c.young));
    CollectFully(0);
    const int32_t roots = GC_GetRootContainer()->m_set.Count();
    KvObjectBase* kept = new KvObjectBase(0, VALUE_UNSET);  // made as an instance is: no slot
    KvObjectBase* left = new KvObjectBase(0, VALUE_UNSET);
    kept->m_flags |= KVOBJ_FLAG_HELD;
    left->m_flags |= KVOBJ_FLAG_HELD;
    s_list = {kept, left};
    kept->AddObject("before", JS_NewStruct());
    CollectFully(c.deep);
    KvObjectBase* after = JS_NewStruct();
    KvObjectBase* orphan = JS_NewStruct();
    kept->AddObject("after", after);
    left->AddObject("orphan", orphan);
    EXPECT_FALSE(kept->m_flags & KVOBJ_FLAG_REMEMBERED) << "a young store into a young holder needs no entry";
    CWeakRef* w = Watch(after, "w_afterHeld");
    CWeakRef* wBefore = Watch(kept->FindMember("before")->pObj, "w_beforeHeld");
    CWeakRef* wOrphan = Watch(orphan, "w_orphan");
    s_list = {kept};   // `left` leaves the list (it lives on, rooted by nothing)
    CollectFully(c.young);
    EXPECT_EQ(w->m_target, after);
    EXPECT_NE(wBefore->m_target, nullptr);
    EXPECT_EQ(wOrphan->m_target, nullptr) << "an object out of the list still rooted what it holds";
    EXPECT_EQ(GC_GetRootContainer()->m_set.Count(), roots);
    s_list.clear();
    KvObjectBase* both[] = {kept, left};
    GC_DropHeldObjects(both, 2);
    EXPECT_TRUE(kept->m_flags & KVOBJ_FLAG_DROPPING);
    delete kept;
    delete left;
  }
  g_GCHeldRoots = saved;
  CollectFully(4);
  EXPECT_EQ(GC_CheckSlotTable(), 0);
}

// Held objects that a marking noted in remembered sets leave every set when dropped, as
// removals one by one would leave them; the others are passed over.
TEST_F(GCTest, DroppedHeldObjectsLeaveTheRememberedSets) {
  CollectFully(4);
  std::vector<KvObjectBase*> held;
  for (int i = 0; i < 300; ++i) {
    held.push_back(new KvObjectBase(0, VALUE_UNSET));
    held.back()->m_flags |= KVOBJ_FLAG_HELD;
  }
  KvObjectBase* other = JS_NewStruct();
  for (int g : {1, 2}) GCGeneration_AddObject(g, other);
  for (size_t i = 0; i < held.size(); i += 3) GCGeneration_AddObject(int(i % 4), held[i]);
  GC_DropHeldObjects(held.data(), int32_t(held.size()));
  for (KvObjectBase* o : held) {
    EXPECT_FALSE(o->m_flags & KVOBJ_FLAG_REMEMBERED);
    EXPECT_TRUE(o->m_flags & KVOBJ_FLAG_DROPPING);
  }
  EXPECT_TRUE(other->m_flags & KVOBJ_FLAG_REMEMBERED);
  for (KvObjectBase* o : held) delete o;   // a remembered entry left behind would be freed memory
  CollectFully(2);
  CollectFully(4);
  EXPECT_EQ(GC_CheckSlotTable(), 0);
}

TEST_F(GCTest, StatsReportGenerations) {
  CollectFully(0);
  GCStats st;
  GC_GetStats(&st);
  EXPECT_EQ(st.numGenerations, 5);
  EXPECT_GE(st.objectsInGeneration[4], 2);  // the global object and the root container
  EXPECT_GT(st.gcFrame, 0);
  int32_t sum = 0;
  for (int32_t n : st.objectsInGeneration) sum += n;
  EXPECT_EQ(sum, GC_LiveCount());
  JS_NewStruct();  // young until a collection
  GCStats after;
  GC_GetStats(&after);
  EXPECT_EQ(after.objectsInGeneration[0], st.objectsInGeneration[0] + 1);
}

}  // namespace

// ---- arrays belong to the collector ------------------------------------------------------------
namespace {

class GCArrayTest : public GCTest {
 protected:
  // A fresh collector-owned array of n elements, as an array value the test holds.
  static RValue NewArray(int32_t n) {
    RValue v;
    RValue_InitArray(&v, Array_CreateSized(n));
    return v;
  }
  // Enough dead arrays for the policy to ask for depth 2, then one step that pays for them, so
  // that later steps keep to the budget.
  static void MakeArraysForADeepCollection() {
    for (int i = 0; i < 10050; ++i) {
      RValue a = NewArray(1);
      RValue_FreeIfRef(&a);
    }
    GC_SetAutomatic(false);
    GC_Collect(-1);
    GC_SetAutomatic(true);
  }
  static CWeakRef* WatchArray(const RValue& v, const char* name) {
    KvObjectBase* record = GC_ArrayObject(v.pArray);
    EXPECT_NE(record, nullptr);
    EXPECT_EQ(record->m_kind, OBJECT_KIND_ARRAY);
    return Watch(record, name);
  }
};

TEST_F(GCArrayTest, SelfHoldingArrayAndTwoArrayCycleAreFreedOnceUnreachable) {
  RValue self = NewArray(1);
  Array_SetElement(&self, &self, nullptr, 0);  // self[0] = self
  RValue a = NewArray(2), b = NewArray(1);
  Array_SetElement(&a, &b, nullptr, 0);  // a[0] = b, b[0] = a
  Array_SetElement(&b, &a, nullptr, 0);
  RValue text;
  RValue_InitString(&text, "held by a dead array");
  Array_SetElement(&a, &text, nullptr, 1);
  RValue_FreeIfRef(&text);
  CWeakRef* ws = WatchArray(self, "w_selfArray");
  CWeakRef* wa = WatchArray(a, "w_cycleA");
  CWeakRef* wb = WatchArray(b, "w_cycleB");
  CollectFully(0);
  EXPECT_NE(ws->m_target, nullptr) << "still held by the test's values";
  EXPECT_NE(wa->m_target, nullptr);
  RValue_FreeIfRef(&self);
  RValue_FreeIfRef(&a);
  RValue_FreeIfRef(&b);
  int32_t live = GC_LiveCount();
  CollectFully(0);  // young collections leave arrays to the deeper ones
  EXPECT_NE(ws->m_target, nullptr);
  CollectFully(2);
  EXPECT_EQ(ws->m_target, nullptr);
  EXPECT_EQ(wa->m_target, nullptr);
  EXPECT_EQ(wb->m_target, nullptr);
  EXPECT_LE(GC_LiveCount(), live - 3);
}

TEST_F(GCArrayTest, ArrayHeldOnlyByStructMemberSurvives) {
  KvObjectBase* holder = JS_NewStruct();
  Global()->AddObject("arrayHolder", holder);
  RValue arr = NewArray(1);
  RValue seven = Real(7);
  Array_SetElement(&arr, &seven, holder, 0);
  holder->AddValue("list", &arr);
  RValue_FreeIfRef(&arr);
  // Age the holder past the young generations, then give it a new array: the barrier must
  // keep the young array alive in young collections.
  for (int i = 0; i < 3; ++i) CollectFully(3);
  ASSERT_GT(holder->m_generation, 0);
  RValue fresh = NewArray(1);
  KvObjectBase* inner = JS_NewStruct();  // only the new array holds this struct
  RValue innerValue = ObjectValue(inner);
  Array_SetElement(&fresh, &innerValue, holder, 0);
  holder->AddValue("fresh", &fresh);
  RValue_FreeIfRef(&fresh);
  CWeakRef* wInner = Watch(inner, "w_freshInner");
  for (int depth : {0, 1, 2, 0, 3}) {
    CollectFully(depth);
    RValue* list = holder->FindMember("list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(RValue_Kind(list), VALUE_ARRAY);
    RValue* e = Array_GetElementPtr(list, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->val, 7.0) << "depth " << depth;
    RValue* f = holder->FindMember("fresh");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RValue_Kind(f), VALUE_ARRAY);
    EXPECT_EQ(Array_GetElementPtr(f, 0)->pObj, inner) << "depth " << depth;
    EXPECT_EQ(wInner->m_target, inner) << "depth " << depth;
  }
}

// Arrays made before the collector took arrays over are counted and have no record: the
// barrier of a store of such an array must reach the structs inside it, also through
// nested and self-holding counted arrays.
TEST_F(GCArrayTest, CountedArrayStoredIntoOldHolderKeepsNestedStructs) {
  KvObjectBase* holder = JS_NewStruct();
  Global()->AddObject("countedHolder", holder);
  for (int i = 0; i < 3; ++i) CollectFully(3);
  ASSERT_GT(holder->m_generation, 0);
  const RValueCollectorHooks hooks = g_RValueCollectorHooks;
  g_RValueCollectorHooks = RValueCollectorHooks{};  // element stores report nothing
  RValue outer, inner;
  RValue_InitArray(&outer, Array_CreateSized(2));
  RValue_InitArray(&inner, Array_CreateSized(2));
  ASSERT_EQ(GC_ArrayObject(outer.pArray), nullptr);
  KvObjectBase* deep = JS_NewStruct();
  RValue deepValue = ObjectValue(deep);
  Array_SetElement(&inner, &deepValue, nullptr, 0);
  Array_SetElement(&inner, &inner, nullptr, 1);  // inner[1] = inner
  Array_SetElement(&outer, &inner, nullptr, 0);
  g_RValueCollectorHooks = hooks;
  holder->AddValue("counted", &outer);
  GC_WriteBarrierValue(holder, &outer);  // as a compiled member store does
  CWeakRef* w = Watch(deep, "w_countedDeep");
  for (int depth : {0, 1, 2, 0}) {
    CollectFully(depth);
    EXPECT_EQ(w->m_target, deep) << "depth " << depth;
  }
  RValue zero = Real(0);
  Array_SetElement(&inner, &zero, nullptr, 1);  // break the cycle: the count frees them
  RValue_FreeIfRef(&inner);
  RValue_FreeIfRef(&outer);
}

TEST_F(GCArrayTest, ArrayOnlyOnTemporaryRootSurvivesWhileNativeCodeRuns) {
  RValue arr = NewArray(1);
  KvObjectBase* element = JS_NewStruct();
  RValue ev = ObjectValue(element);
  Array_SetElement(&arr, &ev, nullptr, 0);
  CWeakRef* wArr = WatchArray(arr, "w_rootedArray");
  CWeakRef* wEl = Watch(element, "w_rootedElement");
  RefDynamicArrayOfRValue* raw = arr.pArray;
  RValue_FreeIfRef(&arr);  // no value holds it any more: only the root below
  GC_PushRoot(GC_ArrayObject(raw));
  CollectFully(0);
  CollectFully(3);
  EXPECT_EQ(wArr->m_target, GC_ArrayObject(raw));
  EXPECT_EQ(wEl->m_target, element);
  EXPECT_EQ(raw->m_Array[0].pObj, element);
  GC_PopRoots(1);
  CollectFully(3);
  EXPECT_EQ(wArr->m_target, nullptr);
  EXPECT_EQ(wEl->m_target, nullptr);
}

// A deep collection that the policy chose frees many arrays at once; their memory is
// deleted a share per step (no long pause), and a full collection deletes the rest.
TEST_F(GCArrayTest, DeadArraysDeletedOverStepsAfterAnIncrementalDeepCollection) {
  CollectFully(2);
  ASSERT_EQ(GC_DeadArraysPending(), 0);
  MakeArraysForADeepCollection();   // later steps sweep and delete within their budget only
  int64_t savedBudget = GC_GetTargetFrameTime();
  GC_SetTargetFrameTime(0);
  // The array count makes the policy ask for depth 2 after the next young collection; run
  // steps until a collection has found the arrays dead and completed.
  bool deepDone = false;
  for (int i = 0; i < 200000 && !deepDone; ++i) {
    GC_Collect(-1);
    deepDone = !GC_InProgress() && GC_DeadArraysPending() > 0;
  }
  ASSERT_TRUE(deepDone) << "the policy should have run a collection of depth 2";
  int32_t pending = GC_DeadArraysPending();
  EXPECT_GT(pending, 64) << "a step within a budget of 0 deletes only a share";
  int steps = 0;
  while (GC_DeadArraysPending() > 0 && steps < 1000) {
    int32_t before = GC_DeadArraysPending();
    GC_Collect(-1);
    ++steps;
    if (GC_DeadArraysPending() > 0) {
      EXPECT_LE(GC_DeadArraysPending(), before - 64) << "every step makes progress";
    }
  }
  EXPECT_EQ(GC_DeadArraysPending(), 0);
  for (int i = 0; i < 500; ++i) {
    RValue a = NewArray(1);
    RValue_FreeIfRef(&a);
  }
  GC_SetTargetFrameTime(savedBudget);
  GC_Collect(2);
  EXPECT_EQ(GC_DeadArraysPending(), 0) << "a full collection deletes every dead array";
}

// After a deep collection that the policy chose, compaction goes on over steps: objects
// made meanwhile stay out of its way, the objects it moves keep their members, and the slot
// records follow them.
TEST_F(GCArrayTest, CompactionSpreadOverStepsKeepsObjectsAndRecords) {
  CollectFully(2);
  KvObjectBase* holder = JS_NewStruct();
  Global()->AddObject("compactHolder", holder);
  std::vector<KvObjectBase*> kept;
  for (int i = 0; i < 3000; ++i) {
    for (int j = 0; j < 9; ++j) JS_NewStruct();  // garbage: holes for the compaction to fill
    KvObjectBase* k = JS_NewStruct();
    k->AddReal("n", i);
    holder->AddObject(("c" + std::to_string(i)).c_str(), k);
    kept.push_back(k);
  }
  MakeArraysForADeepCollection();
  int64_t savedBudget = GC_GetTargetFrameTime();
  GC_SetTargetFrameTime(0);
  int compactingSteps = 0;
  std::vector<KvObjectBase*> madeMeanwhile;
  for (int i = 0; i < 200000; ++i) {
    GC_Collect(-1);
    if (!GC_Compacting()) {
      if (compactingSteps > 0) break;
      continue;
    }
    ++compactingSteps;
    for (int j = 0; j < 300; ++j) {
      KvObjectBase* m = JS_NewStruct();
      m->AddReal("n", -1.0 - (double)madeMeanwhile.size());
      holder->AddObject(("m" + std::to_string(madeMeanwhile.size())).c_str(), m);
      madeMeanwhile.push_back(m);
    }
    ASSERT_EQ(GC_CheckSlotTable(), 0) << "after compaction step " << compactingSteps;
  }
  GC_SetTargetFrameTime(savedBudget);
  EXPECT_GE(compactingSteps, 1) << "the compaction should go on past the collection's own step";
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  for (size_t i = 0; i < kept.size(); ++i) {
    RValue* v = kept[i]->FindMember("n");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->val, (double)i);
  }
  CollectFully(3);
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  for (size_t i = 0; i < madeMeanwhile.size(); ++i) {
    EXPECT_GE(madeMeanwhile[i]->m_gcSlot, 0);
    RValue* v = madeMeanwhile[i]->FindMember("n");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->val, -1.0 - (double)i);
  }
  for (KvObjectBase* k : kept) EXPECT_GE(k->m_gcSlot, 0);
}

// Objects made while a deep collection marks and sweeps over several steps stay out of its
// window, so its compaction neither moves nor promotes them: the live ones keep their values
// and the dead ones go at the next young collection. The collection's own survivors, up to
// the last one in its window, are still compacted and promoted.
TEST_F(GCArrayTest, ObjectsMadeDuringADeepCollectionStayOutOfItsCompaction) {
  KvObjectBase* holder = JS_NewStruct();
  Global()->AddObject("duringHolder", holder);
  // Old objects the compaction passes eight at a time: their range must still be kept.
  std::vector<KvObjectBase*> old;
  for (int i = 0; i < 64; ++i) {
    old.push_back(JS_NewStruct());
    holder->AddObject(("o" + std::to_string(i)).c_str(), old.back());
  }
  for (int i = 0; i < 2; ++i) GC_Collect(3);  // generation 2 (a third would lift them to 3), in consecutive slots
  // Young collections last: the policy's next depth then comes from them, not from what the
  // deep ones read of history earlier tests left in the process.
  CollectFully(0);
  std::vector<CWeakRef*> oldWatches;
  for (int i = 0; i < 64; ++i) oldWatches.push_back(Watch(old[i], ("w_during_old" + std::to_string(i)).c_str()));
  for (int i = 0; i < 10000; ++i) holder->AddObject(("f" + std::to_string(i)).c_str(), JS_NewStruct());  // marked over steps
  for (int i = 0; i < 10050; ++i) {  // dead arrays: the policy asks for depth 2
    RValue a = NewArray(1);
    RValue_FreeIfRef(&a);
  }
  // Survivors among garbage up to the top of the coming window (the first half watched).
  std::vector<KvObjectBase*> kept;
  std::vector<CWeakRef*> keptWatches;
  for (int i = 0; i < 2000; ++i) {
    if (i == 1000)
      for (int j = 0; j < 1000; ++j) keptWatches.push_back(Watch(kept[j], ("w_during_kept" + std::to_string(j)).c_str()));
    KvObjectBase* k = JS_NewStruct();
    k->AddReal("n", i);
    holder->AddObject(("k" + std::to_string(i)).c_str(), k);
    kept.push_back(k);
    for (int j = 0; j < 4; ++j) JS_NewStruct();
  }
  GC_SetAutomatic(false);
  GC_Collect(-1);  // the allocation above counts as paid for
  GC_SetAutomatic(true);
  const int64_t savedBudget = GC_GetTargetFrameTime();
  GC_SetTargetFrameTime(0);
  struct Made {
    KvObjectBase* o;
    CWeakRef* w;
    bool live;
  };
  std::vector<Made> made;
  int markingSteps = 0, sweepingSteps = 0;
  std::set<int32_t> blockSlots;
  for (int i = 0; i < 200000 && (made.empty() || GC_InProgress() || GC_Compacting()); ++i) {
    GC_Collect(-1);
    GCStepTrace t;
    GC_GetStepTrace(&t);
    if (!GC_InProgress() || t.depth < 2) continue;
    ++(t.swept > 0 ? sweepingSteps : markingSteps);
    if (blockSlots.empty())  // a stretch of dead objects at the start of what is made meanwhile
      for (int j = 0; j < 300; ++j) blockSlots.insert(JS_NewStruct()->m_gcSlot);
    for (int j = 0; j < 10; ++j) {
      const int n = (int)made.size();
      KvObjectBase* o = JS_NewStruct();
      o->AddReal("n", -n);
      if (j % 2 == 0) holder->AddObject(("m" + std::to_string(n)).c_str(), o);
      made.push_back({o, Watch(o, ("w_during_made" + std::to_string(n)).c_str()), j % 2 == 0});
    }
  }
  GC_SetTargetFrameTime(savedBudget);
  ASSERT_GT(markingSteps, 0) << "the deep collection should mark over several steps";
  ASSERT_GT(sweepingSteps, 0) << "the deep collection should sweep over several steps";
  ASSERT_FALSE(GC_InProgress() || GC_Compacting());
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i]->m_generation, 1) << "survivor " << i << " not promoted by the compaction";
    EXPECT_EQ(ReadMember(kept[i], "n").val, (double)i);
  }
  for (size_t i = 0; i < made.size(); ++i) {
    ASSERT_EQ(made[i].w->m_target, made[i].o) << "object " << i << " made during the collection freed by it";
    EXPECT_EQ(made[i].o->m_generation, 0) << "object " << i << " made during the collection promoted by it";
  }
  CollectFully(0);
  for (size_t i = 0; i < made.size(); ++i) {
    if (!made[i].live) {
      EXPECT_EQ(made[i].w->m_target, nullptr) << "dead object " << i << " made during the collection not freed";
      continue;
    }
    ASSERT_EQ(made[i].w->m_target, made[i].o) << "live object " << i;
    EXPECT_EQ(ReadMember(made[i].o, "n").val, -(double)i);
  }
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  // The slots that stretch left (a run the sweep may pass unread once empty) are taken again:
  // what is made there is still collected.
  std::vector<Made> reused;
  for (int j = 0; j < 100000 && reused.size() < 100; ++j) {
    KvObjectBase* o = JS_NewStruct();
    if (!blockSlots.count(o->m_gcSlot)) continue;
    const bool live = reused.size() % 2 == 0;
    if (live) holder->AddObject(("r" + std::to_string(reused.size())).c_str(), o);
    reused.push_back({o, Watch(o, ("w_during_reused" + std::to_string(reused.size())).c_str()), live});
  }
  ASSERT_FALSE(reused.empty()) << "no object took a slot of the dead stretch again";
  CollectFully(0);
  for (size_t i = 0; i < reused.size(); ++i)
    EXPECT_EQ(reused[i].w->m_target, reused[i].live ? reused[i].o : nullptr) << "object " << i << " made in a slot left";
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  // Dropped, the survivors and the old objects go at a deeper collection (one of their own
  // depth may still start from remembered entries the holder left).
  for (int i = 0; i < 2000; ++i) holder->AddReal(("k" + std::to_string(i)).c_str(), 0);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(old[i]->m_generation, 2);
    ASSERT_EQ(oldWatches[i]->m_target, old[i]);
    holder->AddReal(("o" + std::to_string(i)).c_str(), 0);
  }
  CollectFully(3);
  for (size_t i = 0; i < keptWatches.size(); ++i) EXPECT_EQ(keptWatches[i]->m_target, nullptr) << "dropped survivor " << i;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(oldWatches[i]->m_target, nullptr) << "dropped old object " << i;
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  Global()->AddReal("duringHolder", 0);
  CollectFully(4);
}

// A young collection passes over stretches of older objects eight slots at a time: the
// young dead among them must still be freed wherever they lie in such a stretch, and
// the older ones left alone.
TEST_F(GCTest, YoungCollectionFreesYoungDeadAmongOlderObjects) {
  struct Case {
    int32_t depth, olderGeneration;
  };
  const Case cases[] = {{0, 1}, {0, 3}, {1, 2}, {1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + ", older generation " + std::to_string(c.olderGeneration));
    CollectFully(3);  // compacts: the objects below take consecutive slots
    const int count = 200;
    std::vector<KvObjectBase*> objects;
    std::vector<bool> young;
    for (int i = 0; i < count; ++i) {
      KvObjectBase* o = JS_NewStruct();
      // Young ones at every offset within a group of eight, between long older stretches.
      bool isYoung = (i % 9 == 0 && i < 80) || i == 150 || i == 199;
      if (!isYoung) {
        o->m_generation = c.olderGeneration;
        GC_NoteGenerationChanged(o);
      } else if (c.depth > 0 && i % 2 == 0) {
        o->m_generation = c.depth;  // still inside the collected generations
        GC_NoteGenerationChanged(o);
      }
      objects.push_back(o);
      young.push_back(isYoung);
    }
    std::vector<CWeakRef*> watches;
    for (int i = 0; i < count; ++i)
      watches.push_back(Watch(objects[i], ("w_young_old_" + std::to_string(i)).c_str()));
    ASSERT_EQ(GC_CheckSlotTable(), 0);
    CollectFully(c.depth);
    for (int i = 0; i < count; ++i) {
      if (young[i]) EXPECT_EQ(watches[i]->m_target, nullptr) << "young dead object " << i << " not freed";
      else EXPECT_EQ(watches[i]->m_target, objects[i]) << "older object " << i << " freed by a young collection";
    }
    EXPECT_EQ(GC_CheckSlotTable(), 0);
    CollectFully(4);  // the older dead go too
    for (int i = 0; i < count; ++i) EXPECT_EQ(watches[i]->m_target, nullptr) << i;
  }
}

// After a compaction a young collection passes over the run of old objects it left, and
// over the slots it emptied, without reading them. An object whose generation is set anew
// inside the run (at its ends, in its middle, then on both sides of that) and the young
// objects made after the compaction in the emptied slots must still be freed when dead.
TEST_F(GCTest, YoungCollectionFreesDeadInRunsACompactionLeftOldOrEmpty) {
  const int count = 300;
  const std::vector<std::vector<int>> cases = {{0}, {count - 1}, {150}, {150, 140, 160, 161}};
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    KvObjectBase* holder = JS_NewStruct();
    Global()->AddObject("runHolder", holder);
    std::vector<KvObjectBase*> old;
    for (int i = 0; i < count; ++i) {
      old.push_back(JS_NewStruct());
      holder->AddObject(("o" + std::to_string(i)).c_str(), old.back());
    }
    for (int i = 0; i < 3; ++i) CollectFully(3);  // promoted to generation 2, in consecutive slots
    for (int j = 0; j < 400; ++j) JS_NewStruct();  // dead: the last compaction empties their slots
    GC_Collect(3);
    for (KvObjectBase* o : old) ASSERT_GE(o->m_generation, 2);
    std::vector<CWeakRef*> youngWatches;  // in the emptied slots
    for (int i = 0; i < 50; ++i) youngWatches.push_back(Watch(JS_NewStruct(), ("w_run_young_" + std::to_string(i)).c_str()));
    std::vector<CWeakRef*> oldWatches;
    for (int i = 0; i < count; ++i) oldWatches.push_back(Watch(old[i], ("w_run_old_" + std::to_string(i)).c_str()));
    for (int i : cases[c]) {
      old[i]->m_generation = 0;
      GC_NoteGenerationChanged(old[i]);
      holder->AddReal(("o" + std::to_string(i)).c_str(), 0);
    }
    ASSERT_EQ(GC_CheckSlotTable(), 0);
    CollectFully(0);
    for (int i = 0; i < count; ++i) {
      const bool dropped = std::find(cases[c].begin(), cases[c].end(), i) != cases[c].end();
      if (dropped) EXPECT_EQ(oldWatches[i]->m_target, nullptr) << "object " << i << " made young in the old run not freed";
      else EXPECT_EQ(oldWatches[i]->m_target, old[i]) << "old object " << i << " freed by a young collection";
    }
    for (int i = 0; i < 50; ++i) EXPECT_EQ(youngWatches[i]->m_target, nullptr) << "young object " << i << " not freed";
    EXPECT_EQ(GC_CheckSlotTable(), 0);
    Global()->AddReal("runHolder", 0);
    CollectFully(4);
  }
}

// The mark-count estimate follows allocation per step. Steps that only compact do not
// update it, and what the game makes during them must count as one step's growth, not as
// one lump at the next marking step (a lump made every step of the next deep collection
// mark several times the work its budget allows).
TEST_F(GCArrayTest, CompactionStepsDoNotInflateTheMarkEstimate) {
  CollectFully(2);
  KvObjectBase* holder = JS_NewStruct();
  Global()->AddObject("estimateHolder", holder);
  // A wide, holed range so that the compaction needs several slices.
  for (int i = 0; i < 20000; ++i) {
    for (int j = 0; j < 9; ++j) JS_NewStruct();
    holder->AddObject(("e" + std::to_string(i)).c_str(), JS_NewStruct());
  }
  for (int i = 0; i < 10050; ++i) {  // enough arrays for the policy to ask for depth 2
    RValue a = NewArray(1);
    RValue_FreeIfRef(&a);
  }
  GC_SetAutomatic(false);
  GC_Collect(-1);  // the allocation above counts as paid for
  GC_SetAutomatic(true);
  int64_t savedBudget = GC_GetTargetFrameTime();
  GC_SetTargetFrameTime(0);
  const int32_t perStep = 2000;  // unreachable objects made each frame
  int compactingSteps = 0;
  float estimateBefore = -1;
  GCStepTrace trace{};
  bool compacted = false;
  for (int i = 0; i < 2000 && !compacted; ++i) {
    bool wasCompacting = GC_Compacting();
    for (int j = 0; j < perStep; ++j) JS_NewStruct();
    GC_Collect(-1);
    GC_GetStepTrace(&trace);
    if (GC_Compacting()) {
      ++compactingSteps;
      estimateBefore = (float)trace.markEstimate;
    } else if (compactingSteps > 0 && !wasCompacting) {
      compacted = true;  // this step started the next collection and took the estimate
    }
  }
  GC_SetTargetFrameTime(savedBudget);
  ASSERT_TRUE(compacted) << "no collection followed the compaction";
  ASSERT_GE(compactingSteps, 3) << "the compaction should take several steps";
  // estimate = growth × 3 × 0.02 + 0.98 × previous estimate.
  double grownCounted = ((double)trace.markEstimate - 0.98 * estimateBefore) / (3.0 * 0.02);
  EXPECT_LE(grownCounted, 2.0 * perStep + 200)
      << "growth over " << compactingSteps << " compaction steps counted at the marking step";
  CollectFully(3);
  EXPECT_EQ(GC_CheckSlotTable(), 0);
}

// Objects made while a deep collection or its compaction runs, stored into young objects the
// compaction promotes (or into the global object), must stay alive through the young
// collections that follow: the promotion must not leave an older holder without the
// remembered entry that a young collection starts from.
TEST_F(GCArrayTest, ObjectsStoredDuringDeepCollectionSurviveLaterYoungCollections) {
  enum When { kWhileCollecting, kWhileCompacting };
  struct Case {
    When when;
    const char* what;
  } cases[] = {
      {kWhileCollecting, "stored while the deep collection runs"},
      {kWhileCompacting, "stored while its compaction runs over steps"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    CollectFully(2);
    // Live young objects ahead of the holders: a compaction slice of a step with a budget
    // of 0 reaches the holders only in later steps.
    KvObjectBase* filler = JS_NewStruct();
    std::string fillerName = "deepFiller" + std::to_string(round);
    Global()->AddObject(fillerName.c_str(), filler);
    for (int i = 0; i < 12000; ++i) filler->AddObject(("f" + std::to_string(i)).c_str(), JS_NewStruct());
    std::vector<KvObjectBase*> holders;
    for (int i = 0; i < 40; ++i) {
      KvObjectBase* h = JS_NewStruct();
      filler->AddObject(("h" + std::to_string(i)).c_str(), h);
      holders.push_back(h);
    }
    MakeArraysForADeepCollection();
    int64_t savedBudget = GC_GetTargetFrameTime();
    GC_SetTargetFrameTime(0);
    std::vector<KvObjectBase*> stored;
    std::vector<CWeakRef*> watches;
    int pendingHolders = 0;
    for (int i = 0; i < 200000 && stored.empty(); ++i) {
      GC_Collect(-1);
      GCStepTrace t;
      GC_GetStepTrace(&t);
      bool now = c.when == kWhileCollecting ? GC_InProgress() && t.depth >= 2 : GC_Compacting();
      if (!now) continue;
      KvObjectBase* toGlobal = JS_NewStruct();
      Global()->AddObject(("deepFresh" + std::to_string(round)).c_str(), toGlobal);
      stored.push_back(toGlobal);
      for (size_t j = 0; j < holders.size(); ++j) {
        pendingHolders += holders[j]->m_generation == 0;
        KvObjectBase* fresh = JS_NewStruct();
        holders[j]->AddObject("fresh", fresh);
        stored.push_back(fresh);
      }
    }
    ASSERT_FALSE(stored.empty()) << "the policy should have run an incremental collection of depth 2";
    for (size_t j = 0; j < stored.size(); ++j)
      watches.push_back(Watch(stored[j], ("w_deepFresh" + std::to_string(round) + "_" + std::to_string(j)).c_str()));
    for (int i = 0; i < 200000 && (GC_InProgress() || GC_Compacting()); ++i) GC_Collect(-1);
    GC_SetTargetFrameTime(savedBudget);
    EXPECT_GT(pendingHolders, 0) << "some holders should still have been young when stored into";
    for (KvObjectBase* h : holders) EXPECT_EQ(h->m_generation, 1) << "survivors of the deep collection are promoted";
    CollectFully(0);
    CollectFully(1);
    CollectFully(0);
    for (size_t j = 0; j < watches.size(); ++j) EXPECT_EQ(watches[j]->m_target, stored[j]) << "object " << j;
    EXPECT_EQ(GC_CheckSlotTable(), 0);
    RValue undef = {{0}, 0, VALUE_UNDEFINED};
    Global()->AddValue(fillerName.c_str(), &undef);
    Global()->AddValue(("deepFresh" + std::to_string(round)).c_str(), &undef);
  }
}

// Plain objects with no members are marked where the marking reaches them (a holder's few or
// many members, an array's elements), not queued. Such an object's reference to a younger
// prototype is still one the rebuilt remembered sets must learn: lost, the prototype is freed
// by the next young collection of its generation while the object still names it.
TEST_F(GCArrayTest, PlainObjectKeepsAYoungerPrototypeAfterDeepCollectionsRebuiltTheSets) {
  enum Via { kFewMembers, kManyMembers, kArrayElement };
  const struct {
    Via via;
    const char* what;
  } cases[] = {{kFewMembers, "a member of a small holder"},
               {kManyMembers, "a member of a holder walked in pieces"},
               {kArrayElement, "an element of an array"}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    const std::string tag = "leafProto" + std::to_string(round);
    KvObjectBase* holder = JS_NewStruct();
    Global()->AddObject(tag.c_str(), holder);
    std::vector<KvObjectBase*> objects;
    const int count = c.via == kManyMembers ? 300 : 3;
    RValue arr = NewArray(count);
    for (int i = 0; i < count; ++i) {
      KvObjectBase* o = JS_NewStruct();
      if (c.via == kArrayElement) {
        RValue v = ObjectValue(o);
        Array_SetElement(&arr, &v, holder, i);
      } else {
        holder->AddObject(("m" + std::to_string(i)).c_str(), o);
      }
      objects.push_back(o);
    }
    if (c.via == kArrayElement) holder->AddValue("elements", &arr);
    RValue_FreeIfRef(&arr);
    CollectFully(3);
    CollectFully(3);
    // The object in the middle ages; its new prototype is young and named by nothing else.
    KvObjectBase* leaf = objects[count / 2];
    ASSERT_GE(leaf->m_generation, 2);
    KvObjectBase* proto = JS_NewStruct();
    leaf->m_prototype = proto;
    GC_WriteBarrier(leaf, proto);
    CWeakRef* w = Watch(proto, ("w_" + tag).c_str());
    for (int depth : {2, 0, 1, 0, 2, 1}) {
      CollectFully(depth);
      if (w->m_target == proto) continue;
      ADD_FAILURE() << "freed after a collection of depth " << depth;
      break;  // the object names freed memory: no more collections
    }
    EXPECT_EQ(GC_CheckSlotTable(), 0);
    leaf->m_prototype = nullptr;
    RValue undef = {{0}, 0, VALUE_UNDEFINED};
    Global()->AddValue(tag.c_str(), &undef);
  }
}

// After a deep collection the young remembered sets move up a generation over several
// steps. Meanwhile instances standing in them are freed (an entry still waiting to move must
// not name them afterwards) and the survivors are stored into; what the survivors hold must
// live through the young collections that follow.
TEST_F(GCArrayTest, RememberedSetsMoveUpOverStepsWhileInstancesComeAndGo) {
  CollectFully(2);
  // Instances live outside the table; each stands in the young set through the root
  // container, enough entries for several promotion slices at a budget of 0.
  const int kInstances = 7000;
  std::vector<KvObjectBase*> live;
  for (int i = 0; i < kInstances; ++i) {
    KvObjectBase* inst = new KvObjectBase(0, VALUE_UNSET);
    GC_AddRootObject(inst);
    KvObjectBase* held = JS_NewStruct();
    held->AddReal("n", i);
    inst->AddObject("held", held);
    live.push_back(inst);
  }
  auto freeInstance = [](KvObjectBase* inst) {  // as the engine frees one
    GC_RemoveRootObject(inst);
    GC_RemoveFromGenerations(inst);
    delete inst;
  };
  MakeArraysForADeepCollection();
  int64_t savedBudget = GC_GetTargetFrameTime();
  GC_SetTargetFrameTime(0);
  int promotingSteps = 0, freed = 0, storedInto = 0;
  bool deepSeen = false;
  for (int i = 0; i < 200000; ++i) {
    GC_Collect(-1);
    GCStepTrace t;
    GC_GetStepTrace(&t);
    deepSeen = deepSeen || (GC_InProgress() && t.depth >= 2);
    if (t.promoted == 0) {
      if (promotingSteps > 0 && !GC_Compacting()) break;
      continue;
    }
    ++promotingSteps;
    // Every fifth survivor is freed (most entries still wait), every seventh stored into.
    for (size_t j = 0; j < live.size();) {
      if ((j + (size_t)promotingSteps) % 5 == 0) {
        freeInstance(live[j]);
        live[j] = live.back();
        live.pop_back();
        ++freed;
        continue;
      }
      if (j % 7 == 0) {
        KvObjectBase* fresh = JS_NewStruct();
        fresh->AddReal("n", -1);
        live[j]->AddObject("fresh", fresh);
        ++storedInto;
      }
      ++j;
    }
    ASSERT_EQ(GC_CheckSlotTable(), 0) << "after promotion step " << promotingSteps;
  }
  for (int i = 0; i < 200000 && (GC_InProgress() || GC_Compacting()); ++i) GC_Collect(-1);
  GC_SetTargetFrameTime(savedBudget);
  EXPECT_TRUE(deepSeen) << "the policy should have run an incremental collection of depth 2";
  EXPECT_GE(promotingSteps, 2) << "the promotion should be spread over steps";
  EXPECT_GT(freed, 0);
  EXPECT_GT(storedInto, 0);
  CollectFully(0);
  CollectFully(1);
  CollectFully(0);
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  int checkedFresh = 0;
  for (KvObjectBase* inst : live) {
    RValue* held = inst->FindMember("held");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->kind & MASK_KIND_RVALUE, (uint32_t)VALUE_OBJECT);
    ASSERT_GE(held->pObj->m_gcSlot, 0) << "what an instance holds stays in the table";
    EXPECT_GE(held->pObj->FindMember("n")->val, 0.0);
    RValue* fresh = inst->FindMember("fresh");
    if (fresh && (fresh->kind & MASK_KIND_RVALUE) == VALUE_OBJECT) {
      ++checkedFresh;
      ASSERT_GE(fresh->pObj->m_gcSlot, 0) << "stored while the sets moved up";
      EXPECT_EQ(fresh->pObj->FindMember("n")->val, -1.0);
    }
  }
  EXPECT_GT(checkedFresh, 0);
  for (KvObjectBase* inst : live) freeInstance(inst);
}

TEST_F(GCArrayTest, CopyOnWriteStillFollowsTheCount) {
  KvObjectBase* ownerA = JS_NewStruct();
  KvObjectBase* ownerB = JS_NewStruct();
  Global()->AddObject("cowOwnerA", ownerA);
  Global()->AddObject("cowOwnerB", ownerB);
  KvObjectBase* saved = g_CurrentArrayOwner;
  g_CurrentArrayOwner = ownerA;
  RValue first;
  RValue_InitUnset(&first);
  RValue one = Real(1), two = Real(2);
  Array_SetValue(&first, &one, ownerA, 0);
  RValue second;
  RValue_CopyTo(&second, &first);  // shared: count 2
  RefDynamicArrayOfRValue* shared = first.pArray;
  EXPECT_EQ(shared->m_refCount, 2);
  g_CurrentArrayOwner = ownerB;
  Array_SetValue(&second, &two, ownerB, 0);  // another owner writes: copied first
  EXPECT_NE(second.pArray, shared);
  EXPECT_EQ(shared->m_refCount, 1);
  EXPECT_EQ(first.pArray->m_Array[0].val, 1.0);
  EXPECT_EQ(second.pArray->m_Array[0].val, 2.0);
  RValue three = Real(3);
  Array_SetValue(&second, &three, ownerB, 0);  // its own only reference: written in place
  RefDynamicArrayOfRValue* copy = second.pArray;
  EXPECT_EQ(copy->m_Array[0].val, 3.0);
  g_CurrentArrayOwner = saved;
  // The collector, not the count, frees them: both stay while held, go once dropped.
  CWeakRef* w1 = WatchArray(first, "w_cowFirst");
  CWeakRef* w2 = WatchArray(second, "w_cowSecond");
  ownerA->AddValue("keep", &first);
  RValue_FreeIfRef(&first);
  RValue_FreeIfRef(&second);
  EXPECT_EQ(copy->m_refCount, 0);
  CollectFully(2);
  EXPECT_NE(w1->m_target, nullptr);
  EXPECT_EQ(w2->m_target, nullptr);
}

}  // namespace
