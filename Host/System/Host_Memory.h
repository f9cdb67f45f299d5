// What the C heap reports about itself.
#pragma once
#include <cstdint>

// Bytes of the process's C heap in use (all arenas, including large mapped blocks).
int64_t Host_HeapBytesInUse();
