// Stands in for walking the process heap (glibc keeps the totals for us) and sets how much
// freed memory the heap keeps.
#include "Host/System/Host_Memory.h"

#include <malloc.h>

int64_t Host_HeapBytesInUse() {
  struct mallinfo2 mi = mallinfo2();
  return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
}

void Host_KeepFreedHeap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}
