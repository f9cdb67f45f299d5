// Stands in for walking the process heap: glibc keeps the totals for us.
#include "Host/System/Host_Memory.h"

#include <malloc.h>

int64_t Host_HeapBytesInUse() {
  struct mallinfo2 mi = mallinfo2();
  return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
}
