// What the C heap reports about itself, and how much freed memory it keeps.
#pragma once
#include <cstdint>

// Bytes of the process's C heap in use (all arenas, including large mapped blocks).
int64_t Host_HeapBytesInUse();

// Keeps freed memory with the process: blocks up to 32 MiB come from the heap (not one
// mapping each) and up to 64 MiB of free heap stays mapped. A room start that frees and
// remakes megabytes of maps and instances would otherwise fault every page in again.
void Host_KeepFreedHeap();

// Asks for the heap's memory grown since the last call to be backed by 2 MiB pages where the
// system gives them on request (transparent huge pages in "madvise" mode). A frame touches
// megabytes of textures, buffers and instances after its pacing sleep, when the address
// translations of 4 KiB pages have to be walked again from memory. Cheap when the heap has not
// grown; callable from any thread.
void Host_AdviseHeapGrowth();
