// The collector with arrays, deep collections and compaction spread over steps: what
// survives, what is freed and what keeps its generation.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "GCTestSupport.h"
#include "ObjectTestSupport.h"
#include "Platform/Timing.h"
#include "tests/support/NumberedName.h"

using namespace objtest;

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
  KvObjectBase* deep = JS_NewStruct();
  RValue deepValue = ObjectValue(deep);
  Array_SetElement(&inner, &deepValue, nullptr, 0);
  Array_SetElement(&inner, &inner, nullptr, 1);  // inner[1] = inner
  Array_SetElement(&outer, &inner, nullptr, 0);
  g_RValueCollectorHooks = hooks;  // before any assertion: later tests need the hooks
  ASSERT_EQ(GC_ArrayObject(outer.pArray), nullptr);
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
    holder->AddObject(NumberedName("c", i).c_str(), k);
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
      holder->AddObject(NumberedName("m", madeMeanwhile.size()).c_str(), m);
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
    holder->AddObject(NumberedName("o", i).c_str(), old.back());
  }
  for (int i = 0; i < 2; ++i) GC_Collect(3);  // generation 2 (a third would lift them to 3), in consecutive slots
  // Young collections last: the policy's next depth then comes from them, not from what the
  // deep ones read of history earlier tests left in the process.
  CollectFully(0);
  std::vector<CWeakRef*> oldWatches;
  for (int i = 0; i < 64; ++i) oldWatches.push_back(Watch(old[i], NumberedName("w_during_old", i).c_str()));
  for (int i = 0; i < 10000; ++i) holder->AddObject(NumberedName("f", i).c_str(), JS_NewStruct());  // marked over steps
  for (int i = 0; i < 10050; ++i) {  // dead arrays: the policy asks for depth 2
    RValue a = NewArray(1);
    RValue_FreeIfRef(&a);
  }
  // Survivors among garbage up to the top of the coming window (the first half watched).
  std::vector<KvObjectBase*> kept;
  std::vector<CWeakRef*> keptWatches;
  for (int i = 0; i < 2000; ++i) {
    if (i == 1000)
      for (int j = 0; j < 1000; ++j) keptWatches.push_back(Watch(kept[j], NumberedName("w_during_kept", j).c_str()));
    KvObjectBase* k = JS_NewStruct();
    k->AddReal("n", i);
    holder->AddObject(NumberedName("k", i).c_str(), k);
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
      if (j % 2 == 0) holder->AddObject(NumberedName("m", n).c_str(), o);
      made.push_back({o, Watch(o, NumberedName("w_during_made", n).c_str()), j % 2 == 0});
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
    if (live) holder->AddObject(NumberedName("r", reused.size()).c_str(), o);
    reused.push_back({o, Watch(o, NumberedName("w_during_reused", reused.size()).c_str()), live});
  }
  ASSERT_FALSE(reused.empty()) << "no object took a slot of the dead stretch again";
  CollectFully(0);
  for (size_t i = 0; i < reused.size(); ++i)
    EXPECT_EQ(reused[i].w->m_target, reused[i].live ? reused[i].o : nullptr) << "object " << i << " made in a slot left";
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  // Dropped, the survivors and the old objects go at a deeper collection (one of their own
  // depth may still start from remembered entries the holder left).
  for (int i = 0; i < 2000; ++i) holder->AddReal(NumberedName("k", i).c_str(), 0);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(old[i]->m_generation, 2);
    ASSERT_EQ(oldWatches[i]->m_target, old[i]);
    holder->AddReal(NumberedName("o", i).c_str(), 0);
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
      watches.push_back(Watch(objects[i], NumberedName("w_young_old_", i).c_str()));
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
      holder->AddObject(NumberedName("o", i).c_str(), old.back());
    }
    for (int i = 0; i < 3; ++i) CollectFully(3);  // promoted to generation 2, in consecutive slots
    for (int j = 0; j < 400; ++j) JS_NewStruct();  // dead: the last compaction empties their slots
    GC_Collect(3);
    for (KvObjectBase* o : old) ASSERT_GE(o->m_generation, 2);
    std::vector<CWeakRef*> youngWatches;  // in the emptied slots
    for (int i = 0; i < 50; ++i) youngWatches.push_back(Watch(JS_NewStruct(), NumberedName("w_run_young_", i).c_str()));
    std::vector<CWeakRef*> oldWatches;
    for (int i = 0; i < count; ++i) oldWatches.push_back(Watch(old[i], NumberedName("w_run_old_", i).c_str()));
    for (int i : cases[c]) {
      old[i]->m_generation = 0;
      GC_NoteGenerationChanged(old[i]);
      holder->AddReal(NumberedName("o", i).c_str(), 0);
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
    holder->AddObject(NumberedName("e", i).c_str(), JS_NewStruct());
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
  // Slices end by the clock: one that moves on 10 us at each reading cuts the compaction into
  // the same steps in every build. On the real clock an optimised build compacted the range
  // in one or two steps, and the test measured the machine instead of the estimate.
  static int64_t s_now;
  s_now = Timing_GetMicroseconds();
  Timing_SetClockOverride([] { return s_now += 10; });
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
  Timing_SetClockOverride(nullptr);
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
    std::string fillerName = NumberedName("deepFiller", round);
    Global()->AddObject(fillerName.c_str(), filler);
    for (int i = 0; i < 12000; ++i) filler->AddObject(NumberedName("f", i).c_str(), JS_NewStruct());
    std::vector<KvObjectBase*> holders;
    for (int i = 0; i < 40; ++i) {
      KvObjectBase* h = JS_NewStruct();
      filler->AddObject(NumberedName("h", i).c_str(), h);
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
      Global()->AddObject(NumberedName("deepFresh", round).c_str(), toGlobal);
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
      watches.push_back(Watch(stored[j], (NumberedName("w_deepFresh", round) + NumberedName("_", j)).c_str()));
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
    Global()->AddValue(NumberedName("deepFresh", round).c_str(), &undef);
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
    const std::string tag = NumberedName("leafProto", round);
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
        holder->AddObject(NumberedName("m", i).c_str(), o);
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

// The sets a deep marking rebuilds the remembered sets into are emptied after each marking.
// Grown by one that found many old holders of young objects, they go back to a small size once
// a later marking finds few: kept at their largest, every collection after clears all of it.
TEST_F(GCTest, RebuiltRememberedSetsShrinkOnceSparse) {
  KvObjectBase* root = JS_NewStruct();
  Global()->AddObject("rebuildRoot", root);
  std::vector<KvObjectBase*> holders;
  for (int i = 0; i < 3000; ++i) {
    holders.push_back(JS_NewStruct());
    root->AddObject(NumberedName("h", i).c_str(), holders.back());
  }
  CollectFully(3);
  CollectFully(3);
  ASSERT_GE(holders[0]->m_generation, 2);
  for (KvObjectBase* h : holders) h->AddObject("young", JS_NewStruct());   // old holders of young objects
  CollectFully(2);
  const int32_t grown = GC_RebuildSetsCapacity();
  EXPECT_GE(grown, 3000) << "the marking should have rebuilt a set naming every holder";
  RValue undef = {{0}, 0, VALUE_UNDEFINED};
  for (KvObjectBase* h : holders) h->AddValue("young", &undef);
  CollectFully(2);
  CollectFully(2);
  EXPECT_LE(GC_RebuildSetsCapacity(), 16 * GC_GENERATIONS) << "grown to " << grown;
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  Global()->AddValue("rebuildRoot", &undef);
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
