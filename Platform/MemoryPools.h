// The block-pool engine behind MemoryManager, usable on its own (tests make their own
// managers, so the pool rules are checked in every build, sanitizer builds included).
//
// CBucket<slot, page bytes, flag>: fixed-size slots carved from pages, one lock per pool.
// CMemoryManager: eight size-class pools (8..512 bytes) plus the 16,384-byte pool, guarded
// C-heap blocks for everything else, aligned blocks, reallocation and the totals.
// With the thread cache on, each thread keeps a few free slots per size class so that the
// common allocation and free take no lock; slots parked there count as used.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Platform/MemoryPoolsFast.h"
#include "Platform/Mutex.h"

class CMemoryManager;

class CBucketBase {
 public:
  // pageBytes: usable bytes of a page; slots per page = pageBytes / slotSize - 1.
  // checkOwn: Free refuses slots outside this pool's pages (the template flag 0).
  // valueLayout: first slot at (page + 32) rounded down to 16 (the value-record pool).
  CBucketBase(uint32_t slotSize, uint32_t pageBytes, bool checkOwn, bool valueLayout);
  virtual ~CBucketBase();
  CBucketBase(const CBucketBase&) = delete;
  CBucketBase& operator=(const CBucketBase&) = delete;

  virtual void Init();
  virtual bool Check();  // every free slot lies in one of this pool's pages
  virtual uint32_t SlotSize() const = 0;
  virtual bool Free(void* slot);

  void* Alloc(bool clear);
  // Thread-cache traffic: takes up to n slots as a null-terminated chain (highest first),
  // or a whole chain given back earlier (then up to its length, however long).
  int AllocChain(int n, void** head);
  // Gives back a chain of n slots from head to tail. A pool that keeps chains whole needs
  // no tail (null) when the chain already ends in null.
  void FreeChain(void* head, void* tail, int n);
  bool KeepsChainsWhole() const { return m_slotSize >= 3 * sizeof(void*); }

  int32_t UsedCount();
  int32_t FreeCount();
  int32_t PageCount();
  bool OwnsSlot(const void* p);  // inside the slot area of one of this pool's pages
  uint64_t PageAllocationBytes() const;
  int64_t PageBytesHeld();  // C-heap bytes taken for this pool's pages
  // First slot of the most recently made page, and the page's slot count.
  void* NewestPageFirstSlot();
  uint32_t SlotsPerPage() const { return m_pageBytes / m_slotSize - 1; }

  // Set by the owning manager.
  CMemoryManager* m_owner = nullptr;
  int m_classIndex = -1;  // thread-cache class, -1 none
  // 1 + cache class when the process-wide manager owns the pool, else 0; set before the
  // first page is made, since it is written into the address map with each page.
  uint8_t m_fastTag = 0;

 private:
  bool MakePage();  // with m_lock held
  void* TakeSlot();  // with m_lock held: the free list, the chains, then the newest page's rest
  void* PageStartOf(void* pageHeader) const;

  const uint32_t m_slotSize;
  const uint32_t m_pageBytes;
  const bool m_checkOwn;
  const bool m_valueLayout;
  void* m_pages = nullptr;  // page headers, linked through their first word
  void* m_free = nullptr;   // free slots, linked through their first word
  // Chains given back whole (a thread cache's trim): each keeps its links, and its first
  // slot holds the next chain (second word) and its length (third word), so a refill takes
  // one without walking it. Pools of slots under 24 bytes keep everything in m_free.
  void* m_chains = nullptr;
  // Slots of the newest page not handed out yet, taken from the top down after m_free is
  // empty: a new page is not walked or linked (nor touched, so its memory stays unmapped
  // until used). The order is the one a page linked whole would give.
  uintptr_t m_bumpNext = 0;
  uint32_t m_bumpLeft = 0;
  int32_t m_used = 0;
  int32_t m_freeCount = 0;
  int32_t m_pageCount = 0;
  int64_t m_pageBytesHeld = 0;
  Mutex m_lock{"BucketMutex"};
};

template <uint32_t SlotBytes, uint32_t PageBytes, int Flag>
class CBucket final : public CBucketBase {
 public:
  CBucket() : CBucketBase(SlotBytes, PageBytes, Flag == 0, false) {}
  uint32_t SlotSize() const override { return SlotBytes; }
};

// The 16-byte value-record pool has its own first-slot rule.
class CValueBucket final : public CBucketBase {
 public:
  CValueBucket() : CBucketBase(16, 1048576, true, true) {}
  uint32_t SlotSize() const override { return 16; }
};

// The pool (0..6 for 8..512 bytes, 7 for exactly 16,384) that serves a request, or -1
// for a guarded C-heap block. Size 0 gives -1.
int MemoryPools_IndexForSize(uint64_t size);

// The pool whose page holds the address, or null. Lock-free.
CBucketBase* MemoryPools_FindBucket(const void* p);

class CMemoryManager {
 public:
  explicit CMemoryManager(bool threadCache);
  ~CMemoryManager();
  CMemoryManager(const CMemoryManager&) = delete;
  CMemoryManager& operator=(const CMemoryManager&) = delete;

  void EnablePools(bool on) { m_poolsOn.store(on, std::memory_order_release); }
  bool PoolsEnabled() const { return m_poolsOn.load(std::memory_order_acquire); }

  void* Alloc(uint64_t size, bool clear);      // null for 0 and on failure (handler called)
  void* AllocSmall(uint64_t size, bool clear);  // null when no pool serves the size
  void* AllocLarge(uint64_t size, bool clear = false);  // guarded C-heap block, not reported
  void* ReAllocLarge(void* p, uint64_t old, uint64_t size, bool clear = true);
  void  Free(void* p);
  // Frees each block as Free would. A run of slots of one cached pool goes onto the
  // thread's cache in one pass (the last block ends up first out, as if freed one by one),
  // with at most one trim, which gives back all but the newest without walking them.
  void  FreeBlocks(void* const* blocks, size_t n);
  // The cache class a block of this manager goes back to through the calling thread's
  // cache (its pool then being Pool(class)), or -1 when it goes some other way.
  int   CachedClassOf(const void* p);
  // FreeBlocks for n blocks of cache class cls (as CachedClassOf tells) whose caller already
  // linked each blocks[k] (k >= 1) to blocks[k - 1]: blocks[0] is linked here.
  void  FreeLinkedRun(void* const* blocks, size_t n, int cls);
  // Null for foreign and aligned blocks. Without clear, the bytes past the old size are left
  // as they are.
  void* ReAlloc(void* p, uint64_t size, bool clear = true);
  void* AllocAligned(uint64_t size, uint64_t alignment, bool clear);
  bool  IsValidBlock(const void* p);
  bool  IsLargeBlock(const void* p, uint64_t* size);

  CBucketBase& Pool(int index);  // 0..7 as MemoryPools_IndexForSize
  int64_t LargeBytes();
  int64_t PeakBytes();
  int64_t GetPoolFreeBytes();  // free slots x slot size over the eight pools

  using FailureHandler = void (*)(const char* text);
  void SetFailureHandler(FailureHandler handler) { m_failure = handler; }
  // Prints the totals and hands "Memory allocation failed: ..." to the handler, if any.
  void ReportFailure(uint64_t size);

  struct Totals {
    int64_t used = 0;  // C heap in use minus free pool slots
    int64_t free = 0;  // free pool slots (plus what extraFreeBytes reports)
    int64_t peak = 0;  // peak of the guarded-block bytes
  };
  Totals ComputeTotals();
  int64_t (*m_extraFreeBytes)() = nullptr;  // free bytes held outside these pools (value records)

  // Returns the calling thread's cached slots to their pools.
  void FlushThreadCache();
  bool ThreadCacheOn() const { return m_threadCache; }

 private:
  friend class CBucketBase;
  friend struct MemoryPoolsCache;
  void* AllocBlock(uint64_t size, bool clear);
  Mutex& AddressLock(const void* p);
  static MemoryPoolsCache* RunCacheFor(CBucketBase* b);

  const bool m_threadCache;
  std::atomic<bool> m_poolsOn{false};
  FailureHandler m_failure = nullptr;
  Mutex m_main{"MemoryManagerMutex"};
  struct ReallocMutex : Mutex {
    ReallocMutex() : Mutex("MemoryManagerReallocMutex") {}
  };
  ReallocMutex m_addressLocks[32];
  int64_t m_largeBytes = 0;
  int64_t m_peakBytes = 0;
  CBucket<8, 131072, 1> m_pool8;
  CBucket<16, 262144, 1> m_pool16;
  CBucket<32, 262144, 1> m_pool32;
  CBucket<64, 524288, 1> m_pool64;
  CBucket<128, 524288, 1> m_pool128;
  CBucket<256, 1048576, 1> m_pool256;
  CBucket<512, 2097152, 1> m_pool512;
  CBucket<16384, 262144, 1> m_pool16k;
  CBucketBase* m_pools[8];
};
