// Asks for the home entry of a key in an open-addressing map ahead of its insert or lookup,
// so the cache miss overlaps with other work. A prefetch reads nothing and never faults, so
// a map without storage (null entries, mask 0) needs no test; the address is worked out as
// an integer so no null pointer is offset. (GCC 12 dropped the prefetch when it came behind
// a null test or through a const map.)
#pragma once
#include <cstdint>

template <typename Map, typename K>
inline void HashMap_PrefetchHome(Map& map, K key) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(map.m_elements);
  const uintptr_t index = static_cast<uint32_t>(Map::StoredHash(key) & map.m_curMask);
  __builtin_prefetch(reinterpret_cast<const void*>(base + index * sizeof(*map.m_elements)));
}
