// The collector walks a large member map over several mark slices: changes to the map while
// its walk is paused must not let a member go unmarked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Timing.h"
#include "ObjectTestSupport.h"

using namespace objtest;

namespace {

// Every clock read is half a millisecond on: each mark slice stops at its first look at the
// clock once it did its least work, so a walk of thousands of members spans several slices.
int64_t RunningClock() {
  static int64_t now = 1000000;
  return now += 500;
}

struct FastClock {
  FastClock() { Timing_SetClockOverride(RunningClock); }
  ~FastClock() { Timing_SetClockOverride(nullptr); }
};

constexpr int32_t kMembers = 14000;
constexpr int32_t kCapacity = 32768;  // the map's size once it holds kMembers

// Member names whose home slots all lie in the lowest quarter of the map, nearly two to a
// slot (ids in sequence hash to distinct slots): they pile up into one long run, so the
// entries next to any slot the walk pauses at are away from home and shift when an entry
// before them is removed.
const std::vector<std::string>& ClusteredNames() {
  static std::vector<std::string> names;
  for (int i = 0; (int32_t)names.size() < kMembers; ++i) {
    std::string name = "walk" + std::to_string(i);
    if ((KvMemberMap::StoredHash(FindOrAdd(name.c_str())) & (kCapacity - 1)) < kCapacity / 4) names.push_back(name);
  }
  return names;
}

bool HoldsObject(const KvMemberMap::Element& e) {
  return (static_cast<const RValue*>(e.value)->kind & MASK_KIND_RVALUE) == VALUE_OBJECT;
}

// Reached by the walk so far: queued for marking or marked (only the holder names them).
bool Reached(const KvMemberMap::Element& e) {
  const KvObjectBase* t = static_cast<const RValue*>(e.value)->pObj;
  return (t->m_flags & KVOBJ_FLAG_QUEUED) || t->m_markStamp == GC_CollectionNumber();
}

// The entry at the paused walk's cursor, when it is away from its home slot and the entry
// before it was reached (removing that one moves it below the cursor); -1 otherwise.
int32_t EntryThatARemovalMovesBack(KvMemberMap* m) {
  for (int32_t i = 0; i < m->m_curSize; ++i) {
    if (!m->IsUsed(i) || !HoldsObject(m->EntryAt(i)) || Reached(m->EntryAt(i))) continue;
    const bool before = i > 0 && m->IsUsed(i - 1) && HoldsObject(m->EntryAt(i - 1)) && Reached(m->EntryAt(i - 1));
    return before && m->ProbeDistance(i) > 0 ? i : -1;
  }
  return -1;
}

void StepUntilIdle() {
  for (int i = 0; i < 10000 && (GC_InProgress() || GC_Compacting()); ++i) GC_Collect(-1);
  ASSERT_FALSE(GC_InProgress());
}

class GCMemberWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objtest::Setup();
    GC_SetEnabled(true);
    GC_SetAutomatic(true);
    GC_SetThreaded(false);
    savedBudget_ = GC_GetTargetFrameTime();
  }
  void TearDown() override { GC_SetTargetFrameTime(savedBudget_); }
  int64_t savedBudget_ = 0;
};

TEST_F(GCMemberWalkTest, LargeMapChangedWhileItsWalkIsPausedKeepsEveryMember) {
  enum class Change { RemoveTheEntryBeforeTheCursor, GrowTheMap, DeleteTheHolder };
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"a removal moves an entry below the cursor", Change::RemoveTheEntryBeforeTheCursor},
      {"growth lays the map out anew", Change::GrowTheMap},
      {"the holder is deleted", Change::DeleteTheHolder},
  };
  const std::vector<std::string>& names = ClusteredNames();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectFully(0);
    KvObjectBase* holder = JS_NewStruct();
    const std::string holderName = std::string("walkHolder") + std::to_string((int)c.change);
    Global()->AddObject(holderName.c_str(), holder);
    for (int32_t i = 0; i < kMembers; ++i) {
      KvObjectBase* t = JS_NewStruct();
      t->AddReal("n", i);
      holder->AddObject(names[(size_t)i].c_str(), t);
    }
    ASSERT_EQ(holder->m_members->Capacity(), kCapacity);

    // Step collections until the walk is paused where the change can do harm.
    GC_SetTargetFrameTime(0);
    bool changed = false;
    {
      FastClock clock;
      for (int step = 0, collections = 0; step < 20000 && !changed; ++step) {
        if (!GC_InProgress()) {
          // Something made, so the next step collects; and a few more live objects each time,
          // so that the slices end elsewhere in the walk.
          JS_NewStruct();
          for (int k = 0; k <= collections; ++k) holder->AddReal(("walkPad" + std::to_string(k)).c_str(), k);
          ++collections;
        }
        GC_Collect(-1);
        KvMemberMap* m = holder->m_members;
        if (!m->m_walkPaused) continue;
        switch (c.change) {
          case Change::RemoveTheEntryBeforeTheCursor: {
            const int32_t i = EntryThatARemovalMovesBack(m);
            if (i < 0) continue;
            // As variable_struct_remove does it.
            const int32_t before = m->EntryAt(i - 1).key;
            RValue* record = static_cast<RValue*>(m->EntryAt(i - 1).value);
            RValue_SetUndefined(record);
            m->Remove(before);
            RValuePool_Release(record, nullptr);
            break;
          }
          case Change::GrowTheMap:
            for (int32_t k = 0; m->Capacity() == kCapacity; ++k) {
              KvObjectBase* t = JS_NewStruct();
              t->AddReal("n", k);
              holder->AddObject(("walkMore" + std::to_string(k)).c_str(), t);
            }
            break;
          case Change::DeleteTheHolder: {
            RValue undef = {{0}, 0, VALUE_UNDEFINED};
            Global()->AddValue(holderName.c_str(), &undef);
            delete holder;  // engine code deleting an object outside the collector
            holder = nullptr;
            break;
          }
        }
        changed = true;
      }
      ASSERT_TRUE(changed) << "the walk never paused where the change applies";
      StepUntilIdle();
    }
    CollectFully(0);
    EXPECT_EQ(GC_CheckSlotTable(), 0);
    if (holder == nullptr) continue;

    // Every member still held is alive, with its own value.
    int32_t alive = 0, lost = 0;
    holder->m_members->ForEach([&](KvMemberMap::Element& e) {
      const RValue* v = static_cast<const RValue*>(e.value);
      if ((v->kind & MASK_KIND_RVALUE) != VALUE_OBJECT) return;
      KvObjectBase* t = v->pObj;
      const RValue* n = t->FindVarRef(FindOrAdd("n"));
      const bool ok = t->m_gcSlot >= 0 && n != nullptr && (n->kind & MASK_KIND_RVALUE) == VALUE_REAL;
      (ok ? alive : lost) += 1;
    });
    EXPECT_EQ(lost, 0) << "members freed while their holder lives";
    EXPECT_GE(alive, kMembers - 1);
    RValue undef = {{0}, 0, VALUE_UNDEFINED};
    Global()->AddValue(holderName.c_str(), &undef);
  }
  CollectFully(0);
}

}  // namespace
