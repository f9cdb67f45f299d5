// The virtual-key block of a saved game: tag 852, the slot count, then per slot its flags
// and index (16-bit) and ten words: the rectangle, the size, two further words, the key and
// the button. Reading checks the whole block into a record first; the commit replaces the
// table and cannot fail. A block with another tag is not read: the table stays as it is.
#pragma once
#include <cstdint>
#include <vector>

#include "Files/IO/IO_VirtualKeys.h"

class SaveWriter;
class SaveReader;

struct SavedVirtualKeys {
  bool present = false;   // false: the block had another tag and the table is kept
  int32_t count = 0;      // at most 128
  std::vector<VirtualKey> keys;   // the first min(count, 128) entries
};

void IO_SaveVirtualKeys(SaveWriter& w);
// False (with the reader failed) when the count is negative or the entries pass the stream.
bool IO_ParseVirtualKeys(SaveReader& r, SavedVirtualKeys* out);
void IO_CommitVirtualKeys(const SavedVirtualKeys& saved);
