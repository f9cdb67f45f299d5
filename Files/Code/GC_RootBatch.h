// Root-container work for many instances at once (room start and end): sizing ahead,
// removals rebuilt once, entries fetched ahead.
#pragma once
#include <cstdint>

// Fetches obj's home entries in the root container and the youngest remembered set ahead
// of adding it as a root (new, generation 0) or removing it, so the misses overlap with
// other work.
void GC_PrefetchRootEntries(const void* obj);
// Room for more roots at once, as many inserts one by one would make it.
void GC_ReserveRootObjects(int32_t more);
// Between these (they nest), root removals leave the container's size alone; the end
// gives it the capacity the same removals one by one would have left.
void GC_BeginRootRemovals();
void GC_EndRootRemovals();
