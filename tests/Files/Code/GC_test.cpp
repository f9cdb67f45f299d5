// The collector: what survives and what is freed across generations and barriers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/GC_RootBatch.h"
#include "Platform/Timing.h"
#include "GCTestSupport.h"
#include "ObjectTestSupport.h"
#include "tests/support/NumberedName.h"

using namespace objtest;

namespace {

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
      for (int i = 0; i < 20000; ++i) holder->AddObject(NumberedName("i", i).c_str(), JS_NewStruct());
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
    holder->AddObject(NumberedName("c", i).c_str(), c);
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
    holder->AddObject(NumberedName("k", i).c_str(), c);
  }
  CollectFully(0);
  GC_SetTargetFrameTime(0);
  // Steps until the marking has queued kids: what it marks before them (the global object's
  // members, remembered entries) and the pace it learnt decide how many steps that takes.
  KvObjectBase* victim = nullptr;
  int victimIndex = -1;
  for (int step = 0; step < 1000 && !victim; ++step) {
    GC_Collect(-1);
    if (!GC_InProgress()) break;
    for (size_t i = 0; i < kids.size() && !victim; ++i)
      if (kids[i]->m_flags & KVOBJ_FLAG_QUEUED) { victim = kids[i]; victimIndex = (int)i; }
  }
  if (victim) {
    RValue undef = {{0}, 0, VALUE_UNDEFINED};
    holder->AddValue(NumberedName("k", victimIndex).c_str(), &undef);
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

// A clock that moves on a set number of microseconds at each reading: a machine that turns
// busy is the same work seen to take longer.
int64_t g_tick = 1;
int64_t SteppedClock() {
  static int64_t now = 1000000;
  return now += g_tick;
}

TEST_F(GCTest, SweepPayingItsQuotaStopsAtItsLimitOnABusyMachineAndOwesTheRest) {
  CollectFully(0);
  const int32_t base = GC_LiveCount();
  KvObjectBase* kept = JS_NewStruct();
  Global()->AddObject("keptWhileOwing", kept);
  CWeakRef* wKept = Watch(kept, "w_keptWhileOwing");
  std::vector<CWeakRef*> garbage;
  g_tick = 1;
  Timing_SetClockOverride(SteppedClock);
  int owedSteps = 0, run = 0, longestRun = 0, paidAfterRun = 0;
  int32_t peak = 0;
  for (int step = 0; step < 120; ++step) {
    if (step == 40) g_tick = 100;  // the sweep's pace was learnt at one tick a reading
    for (int i = 0; i < 5000; ++i) {
      KvObjectBase* o = JS_NewStruct();
      if (i == 0 && step >= 40) garbage.push_back(Watch(o, NumberedName("w_garbage", step).c_str()));
    }
    GC_Collect(-1);
    GCStepTrace t{};
    GC_GetStepTrace(&t);
    if (t.sweepOwed > 0) {
      ++owedSteps;
      longestRun = std::max(longestRun, ++run);
    } else {
      if (run == 4) ++paidAfterRun;
      run = 0;
    }
    peak = std::max(peak, GC_LiveCount() - base);
  }
  Timing_SetClockOverride(nullptr);
  EXPECT_GT(owedSteps, 0) << "a slow sweep should stop at its limit";
  EXPECT_LE(longestRun, 4) << "after four steps that owed, a step pays whole";
  EXPECT_GT(paidAfterRun, 0);
  EXPECT_LT(peak, 200000) << "garbage piles up while the sweep owes";
  CollectFully(0);
  EXPECT_EQ(wKept->m_target, kept);
  for (CWeakRef* w : garbage) EXPECT_EQ(w->m_target, nullptr);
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
      holder->AddObject(NumberedName("k", n++).c_str(), k);  // remembered once the holder is older
      sawRemembered = sawRemembered || (k->m_flags & KVOBJ_FLAG_REMEMBERED);
      kept.push_back(k);
    }
    CWeakRef* dead = Watch(JS_NewStruct(), NumberedName("slotDead", n).c_str());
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
        if (i >= 0 && i < c.roots) watches.push_back(Watch(roots[size_t(i)], NumberedName("w_drop", i).c_str()));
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
