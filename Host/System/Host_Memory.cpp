// Stands in for walking the process heap (glibc keeps the totals for us) and sets how much
// freed memory the heap keeps.
#include "Host/System/Host_Memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int64_t Host_HeapBytesInUse() {
  struct mallinfo2 mi = mallinfo2();
  return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
}

void Host_KeepFreedHeap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 8 << 20);   // grown in steps a few large pages long
}

namespace {
std::atomic<uintptr_t> s_advisedTop{0};   // the break when last looked at: the heap below it is advised
std::atomic<bool> s_heapFound{false};

// Where the heap's mapping begins, from the process's map of its memory; 0 when not found.
uintptr_t HeapStart() {
  FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return 0;
  char line[512];
  uintptr_t start = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (!std::strstr(line, "[heap]")) continue;
    start = static_cast<uintptr_t>(std::strtoull(line, nullptr, 16));
    break;
  }
  std::fclose(f);
  return start;
}
}  // namespace

void Host_AdviseHeapGrowth() {
  const uintptr_t top = reinterpret_cast<uintptr_t>(sbrk(0));
  uintptr_t from = s_advisedTop.load(std::memory_order_relaxed);
  if (from >= top) return;
  if (!s_advisedTop.compare_exchange_strong(from, top, std::memory_order_relaxed)) return;   // another thread did
  uintptr_t start = from;
  if (!s_heapFound.load(std::memory_order_relaxed)) {
    // The first look, or none found at the last (an allocator of its own): looked for again
    // only when the break has moved.
    start = HeapStart();
    if (start == 0 || start >= top) return;
    s_heapFound.store(true, std::memory_order_relaxed);
  }
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  start &= ~(page - 1);
  // Refused (no such pages here, or a heap the system does not give them for): nothing lost.
  madvise(reinterpret_cast<void*>(start), top - start, MADV_HUGEPAGE);
}
