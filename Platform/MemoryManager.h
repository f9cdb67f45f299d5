// Every engine allocation goes through here: size-class pools for small blocks,
// guarded C-heap blocks for the rest, tagged with the caller's file and line.
//
// Pools serve 1..512 bytes (classes 8, 16, 32, ..., 512) and exactly 16,384 bytes; every
// other size is a C-heap block with a 32-byte guarded header. Init enables the pools; in
// sanitizer builds (KV_SANITIZER_BUILD) they stay off so the sanitizer sees every block.
// The global operator new/delete come here too. The pool engine itself is in MemoryPools.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Platform/MemoryPoolsFast.h"

class CBucketBase;
class CMemoryManager;

// Out-of-line halves of Alloc and Free, for whatever the thread's slot cache cannot serve.
void* MemoryManager_AllocSlow(uint64_t size, bool clear);
void  MemoryManager_FreeSlow(void* p);

// Blocks given back a run at a time by a caller that has each block's first line at hand:
// Add writes a block's free link as it comes (a pass over the run would read the blocks
// again), and a run of one cached pool's slots goes onto the thread's cache without one.
// Anything else goes as FreeBlocks takes it. Blocks come back as if freed one by one.
class MemoryManager_FreeRun {
 public:
  explicit MemoryManager_FreeRun(CMemoryManager* manager = nullptr);   // null: the process's
  MemoryManager_FreeRun(const MemoryManager_FreeRun&) = delete;
  MemoryManager_FreeRun& operator=(const MemoryManager_FreeRun&) = delete;
  ~MemoryManager_FreeRun() { Flush(); }
  [[gnu::always_inline]] void Add(void* p) {   // not null
    // A pool's slots fill whole granules: a block in the granule before has its class.
    if ((reinterpret_cast<uintptr_t>(p) >> kMemoryPools_GranuleShift) != m_granule) NewGranule(p);
    if (m_linked) *static_cast<void**>(p) = m_count ? m_blocks[m_count - 1] : nullptr;
    m_blocks[m_count++] = p;
    if (m_count == kBatch) Flush();
  }
  void Flush();

 private:
  [[gnu::always_inline]] void NewGranule(const void* p) {
    m_granule = reinterpret_cast<uintptr_t>(p) >> kMemoryPools_GranuleShift;
    // The process's manager tags its cached pools' map entries with their class, as Free
    // reads them; anything else asks the manager.
    const MemoryPoolsCache& c = t_MemoryPoolsCache;
    int cls;
    if (m_manager == MemoryPools_ProcessManager() && c.owner == m_manager && c.state == 1) {
      cls = static_cast<int>(MemoryPools_MapEntry(p) & kMemoryPools_TagMask) - 1;
    } else {
      cls = ClassOf(p);
    }
    if (m_count == 0) m_linked = cls >= 0;
    else if (cls != m_class) m_linked = false;
    m_class = cls;
  }
  int ClassOf(const void* p) const;
  static constexpr size_t kBatch = 32;   // the run's first lines are still in L1 when given
  CMemoryManager* m_manager;
  uintptr_t m_granule = ~uintptr_t(0);
  int m_class = -1;   // the cache class of the granule's blocks, or -1
  bool m_linked = false;   // the run so far is of m_class and linked
  void* m_blocks[kBatch];
  size_t m_count = 0;
};

namespace MemoryManager {
void  Init();                                   // enables the pools
// Alloc and Free are inline: a small block comes from and goes back to the calling
// thread's slot cache without a call, a lock or an atomic update.
inline void* Alloc(uint64_t size, const char*, int, bool clear) {  // size 0 -> null
  MemoryPoolsCache& c = t_MemoryPoolsCache;
  if (size - 1 < 512 && c.owner == MemoryPools_ProcessManager()) {  // size 0 wraps round
    const int idx = kMemoryPools_ClassOf[(size - 1) >> 3];
    if (void* p = c.head[idx]) {
      c.head[idx] = *static_cast<void**>(p);
      --c.count[idx];
      if (clear) std::memset(p, 0, size_t(8) << idx);
      return p;
    }
  }
  return MemoryManager_AllocSlow(size, clear);
}
inline void Free(void* p) {  // null ignored
  const uintptr_t entry = MemoryPools_MapEntry(p);
  MemoryPoolsCache& c = t_MemoryPoolsCache;
  if ((entry & kMemoryPools_TagMask) != 0 && c.owner == MemoryPools_ProcessManager()) {
    const int i = static_cast<int>(entry & kMemoryPools_TagMask) - 1;
    *static_cast<void**>(p) = c.head[i];
    c.head[i] = p;
    if (++c.count[i] > kMemoryPools_CacheLimit) c.Trim(i);
    return;
  }
  MemoryManager_FreeSlow(p);
}
// Frees n blocks (nulls ignored) as Free would, blocks of one pool class in one pass.
void FreeBlocks(void* const* blocks, size_t n);
// Same block when the size equals the old one (a pool slot's old size is its slot size);
// size 0 frees and gives null; a block we did not allocate (or an aligned one) gives
// null and stays untouched.
void* ReAlloc(void* p, uint64_t size, const char* file, int line);
// The same, leaving the bytes past the old size as they are (not cleared).
void* ReAllocUncleared(void* p, uint64_t size, const char* file, int line);
void* ReAllocPtr(void** pp, uint64_t size, const char* file, int line);
void* AllocAligned(uint64_t size, uint64_t alignment, const char* file, int line, bool clear);
bool  IsValidBlock(const void* p);              // a guarded C-heap block (or aligned over one)
// Serialises reference-count changes of shared strings and the last-error text.
void  Lock();
void  Unlock();
// Called with the failure text when an allocation fails (start-up installs Error_Raise).
using FailureHandler = void (*)(const char* text);
void  SetFailureHandler(FailureHandler handler);

bool    PoolsEnabled();
CBucketBase* FindBucket(const void* p);         // the pool holding p, or null
int64_t GetPoolFreeBytes();                     // free slots x slot size, all pools
int64_t GetLargeBytes();                        // bytes held in guarded blocks now
int64_t GetPeakBytes();                         // their peak
// Calls back with "totalUsed", "free" and "peakUsage" for each non-zero total; unless
// quiet, also prints them to the output console.
using DumpCallback = void (*)(void* user, const char* name, int64_t value);
void  DumpMemory(DumpCallback callback, void* user, bool quiet);
// The pool of interpreter stack pages (32,768-byte slots).
CBucketBase& StackPool();
}  // namespace MemoryManager

void MemoryManager_InitMutex();

#define MemAlloc(size)        MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define MemAllocNoClear(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define MemReAlloc(p, size)   MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__)
#define MemFree(p)            MemoryManager::Free(p)

// Pool of 16-byte value records (member maps, the collector). RValuePool_Alloc returns a
// record as its last user left it. The quick list belongs to the main thread; other
// threads give records back onto their own list and the main thread splices it in.
// Records on such a list count as free once they are spliced in.
struct RValuePoolList {
  void* head = nullptr;
  void* tail = nullptr;
  int32_t count = 0;  // records on the list, added to the quick-list count by the splice
};
void*   RValuePool_Alloc();
void    RValuePool_Release(void* record, RValuePoolList* list);  // list null: the quick list
void    RValuePool_SpliceIntoQuickList(RValuePoolList* list);  // main thread; empties list
// Records a holder keeps past their last use and gives back later (a pooled object's member
// map, emptied by its taker) count as free meanwhile: the holder's area installs how to
// count them (main thread), asked only when the free bytes are.
void    RValuePool_SetParkedCounter(int64_t (*count)());
int64_t RValuePool_GetFreeBytes();

// Growable byte buffer of the debugger link.
struct ByteBuffer {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t used = 0;
};
// Makes room for extra more bytes (grows by half again); false when out of memory.
bool ByteBuffer_Reserve(ByteBuffer* buffer, uint32_t extra);
