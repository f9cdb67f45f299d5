// The virtual-key table: on-screen rectangles in GUI coordinates (right and bottom edges
// exclusive) that act as a key, or as a mouse button of device 0 when the key is 0, while a
// pointer touches them. 128 slots; a saved game may bring a smaller count, which bounds the
// slots searched and pressed. Main thread only.
#pragma once
#include <cstdint>

struct VirtualKey {
  bool inUse = false, shown = false;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  // Kept by save and load: the size virtual_key_add was given and two words it clears.
  int32_t width = 0, height = 0, further[2] = {};
  int32_t key = 0;
  int32_t button = 0;   // 1..5 of device 0, when key is 0
};
constexpr int kVirtualKeyCount = 128;

// The first free slot among the table's count, -1 when none is free.
int IO_VirtualKey_FindFree();
VirtualKey* IO_VirtualKey_Get(int slot);  // null outside 0..127
void IO_VirtualKey_Delete(int slot);
// Every slot cleared (the count stays).
void IO_VirtualKey_ClearAll();
// Start-up: every slot cleared, the count 128, nothing touched.
void IO_VirtualKey_Reset();
int IO_VirtualKey_Count();
void IO_VirtualKey_SetCount(int count);   // clamped to 0..128

// The frame's step after the latch: pending pointers mapped into GUI coordinates through the
// GUI's inverse matrix touch the keys they fall in (and are marked seen); each touched key
// shows pressed in its first frame, held while it stays touched and released the frame after.
void IO_UpdateVirtualKeys();
// The shown keys as white rectangles over the finished frame, in window coordinates.
void IO_DrawVirtualKeys();
