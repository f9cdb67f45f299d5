// The virtual-key table: on-screen rectangles that stand for a key (128 slots). Slots are
// handed out first free; the per-frame pressing of keys from pointers is the input layer's.
#pragma once
#include <cstdint>

struct VirtualKey {
  bool inUse = false, shown = false;
  int32_t left = 0, top = 0, right = 0, bottom = 0, width = 0, height = 0, key = 0;
  int32_t state[3] = {};
};
constexpr int kVirtualKeyCount = 128;

// The first free slot, -1 when the table is full.
int IO_VirtualKey_FindFree();
VirtualKey* IO_VirtualKey_Get(int slot);  // null outside 0..127
void IO_VirtualKey_Delete(int slot);
void IO_VirtualKey_ClearAll();
