// Removing many entries of an open-addressing map (Platform/Hash.h) in one pass, for callers
// that drop a large share of a map at once (a room's instances at room end).
//   HashMap_RemoveIf(map, drop[, ahead])
//                                 removes every entry drop(entry) names, in one pass over the
//                                 storage; the entries left stand exactly where removals one by
//                                 one would have left them (capacity unchanged, deleter called
//                                 on each removed entry), so iteration order is kept. ahead(entry)
//                                 is shown each used entry some way before drop sees it (to fetch
//                                 what drop will read)
//   HashMap_CapacityAfterRemovals(capacity, count, removed, minimum)
//                                 the capacity of a map that shrinks with Shrink(minimum)
//                                 whenever count x 4 < capacity after each removal
#pragma once
#include <cstdint>

#include "Platform/Hash.h"

// Backward-shift removal keeps the survivors of a run of entries in their order, each at
// the later of its home and the slot after the previous survivor; a run never crosses an
// empty slot. So the pass starts after an empty slot, blanks the dropped entries and moves
// each survivor to that place.
template <typename Map, typename Drop, typename Ahead>
int32_t HashMap_RemoveIf(Map& map, Drop&& drop, Ahead&& ahead) {
  constexpr int32_t kAhead = 16;
  if (map.m_elements == nullptr || map.m_numUsed == 0) return 0;
  auto* e = map.m_elements;
  const int32_t size = map.m_curSize, mask = map.m_curMask;
  int32_t start = 0;
  while (start < size && e[start].hash != 0) ++start;
  if (start == size) return 0;  // a full map cannot be: the growth rule keeps room
  int32_t removed = 0;
  int32_t write = (start + 1) & mask;
  for (int32_t n = 1; n <= size; ++n) {
    const int32_t i = (start + n) & mask;
    // Entries ahead are not moved yet: only slots up to i are written.
    if (n + kAhead <= size && e[(i + kAhead) & mask].hash != 0) ahead(e[(i + kAhead) & mask]);
    if (e[i].hash == 0) {
      write = (i + 1) & mask;
      continue;
    }
    if (drop(e[i])) {
      if (map.m_deleter) map.m_deleter(&e[i].key, &e[i]);
      e[i].hash = 0;
      ++removed;
      continue;
    }
    const int32_t home = e[i].hash & mask;
    // The write slot lies between home and i (circularly): the survivor moves there; else
    // home comes after it and the survivor moves home.
    const int32_t target = ((write - home) & mask) <= ((i - home) & mask) ? write : home;
    if (target != i) {
      e[target] = e[i];
      e[i].hash = 0;
    }
    write = (target + 1) & mask;
  }
  map.m_numUsed -= removed;
  return removed;
}

template <typename Map, typename Drop>
int32_t HashMap_RemoveIf(Map& map, Drop&& drop) {
  return HashMap_RemoveIf(map, drop, [](const typename Map::Element&) {});
}

inline int32_t HashMap_CapacityAfterRemovals(int32_t capacity, int32_t count, int32_t removed, int32_t minimum) {
  for (int32_t k = 0; k < removed && count > 0; ++k) {
    --count;
    if (count * 4 < capacity) {
      int64_t want = static_cast<int64_t>(count * 1.6666666);
      if (want < minimum) want = minimum;
      int64_t cap = 1;
      while (cap < want) cap <<= 1;
      if (cap < capacity) capacity = static_cast<int32_t>(cap);
    }
  }
  return capacity;
}
