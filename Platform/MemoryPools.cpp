// Block pools, guarded C-heap blocks and the per-thread slot cache.
#include "Platform/MemoryPools.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform/Report.h"
#include "Host/System/Host_Memory.h"

namespace {

const uint32_t kGuard0 = 0xDEADC0DEu;
const uint32_t kGuard1 = 0xBAADB00Bu;
const uint32_t kAlignMarker = 0x1234ABCDu;
const uint64_t kHeaderBytes = 32;

// ---- Address map: 4 KiB granule -> owning pool ----
// Pool pages are placed on whole granules that hold nothing else, so one lookup tells
// whether an address lies in a pool page without taking a lock or searching.
constexpr int kGranuleShift = kMemoryPools_GranuleShift;
constexpr uintptr_t kGranule = uintptr_t(1) << kGranuleShift;
constexpr int kLeafBits = kMemoryPools_LeafBits;
constexpr int kTopBits = kMemoryPools_TopBits;
using Leaf = MemoryPoolsLeaf;
auto& g_top = g_MemoryPoolsTop;

Leaf* LeafFor(uintptr_t a, bool create) {
  uintptr_t t = a >> (kGranuleShift + kLeafBits);
  if (t >= (uintptr_t(1) << kTopBits)) return nullptr;
  Leaf* leaf = g_top[t].load(std::memory_order_acquire);
  if (leaf == nullptr && create) {
    Leaf* fresh = static_cast<Leaf*>(std::calloc(1, sizeof(Leaf)));
    if (fresh == nullptr) return nullptr;
    Leaf* expected = nullptr;
    if (g_top[t].compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      leaf = fresh;
    } else {
      std::free(fresh);
      leaf = expected;
    }
  }
  return leaf;
}

// The low three bits of a map entry carry the cache-class tag.
static_assert(alignof(CBucketBase) > kMemoryPools_TagMask);

bool MapRange(uintptr_t start, uintptr_t end, CBucketBase* bucket) {
  for (uintptr_t a = start; a < end; a += kGranule) {
    Leaf* leaf = LeafFor(a, bucket != nullptr);
    if (leaf == nullptr) {
      if (bucket != nullptr) return false;
      continue;
    }
    uintptr_t entry = bucket ? reinterpret_cast<uintptr_t>(bucket) | bucket->m_fastTag : 0;
    leaf->entry[(a >> kGranuleShift) & ((uintptr_t(1) << kLeafBits) - 1)].store(entry, std::memory_order_release);
  }
  return true;
}

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// Reads the words below a block that may not be ours; the sanitizer would call that an
// overflow of someone else's block, but it is how foreign blocks are told apart.
__attribute__((no_sanitize("address", "thread"))) uint32_t Peek32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool GuardsBelow(const unsigned char* p) { return Peek32(p - 20) == kGuard0 && Peek32(p - 16) == kGuard1; }

uint64_t HeaderSize(const unsigned char* header) {
  uint64_t size;
  std::memcpy(&size, header + 24, 8);
  return size;
}

// ---- Per-thread cache ----
constexpr int kCacheClasses = kMemoryPools_CacheClasses;
constexpr int kRefill = 32;
constexpr int kCacheLimit = kMemoryPools_CacheLimit;

}  // namespace

std::atomic<MemoryPoolsLeaf*> g_MemoryPoolsTop[size_t(1) << kMemoryPools_TopBits];
constinit thread_local MemoryPoolsCache t_MemoryPoolsCache{};

void MemoryPoolsCache::FlushAll() {
  if (owner == nullptr) return;
  for (int i = 0; i < kCacheClasses; ++i) {
    if (count[i] == 0) continue;
    void* tail = head[i];
    while (*static_cast<void**>(tail) != nullptr) tail = *static_cast<void**>(tail);
    owner->m_pools[i]->FreeChain(head[i], tail, count[i]);
    head[i] = nullptr;
    count[i] = 0;
  }
}

void MemoryPoolsCache::Trim(int i) {
  int keep = kCacheLimit / 2;
  void* last = head[i];
  for (int k = 1; k < keep; ++k) last = *static_cast<void**>(last);
  void* give = *static_cast<void**>(last);
  *static_cast<void**>(last) = nullptr;
  const int n = count[i] - keep;
  CBucketBase* pool = owner->m_pools[i];
  // A pool that keeps the chain whole needs no walk to its tail (it already ends in null).
  void* tail = nullptr;
  if (!pool->KeepsChainsWhole() || n <= 1)
    for (tail = give; *static_cast<void**>(tail) != nullptr;) tail = *static_cast<void**>(tail);
  pool->FreeChain(give, tail, n);
  count[i] = keep;
}

namespace {

struct CacheGuard {
  ~CacheGuard() {
    t_MemoryPoolsCache.state = 2;
    t_MemoryPoolsCache.FlushAll();
    t_MemoryPoolsCache.owner = nullptr;
  }
};

MemoryPoolsCache* CacheFor(CMemoryManager* m) {
  MemoryPoolsCache* c = &t_MemoryPoolsCache;
  if (c->state == 1) {
    if (c->owner != m) {
      c->FlushAll();
      c->owner = m;
    }
    return c;
  }
  if (c->state == 2) return nullptr;
  c->state = 2;  // allocations made while the guard registers go straight to the pools
  thread_local CacheGuard guard;
  (void)guard;
  c->state = 1;
  c->owner = m;
  return c;
}
}  // namespace

// ---- CBucketBase ----

CBucketBase::CBucketBase(uint32_t slotSize, uint32_t pageBytes, bool checkOwn, bool valueLayout)
    : m_slotSize(slotSize), m_pageBytes(pageBytes), m_checkOwn(checkOwn), m_valueLayout(valueLayout) {}

CBucketBase::~CBucketBase() {
  void* page = m_pages;
  uint64_t region = RoundUp(PageAllocationBytes(), kGranule);
  while (page != nullptr) {
    void* next = *static_cast<void**>(page);
    MapRange(reinterpret_cast<uintptr_t>(page), reinterpret_cast<uintptr_t>(page) + region, nullptr);
    void* raw;
    std::memcpy(&raw, static_cast<unsigned char*>(page) - 8, sizeof raw);
    if (m_owner)
      m_owner->Free(raw);
    else
      std::free(raw);
    page = next;
  }
}

void CBucketBase::Init() {
  std::lock_guard<Mutex> guard(m_lock);
  m_free = nullptr;
  m_chains = nullptr;
  m_bumpLeft = 0;
  m_used = 0;
  m_freeCount = 0;
}

uint64_t CBucketBase::PageAllocationBytes() const {
  return m_valueLayout ? uint64_t(m_pageBytes) + 32 : uint64_t(m_pageBytes) + m_slotSize + 16;
}

bool CBucketBase::MakePage() {
  const uint64_t alloc = PageAllocationBytes();
  const uint64_t region = RoundUp(alloc, kGranule);
  const uint64_t rawBytes = region + 2 * kGranule;
  void* raw = m_owner ? m_owner->AllocLarge(rawBytes) : std::malloc(rawBytes);
  if (raw == nullptr) return false;
  uintptr_t page = RoundUp(reinterpret_cast<uintptr_t>(raw) + 8, kGranule);
  if (!MapRange(page, page + region, this)) {
    MapRange(page, page + region, nullptr);
    if (m_owner)
      m_owner->Free(raw);
    else
      std::free(raw);
    return false;
  }
  unsigned char* base = reinterpret_cast<unsigned char*>(page);
  std::memcpy(base - 8, &raw, sizeof raw);
#ifndef NDEBUG
  // Debug builds mark memory never handed out, so reads of it stand out.
  std::memset(base + 16, 0x78, alloc - 16);
#endif
  void* self = this;
  std::memcpy(base, &m_pages, sizeof(void*));
  std::memcpy(base + 8, &self, sizeof(void*));
  m_pages = base;
  ++m_pageCount;
  m_pageBytesHeld += static_cast<int64_t>(rawBytes);

  uintptr_t first = m_valueLayout ? ((page + 32) & ~uintptr_t(15)) : (page + 16 + m_slotSize) / m_slotSize * m_slotSize;
  const uint32_t n = SlotsPerPage();
  // Only called with the free list and the previous page's rest used up.
  m_bumpLeft = n;
  m_bumpNext = first + uintptr_t(n - 1) * m_slotSize;
  m_freeCount += static_cast<int32_t>(n);
  return true;
}

namespace {
// The words of a stored chain's first slot.
void*& NextInChain(void* slot) { return static_cast<void**>(slot)[0]; }
void*& NextChain(void* slot) { return static_cast<void**>(slot)[1]; }
uintptr_t& ChainLength(void* slot) { return static_cast<uintptr_t*>(slot)[2]; }
}  // namespace

void* CBucketBase::TakeSlot() {
  if (m_free != nullptr) {
    void* slot = m_free;
    m_free = *static_cast<void**>(slot);
    return slot;
  }
  if (void* slot = m_chains) {
    void* rest = NextInChain(slot);
    if (rest != nullptr) {
      NextChain(rest) = NextChain(slot);
      ChainLength(rest) = ChainLength(slot) - 1;
      m_chains = rest;
    } else {
      m_chains = NextChain(slot);
    }
    return slot;
  }
  if (m_bumpLeft == 0 && !MakePage()) return nullptr;
  void* slot = reinterpret_cast<void*>(m_bumpNext);
  m_bumpNext -= m_slotSize;
  --m_bumpLeft;
  return slot;
}

void* CBucketBase::NewestPageFirstSlot() {
  std::lock_guard<Mutex> guard(m_lock);
  if (m_pages == nullptr) return nullptr;
  uintptr_t page = reinterpret_cast<uintptr_t>(m_pages);
  uintptr_t first = m_valueLayout ? ((page + 32) & ~uintptr_t(15)) : (page + 16 + m_slotSize) / m_slotSize * m_slotSize;
  return reinterpret_cast<void*>(first);
}

void* CBucketBase::Alloc(bool clear) {
  void* slot;
  {
    std::lock_guard<Mutex> guard(m_lock);
    slot = TakeSlot();
    if (slot == nullptr) return nullptr;
    --m_freeCount;
    ++m_used;
  }
  if (clear) std::memset(slot, 0, m_slotSize);
  return slot;
}

int CBucketBase::AllocChain(int n, void** head) {
  std::lock_guard<Mutex> guard(m_lock);
  *head = nullptr;
  if (n <= 0) return 0;
  if (m_free == nullptr && m_chains != nullptr) {
    // Handed on as it is: walking a cold chain cost a cache miss per slot here, while the
    // cache's user touches each slot anyway when it takes it.
    void* chain = m_chains;
    const int got = static_cast<int>(ChainLength(chain));
    m_chains = NextChain(chain);
    m_freeCount -= got;
    m_used += got;
    *head = chain;
    return got;
  }
  void* first = TakeSlot();
  if (first == nullptr) return 0;
  void* last = first;
  int got = 1;
  // As from one list: the free slots, then the chains, then the newest page's rest (no new
  // page midway).
  while (got < n && (m_free != nullptr || m_chains != nullptr || m_bumpLeft > 0)) {
    void* slot = TakeSlot();
    *static_cast<void**>(last) = slot;
    last = slot;
    ++got;
  }
  *static_cast<void**>(last) = nullptr;
  m_freeCount -= got;
  m_used += got;
  *head = first;
  return got;
}

void CBucketBase::FreeChain(void* head, void* tail, int n) {
  std::lock_guard<Mutex> guard(m_lock);
  if (KeepsChainsWhole() && n > 1) {
    if (tail != nullptr) NextInChain(tail) = nullptr;
    NextChain(head) = m_chains;
    ChainLength(head) = static_cast<uintptr_t>(n);
    m_chains = head;
    m_freeCount += n;
    m_used -= n;
    return;
  }
  *static_cast<void**>(tail) = m_free;
  m_free = head;
  m_freeCount += n;
  m_used -= n;
}

bool CBucketBase::OwnsSlot(const void* p) {
  std::lock_guard<Mutex> guard(m_lock);
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  for (void* page = m_pages; page != nullptr; page = *static_cast<void**>(page)) {
    uintptr_t start = reinterpret_cast<uintptr_t>(page);
    if (a >= start + 16 && a < start + 16 + m_pageBytes) return true;
  }
  return false;
}

bool CBucketBase::Free(void* slot) {
  if (m_checkOwn && !OwnsSlot(slot)) return false;
  std::lock_guard<Mutex> guard(m_lock);
  *static_cast<void**>(slot) = m_free;
  m_free = slot;
  ++m_freeCount;
  --m_used;
  return true;
}

bool CBucketBase::Check() {
  std::lock_guard<Mutex> guard(m_lock);
  for (void* s = m_free; s != nullptr; s = *static_cast<void**>(s)) {
    if (!OwnsSlot(s)) return false;
  }
  for (void* c = m_chains; c != nullptr; c = NextChain(c)) {
    uintptr_t length = 0;
    for (void* s = c; s != nullptr; s = NextInChain(s), ++length)
      if (!OwnsSlot(s)) return false;
    if (length != ChainLength(c)) return false;
  }
  return true;
}

int32_t CBucketBase::UsedCount() {
  std::lock_guard<Mutex> guard(m_lock);
  return m_used;
}
int32_t CBucketBase::FreeCount() {
  std::lock_guard<Mutex> guard(m_lock);
  return m_freeCount;
}
int64_t CBucketBase::PageBytesHeld() {
  std::lock_guard<Mutex> guard(m_lock);
  return m_pageBytesHeld;
}
int32_t CBucketBase::PageCount() {
  std::lock_guard<Mutex> guard(m_lock);
  return m_pageCount;
}

// ---- lookups ----

int MemoryPools_IndexForSize(uint64_t size) {
  if (size == 0) return -1;
  if (size > 512) return size == 16384 ? 7 : -1;
  if (size <= 8) return 0;
  return static_cast<int>(std::bit_width(size - 1)) - 3;
}

CBucketBase* MemoryPools_FindBucket(const void* p) {
  return reinterpret_cast<CBucketBase*>(MemoryPools_MapEntry(p) & ~kMemoryPools_TagMask);
}

// ---- CMemoryManager ----

CMemoryManager::CMemoryManager(bool threadCache) : m_threadCache(threadCache) {
  CBucketBase* pools[8] = {&m_pool8, &m_pool16, &m_pool32, &m_pool64, &m_pool128, &m_pool256, &m_pool512, &m_pool16k};
  for (int i = 0; i < 8; ++i) {
    m_pools[i] = pools[i];
    pools[i]->m_owner = this;
    pools[i]->m_classIndex = i < kCacheClasses ? i : -1;
  }
}

CMemoryManager::~CMemoryManager() {
  if (t_MemoryPoolsCache.state == 1 && t_MemoryPoolsCache.owner == this) {
    t_MemoryPoolsCache.FlushAll();
    t_MemoryPoolsCache.owner = nullptr;
  }
}

CBucketBase& CMemoryManager::Pool(int index) { return *m_pools[index]; }

Mutex& CMemoryManager::AddressLock(const void* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return m_addressLocks[(((a >> 8) ^ a) * 7) & 31];
}

void* CMemoryManager::Alloc(uint64_t size, bool clear) {
  // Fast path: a slot from this thread's cache, no lock. size - 1 wraps for size 0.
  if (size - 1 < 512 && t_MemoryPoolsCache.owner == this && t_MemoryPoolsCache.state == 1) {
    int idx = size <= 8 ? 0 : static_cast<int>(std::bit_width(size - 1)) - 3;
    void* p = t_MemoryPoolsCache.head[idx];
    if (p != nullptr && PoolsEnabled()) {
      t_MemoryPoolsCache.head[idx] = *static_cast<void**>(p);
      --t_MemoryPoolsCache.count[idx];
      if (clear) std::memset(p, 0, uint64_t(8) << idx);
      return p;
    }
  }
  if (size == 0) return nullptr;
  void* p = AllocBlock(size, clear);
  if (p == nullptr) ReportFailure(size);
  return p;
}

void* CMemoryManager::AllocBlock(uint64_t size, bool clear) {
  void* p = AllocSmall(size, clear);
  if (p != nullptr) return p;
  return AllocLarge(size, clear);
}

void* CMemoryManager::AllocSmall(uint64_t size, bool clear) {
  if (!PoolsEnabled()) return nullptr;
  int idx = MemoryPools_IndexForSize(size);
  if (idx < 0) return nullptr;
  CBucketBase* b = m_pools[idx];
  void* p = nullptr;
  MemoryPoolsCache* c = (m_threadCache && idx < kCacheClasses) ? CacheFor(this) : nullptr;
  if (c != nullptr) {
    p = c->head[idx];
    if (p == nullptr) {
      c->count[idx] = b->AllocChain(kRefill, &c->head[idx]);
      p = c->head[idx];
      if (p == nullptr) return nullptr;
    }
    c->head[idx] = *static_cast<void**>(p);
    --c->count[idx];
  } else {
    p = b->Alloc(false);
    if (p == nullptr) return nullptr;
  }
  if (clear) std::memset(p, 0, b->SlotSize());
  return p;
}

void* CMemoryManager::AllocLarge(uint64_t size, bool clear) {
  // The header holds the full 64-bit size: a 32-bit field would wrap for blocks of 2 GiB
  // and more and the totals would go wrong on free.
  if (size > UINT64_MAX - 2 * kHeaderBytes) return nullptr;
  // A cleared block comes from calloc, which skips clearing memory fresh from the system.
  unsigned char* h = static_cast<unsigned char*>(clear ? std::calloc(1, size + kHeaderBytes)
                                                       : std::malloc(size + kHeaderBytes));
  if (h == nullptr) return nullptr;
  Host_AdviseHeapGrowth();
  std::memset(h, 0, kHeaderBytes);
  int32_t size32 = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  std::memcpy(h + 8, &size32, 4);
  std::memcpy(h + 12, &kGuard0, 4);
  std::memcpy(h + 16, &kGuard1, 4);
  std::memcpy(h + 24, &size, 8);
  {
    std::lock_guard<Mutex> guard(m_main);
    m_largeBytes += static_cast<int64_t>(size);
    if (m_largeBytes > m_peakBytes) m_peakBytes = m_largeBytes;
  }
  return h + kHeaderBytes;
}

bool CMemoryManager::IsLargeBlock(const void* p, uint64_t* size) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  if (!GuardsBelow(b)) return false;
  if (size) *size = HeaderSize(b - kHeaderBytes);
  return true;
}

void CMemoryManager::Free(void* p) {
  if (p == nullptr) return;
  if (CBucketBase* b = MemoryPools_FindBucket(p)) {
    CMemoryManager* owner = b->m_owner;
    const int i = b->m_classIndex;
    if (i >= 0 && t_MemoryPoolsCache.owner == owner && t_MemoryPoolsCache.state == 1) {  // fast path: this thread's cache
      *static_cast<void**>(p) = t_MemoryPoolsCache.head[i];
      t_MemoryPoolsCache.head[i] = p;
      if (++t_MemoryPoolsCache.count[i] > kCacheLimit) t_MemoryPoolsCache.Trim(i);
      return;
    }
    if (owner != nullptr && owner->m_threadCache && i >= 0) {
      if (MemoryPoolsCache* c = CacheFor(owner)) {
        int i = b->m_classIndex;
        *static_cast<void**>(p) = c->head[i];
        c->head[i] = p;
        if (++c->count[i] > kCacheLimit) c->Trim(i);
        return;
      }
    }
    if (b->Free(p)) return;
  }
  std::lock_guard<Mutex> addressGuard(AddressLock(p));
  unsigned char* q = static_cast<unsigned char*>(p);
  unsigned char* header = nullptr;
  {
    std::lock_guard<Mutex> guard(m_main);
    if (GuardsBelow(q)) {
      header = q - kHeaderBytes;
    } else if (static_cast<int32_t>(Peek32(q - 4)) < 0 && Peek32(q - 8) == kAlignMarker) {
      // Aligned blocks over pool slots never carry a marker: slots are aligned to their size.
      unsigned char* raw = q - (Peek32(q - 4) & 0x7FFFFFFFu);
      if (GuardsBelow(raw)) header = raw - kHeaderBytes;
    }
    if (header != nullptr) m_largeBytes -= static_cast<int64_t>(HeaderSize(header));
  }
  std::free(header != nullptr ? header : p);
}

namespace {
// Puts a run of slots of cache class i onto the cache, the run's last first out, and trims
// once if the class is over its limit. The newest slots kept are the run's last ones (up to
// half the limit), so the rest goes back as one chain without a walk to the split.
// With `linked` each run[k] (k >= 1) already holds its link to run[k - 1].
void PushRun(MemoryPoolsCache* c, CBucketBase* pool, int i, void* const* run, size_t n, bool linked = false) {
  void* prev = c->head[i];
  if (linked) {
    *static_cast<void**>(run[0]) = prev;
    prev = run[n - 1];
  } else {
    for (size_t k = 0; k < n; ++k) {
      *static_cast<void**>(run[k]) = prev;
      prev = run[k];
    }
  }
  c->head[i] = prev;
  c->count[i] += static_cast<int32_t>(n);
  if (c->count[i] <= kCacheLimit) return;
  if (!pool->KeepsChainsWhole()) {
    c->Trim(i);
    return;
  }
  const size_t keep = std::min<size_t>(n, kCacheLimit / 2);
  void* give = keep < n ? run[n - keep - 1] : *static_cast<void**>(run[0]);
  *static_cast<void**>(run[n - keep]) = nullptr;
  pool->FreeChain(give, nullptr, c->count[i] - static_cast<int32_t>(keep));
  c->count[i] = static_cast<int32_t>(keep);
}
}  // namespace

void CMemoryManager::FreeBlocks(void* const* blocks, size_t n) {
  // Slots of a pool fill whole granules: a block in the last one looked up has its pool.
  uintptr_t granule = 0;
  CBucketBase* granulePool = nullptr;
  auto poolOf = [&](const void* p) {
    const uintptr_t g = reinterpret_cast<uintptr_t>(p) >> kGranuleShift;
    if (g != granule || granulePool == nullptr) {
      granule = g;
      granulePool = MemoryPools_FindBucket(p);
    }
    return granulePool;
  };
  size_t k = 0;
  while (k < n) {
    CBucketBase* b = blocks[k] != nullptr ? poolOf(blocks[k]) : nullptr;
    // The cache Free would use for it.
    MemoryPoolsCache* c = RunCacheFor(b);
    if (c == nullptr) {
      Free(blocks[k++]);
      continue;
    }
    size_t end = k + 1;
    while (end < n && blocks[end] != nullptr && poolOf(blocks[end]) == b) ++end;
    PushRun(c, b, b->m_classIndex, blocks + k, end - k);
    k = end;
  }
}

// The cache FreeBlocks would put a block of pool b on, or null.
MemoryPoolsCache* CMemoryManager::RunCacheFor(CBucketBase* b) {
  if (b == nullptr || b->m_classIndex < 0) return nullptr;
  CMemoryManager* owner = b->m_owner;
  if (t_MemoryPoolsCache.owner == owner && t_MemoryPoolsCache.state == 1) return &t_MemoryPoolsCache;
  if (owner != nullptr && owner->m_threadCache) return CacheFor(owner);
  return nullptr;
}

int CMemoryManager::CachedClassOf(const void* p) {
  CBucketBase* b = MemoryPools_FindBucket(p);
  if (b == nullptr || b->m_owner != this || RunCacheFor(b) == nullptr) return -1;
  return b->m_classIndex;
}

void CMemoryManager::FreeLinkedRun(void* const* blocks, size_t n, int cls) {
  if (n == 0) return;
  CBucketBase* pool = m_pools[cls];
  if (MemoryPoolsCache* c = RunCacheFor(pool)) PushRun(c, pool, cls, blocks, n, true);
  else FreeBlocks(blocks, n);   // the cache went meanwhile: links are written afresh
}

void* CMemoryManager::ReAlloc(void* p, uint64_t size, bool clear) {
  if (p == nullptr) return Alloc(size, clear);
  std::lock_guard<Mutex> addressGuard(AddressLock(p));
  uint64_t old = 0;
  CBucketBase* from = MemoryPools_FindBucket(p);
  if (from != nullptr) {
    old = from->SlotSize();
  } else {
    std::lock_guard<Mutex> guard(m_main);
    if (!IsLargeBlock(p, &old)) {
      // Aligned blocks keep no size either; their users free and allocate afresh.
      Platform_ReportDebug("Why are we reallocing a block that we didn't alloc?!\n");
      return nullptr;
    }
  }
  if (size == old) return p;
  if (size == 0) {
    Free(p);
    return nullptr;
  }
  if (from == nullptr && !(PoolsEnabled() && MemoryPools_IndexForSize(size) >= 0) &&
      size <= UINT64_MAX - 2 * kHeaderBytes)
    return ReAllocLarge(p, old, size, clear);
  // Pool slots (512 bytes and less) are cleared whole; larger blocks are exactly the size
  // asked, so only the part past the kept bytes is cleared (not the whole block before the
  // copy: a list growing to a million values spent most of its time there).
  const bool pooled = size <= 512;
  void* n = Alloc(size, pooled && clear);
  if (n == nullptr) return nullptr;
  const uint64_t kept = std::min(size, old);
  std::memcpy(n, p, kept);
  if (!pooled && clear && size > kept) std::memset(static_cast<unsigned char*>(n) + kept, 0, size - kept);
  Free(p);
  return n;
}

// A large block staying large: the C heap grows or shrinks it in place or moves its pages,
// header and all, instead of a new block, a copy of ours and a free. The added part is
// cleared unless the caller leaves it.
void* CMemoryManager::ReAllocLarge(void* p, uint64_t old, uint64_t size, bool clear) {
  unsigned char* h = static_cast<unsigned char*>(p) - kHeaderBytes;
  auto* n = static_cast<unsigned char*>(std::realloc(h, size + kHeaderBytes));
  if (n == nullptr) {
    ReportFailure(size);
    return nullptr;
  }
  int32_t size32 = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  std::memcpy(n + 8, &size32, 4);
  std::memcpy(n + 24, &size, 8);
  {
    std::lock_guard<Mutex> guard(m_main);
    m_largeBytes += static_cast<int64_t>(size) - static_cast<int64_t>(old);
    if (m_largeBytes > m_peakBytes) m_peakBytes = m_largeBytes;
  }
  if (clear && size > old) std::memset(n + kHeaderBytes + old, 0, size - old);
  return n + kHeaderBytes;
}

void* CMemoryManager::AllocAligned(uint64_t size, uint64_t alignment, bool clear) {
  if (size == 0) return nullptr;
  if (alignment == 0) alignment = 1;
  if ((alignment & (alignment - 1)) != 0 || alignment > 0x40000000u) {
    Platform_ReportDebug("Aligned allocation refused: alignment %llu is not a power of two up to 2^30\n",
                       static_cast<unsigned long long>(alignment));
    return nullptr;
  }
  if (size > UINT64_MAX - alignment - 2 * kHeaderBytes) {
    ReportFailure(size);
    return nullptr;
  }
  const uint64_t total = size + alignment - 1;
  void* raw = AllocBlock(total, false);
  if (raw == nullptr) {
    ReportFailure(total);
    return nullptr;
  }
  uintptr_t r = reinterpret_cast<uintptr_t>(raw);
  uintptr_t a = (r + alignment - 1) & ~uintptr_t(alignment - 1);
  unsigned char* q = reinterpret_cast<unsigned char*>(a);
  if (a != r) {
    uint32_t offset = static_cast<uint32_t>(a - r) | 0x80000000u;
    std::memcpy(q - 8, &kAlignMarker, 4);
    std::memcpy(q - 4, &offset, 4);
    // Free and IsValidBlock look for a guarded header below q first; the gap may still hold
    // one from a block freed earlier in the same memory, which would free the wrong address.
    if (a - r >= 16) std::memset(q - 16, 0, 4);
  }
  if (clear) std::memset(q, 0, size);
  return q;
}

bool CMemoryManager::IsValidBlock(const void* p) {
  if (p == nullptr || MemoryPools_FindBucket(p) != nullptr) return false;
  const unsigned char* q = static_cast<const unsigned char*>(p);
  std::lock_guard<Mutex> guard(m_main);
  if (GuardsBelow(q)) return true;
  if (static_cast<int32_t>(Peek32(q - 4)) < 0 && Peek32(q - 8) == kAlignMarker) {
    const unsigned char* raw = q - (Peek32(q - 4) & 0x7FFFFFFFu);
    return MemoryPools_FindBucket(raw) == nullptr && GuardsBelow(raw);
  }
  return false;
}

int64_t CMemoryManager::LargeBytes() {
  std::lock_guard<Mutex> guard(m_main);
  return m_largeBytes;
}

int64_t CMemoryManager::PeakBytes() {
  std::lock_guard<Mutex> guard(m_main);
  return m_peakBytes;
}

int64_t CMemoryManager::GetPoolFreeBytes() {
  int64_t total = 0;
  for (CBucketBase* b : m_pools) total += int64_t(b->FreeCount()) * b->SlotSize();
  return total;
}

void CMemoryManager::FlushThreadCache() {
  if (t_MemoryPoolsCache.state == 1 && t_MemoryPoolsCache.owner == this) t_MemoryPoolsCache.FlushAll();
}

CMemoryManager::Totals CMemoryManager::ComputeTotals() {
  Totals t;
  int64_t freeBytes = GetPoolFreeBytes() + (m_extraFreeBytes ? m_extraFreeBytes() : 0);
  std::lock_guard<Mutex> guard(m_main);
  t.used = Host_HeapBytesInUse() - freeBytes;
  t.free = freeBytes;
  t.peak = m_peakBytes;
  return t;
}

void CMemoryManager::ReportFailure(uint64_t size) {
  if (m_failure == nullptr) return;
  Totals t = ComputeTotals();
  const double mb = 1024.0 * 1024.0;
  if (t.used != 0)
    Platform_ReportOutput("Total memory used = %lld (0x%08llx) bytes %.2fMB\n", static_cast<long long>(t.used),
                        static_cast<unsigned long long>(t.used), static_cast<double>(static_cast<float>(t.used / mb)));
  if (t.free != 0)
    Platform_ReportOutput("Free memory = %lld (0x%08llx) bytes %.2fMB\n", static_cast<long long>(t.free),
                        static_cast<unsigned long long>(t.free), static_cast<double>(static_cast<float>(t.free / mb)));
  if (t.peak != 0)
    Platform_ReportOutput("Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", static_cast<long long>(t.peak),
                        static_cast<unsigned long long>(t.peak), static_cast<double>(static_cast<float>(t.peak / mb)));
  char text[1024];
  std::snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                static_cast<unsigned long long>(size));
  m_failure(text);
}
