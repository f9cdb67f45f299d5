// Sizing an open-addressing map (Platform/Hash.h) ahead of a known run of inserts, and the
// capacities its growth and shrink rules lead to, for callers that insert or remove many
// entries at once.
//   HashMap_CapacityAfterInserts(map, total)  the capacity inserts one by one reach at total
//   HashMap_Reserve(map, total)               grows to it now (nothing rehashes on the way)
//   HashMap_ShrunkCapacity(map, minimum)      the capacity Shrink(minimum) gives
//   HashMap_RehashTo(map, capacity)           rebuilds at a capacity that holds every entry,
//                                             entries re-inserted in entry order as growth does
#pragma once
#include <cstdint>

#include "Platform/Hash.h"

template <typename Map>
int32_t HashMap_CapacityAfterInserts(const Map& map, int32_t total) {
  int32_t cap = map.m_curSize > 0 ? map.m_curSize : 8;
  while (total - 1 > Map::ThresholdFor(cap) && cap < (1 << 30)) cap <<= 1;
  return cap;
}

template <typename Map>
int32_t HashMap_ShrunkCapacity(const Map& map, int32_t minimum) {
  int64_t want = static_cast<int64_t>(map.m_numUsed * 1.6666666);
  if (want < minimum) want = minimum;
  int64_t cap = 1;
  while (cap < want) cap <<= 1;
  return static_cast<int32_t>(cap);
}

// False (map unchanged) when the capacity cannot hold the entries or storage ran out.
template <typename Map>
bool HashMap_RehashTo(Map& map, int32_t capacity) {
  if (capacity == map.m_curSize) return true;
  if (map.m_numUsed > Map::ThresholdFor(capacity) + 1) return false;
  auto* old = map.m_elements;
  const int32_t oldSize = map.m_curSize, oldUsed = map.m_numUsed, oldMask = map.m_curMask,
                oldThreshold = map.m_growThreshold;
  map.m_elements = nullptr;  // Init must not free the old entries
  if (!map.Init(capacity)) {
    map.m_elements = old;
    map.m_curSize = oldSize;
    map.m_numUsed = oldUsed;
    map.m_curMask = oldMask;
    map.m_growThreshold = oldThreshold;
    return false;
  }
  // Keys are unique, so no insert replaces (the deleter never runs) and none grows the map.
  for (int32_t i = 0; i < oldSize; ++i)
    if (old[i].hash != 0) map.Insert(old[i].key, old[i].value);
  MemoryManager::Free(old);
  return true;
}

template <typename Map>
bool HashMap_Reserve(Map& map, int32_t total) {
  const int32_t cap = HashMap_CapacityAfterInserts(map, total);
  if (map.m_elements == nullptr) return map.Init(cap);
  return cap <= map.m_curSize || HashMap_RehashTo(map, cap);
}
