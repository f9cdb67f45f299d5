// Asks for the home entry of a key in an open-addressing map ahead of its insert or lookup,
// so the cache miss overlaps with other work. Reads nothing; a map without storage is skipped.
#pragma once

template <typename Map, typename K>
inline void HashMap_PrefetchHome(const Map& map, K key) {
  if (map.m_elements != nullptr) __builtin_prefetch(&map.m_elements[Map::StoredHash(key) & map.m_curMask], 1);
}
