// Root-container work for many instances at once (room start and end): sizing ahead,
// removals rebuilt once, entries fetched ahead.
#pragma once
#include <cstdint>

class KvObjectBase;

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
// Many roots leaving at once (a room's instances): each is flagged dropping and taken out
// of the root container and of every remembered set, with one pass over a set's storage when
// the objects are many against its size (else one by one). The container ends at the
// capacity the removals one by one would have left. The objects stay allocated and keep the
// dropping flag; the caller deletes them (their slots go then) without removing them again.
void GC_DropRootObjects(KvObjectBase* const* objs, int32_t n);
// The same for objects rooted through engine lists (KVOBJ_FLAG_HELD): flagged dropping, and
// those in remembered sets leave them.
void GC_DropHeldObjects(KvObjectBase* const* objs, int32_t n);
// How many entries the remembered sets hold (a promotion under way counts as very many). Few
// against the objects about to leave: those of them in a set leave it one by one cheaper than
// a bulk drop reads every one of them.
int64_t GC_RememberedCount();
