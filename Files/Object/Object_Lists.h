// Per-event object lists: for each (kind, sub-kind) cell of a flat 15 x 256 table, the
// indexes of the objects whose event table holds that event, in ascending index order; and
// the collision marks and object pairs that the collision pass reads.
#pragma once
#include <cstdint>
#include <vector>

constexpr int kEventKindCount = 15;
constexpr int kEventSubKindCount = 256;

// Rebuilds every cell from the objects' event tables (own and inherited events), then runs
// CreateColPairs. At game start and after an object's events or parent change.
void ObjectLists_Rebuild();
// The objects listed for (kind, sub-kind); empty outside the table or for unbuilt cells.
const std::vector<int>& ObjectLists_Get(int kind, int sub);
// Whether (kind, sub-kind) has a built cell: then an empty cell means no object has the event.
bool ObjectLists_Covers(int kind, int sub);
// Frees every cell and empties the pair set.
void ObjectLists_Free();

// Marks every object with a collision handler, and every object named as the other side
// of one, with the collision flag; in pair mode (a managed object, an object using physics
// or the archive's feature bit) also records one key per pair of objects joined by a
// collision handler: (larger index << 32) | smaller index. Marks are only ever added; the
// pairs stay until ObjectLists_Free.
void CreateColPairs();
// The pair keys in the order they were first recorded.
const std::vector<uint64_t>& ObjectLists_CollisionPairs();
inline uint64_t ObjectLists_PairKey(int a, int b) {
  const uint32_t lo = static_cast<uint32_t>(a < b ? a : b), hi = static_cast<uint32_t>(a < b ? b : a);
  return (static_cast<uint64_t>(hi) << 32) | lo;
}
