// The virtual-key block of a saved game: tag 852, the slot count, then per slot its flags
// and index (16-bit) and its rectangle, key and state words. Reading checks the whole block
// into a record first; the commit replaces the table and cannot fail.
#pragma once
#include <cstdint>
#include <vector>

#include "Files/IO/IO_VirtualKeys.h"

class SaveWriter;
class SaveReader;

struct SavedVirtualKey {
  int32_t slot = 0;
  VirtualKey key;
};

void IO_SaveVirtualKeys(SaveWriter& w);
bool IO_ParseVirtualKeys(SaveReader& r, std::vector<SavedVirtualKey>* out);
void IO_CommitVirtualKeys(const std::vector<SavedVirtualKey>& keys);
