// The virtual-key table's slots.
#include "Files/IO/IO_VirtualKeys.h"

namespace {
VirtualKey g_VirtualKeys[kVirtualKeyCount];
}

int IO_VirtualKey_FindFree() {
  for (int i = 0; i < kVirtualKeyCount; ++i)
    if (!g_VirtualKeys[i].inUse) return i;
  return -1;
}

VirtualKey* IO_VirtualKey_Get(int slot) {
  return slot >= 0 && slot < kVirtualKeyCount ? &g_VirtualKeys[slot] : nullptr;
}

void IO_VirtualKey_Delete(int slot) {
  if (VirtualKey* k = IO_VirtualKey_Get(slot)) *k = VirtualKey{};
}

void IO_VirtualKey_ClearAll() {
  for (VirtualKey& k : g_VirtualKeys) k = VirtualKey{};
}
