// Per-event object lists (flat kind x sub-kind table) and the collision pairs.
#include "Files/Object/Object_Lists.h"

#include <unordered_set>

#include "Files/Archive/Archive_Loaded.h"
#include "Files/Base/Console.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Platform/Timing.h"

namespace {
// Indexes objects by the events they handle, so that a dispatcher can go straight to the objects
// concerned, and collects the object pairs joined by collision handlers. ObjectLists_Rebuild
// refills the flat table from the objects' event tables and then runs CreateColPairs, which sets
// collision flags and, in pair mode, records pair keys. The vector keeps the pairs in order of
// discovery while the set beside it rejects repeats, so the two must be filled and emptied
// together.
std::vector<int> s_cells[kEventKindCount * kEventSubKindCount];
const std::vector<int> s_noObjects;
std::vector<uint64_t> s_pairs;
std::unordered_set<uint64_t> s_pairSet;

// Highest sub-kind scanned per kind (-1: no list). Key sub-kinds run to 255 because every
// key code up to 255 is dispatched; collisions go through the pair machinery instead.
constexpr int kLastSubKind[kEventKindCount] = {
    0,    // create
    0,    // destroy
    12,   // alarm
    16,   // step
    -1,   // collision
    255,  // keyboard
    128,  // mouse
    128,  // other and asynchronous
    77,   // draw
    255,  // key press
    255,  // key release
    -1,   // (unused)
    -1,   // clean-up: run directly on the instances concerned
    128,  // gesture
    0,    // pre-create
};

constexpr uint64_t kFeaturePairsBit = 1ull << 57;

bool PairMode() {
  const int n = Object_Count();
  for (int i = 0; i < n; ++i)
    if (CObject* o = Object_FindByIndex(i); o && (o->flags & kObjectManaged)) return true;
  for (int i = 0; i < n; ++i)
    if (CObject* o = Object_FindByIndex(i); o && o->usesPhysics) return true;
  return (g_Archive.header.featureMask & kFeaturePairsBit) != 0;
}
}  // namespace

void ObjectLists_Rebuild() {
  const int n = Object_Count();
  for (int kind = 0; kind < kEventKindCount; ++kind) {
    for (int sub = 0; sub < kEventSubKindCount; ++sub) s_cells[kind * kEventSubKindCount + sub].clear();
    // A last sub-kind of -1 skips this loop and leaves the kind's cells empty.
    for (int sub = 0; sub <= kLastSubKind[kind]; ++sub) {
      std::vector<int>& cell = s_cells[kind * kEventSubKindCount + sub];
      for (int i = 0; i < n; ++i)
        if (CObject* o = Object_FindByIndex(i); o && o->GetEvent(kind, sub)) cell.push_back(i);
    }
  }
  CreateColPairs();
}

const std::vector<int>& ObjectLists_Get(int kind, int sub) {
  // Both bounds matter in a flat table: kind 3 with sub-kind 256 would give cell 1024, which is
  // kind 4's sub-kind 0.
  if (kind < 0 || kind >= kEventKindCount || sub < 0 || sub >= kEventSubKindCount) return s_noObjects;
  return s_cells[kind * kEventSubKindCount + sub];
}

bool ObjectLists_Covers(int kind, int sub) {
  return kind >= 0 && kind < kEventKindCount && sub >= 0 && sub <= kLastSubKind[kind];
}

void ObjectLists_Free() {
  // Swapping with a temporary releases the storage, which clear would keep.
  for (std::vector<int>& cell : s_cells) std::vector<int>().swap(cell);
  s_pairs.clear();
  s_pairSet.clear();
}

void CreateColPairs() {
  const int64_t start = Timing_GetMicroseconds();
  const bool pairMode = PairMode();
  const int n = Object_Count();
  int counted = 0;
  for (int i = 0; i < n; ++i) {
    CObject* o = Object_FindByIndex(i);
    if (!o) continue;
    bool first = true;
    o->ForEachEvent([&](uint64_t key, CEvent*) {
      // The high 32 bits of an event key are the kind; for a collision the low 32 bits are the
      // other object's index.
      if (static_cast<int>(key >> 32) != kEventCollision) return;
      o->flags |= kObjectCollisionA;
      // Counts an object once, however many collision handlers it has.
      if (pairMode && first) ++counted;
      first = false;
      const int otherIndex = static_cast<int>(static_cast<uint32_t>(key));
      CObject* other = Object_FindByIndex(otherIndex);
      if (!other) return;
      other->flags |= kObjectCollisionA;
      // The key ignores direction: a handler in 7 against 3 and one in 3 against 7 both give (7 <<
      // 32) | 3, and the second insert fails.
      if (pairMode && s_pairSet.insert(ObjectLists_PairKey(i, otherIndex)).second)
        s_pairs.push_back(ObjectLists_PairKey(i, otherIndex));
    });
  }
  const int64_t micros = Timing_GetMicroseconds() - start;
  // The integer division drops the part below a millisecond: 1234567 microseconds print as 1.234
  // seconds.
  OutputConsoleOutput("CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size %d\n",
                      static_cast<double>(micros / 1000) / 1000.0, static_cast<long long>(micros), n, 0, counted, 0,
                      static_cast<int>(s_pairs.size()));
}

const std::vector<uint64_t>& ObjectLists_CollisionPairs() { return s_pairs; }
