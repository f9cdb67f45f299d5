// For walks over many instances by id (room start and end): fetches an id's table entry, or
// the lines of an instance's record that the walk reads, ahead of their use. A fetch never
// faults, so a stale id or pointer is harmless.
#pragma once

class CInstance;

void Instance_PrefetchIdEntry(int id);
void Instance_PrefetchRecord(const CInstance* inst);
