// The process-wide memory manager over the pool engine, the value-record pool and the
// global allocation operators.
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Platform/Report.h"
#include "Platform/MemoryPools.h"
#include "Platform/Mutex.h"
#include "Host/System/Host_Memory.h"

namespace {

}  // namespace

// Never destroyed: blocks are freed during static destruction and thread exit.
alignas(CMemoryManager) unsigned char g_MemoryManagerStorage[sizeof(CMemoryManager)];

namespace {

// Built on first use, since operator new may run in static initialisers before Init is called.
// Nothing in the lambda may use operator new, which could come back here while the static is still
// being built. The tags are set before a pool makes its first page, because the page's map entries
// copy the tag; they start at 1, as 0 means untagged.
CMemoryManager& Manager() {
  static CMemoryManager* manager = [] {
    Host_KeepFreedHeap();   // large blocks freed and made again each room stay resident
    CMemoryManager* m = new (g_MemoryManagerStorage) CMemoryManager(true);
    // Tags the address map entries of its cached pools, which the inline Free relies on.
    for (int i = 0; i < kMemoryPools_CacheClasses; ++i) m->Pool(i).m_fastTag = static_cast<uint8_t>(i + 1);
    return m;
  }();
  return *manager;
}

Mutex& StringMutex() {
  alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
  static Mutex* m = new (storage) Mutex("MemoryManagerMutex");
  return *m;
}

// The owner is set before the first record is taken, so the pool's pages come from the manager and
// count in its large bytes.
CValueBucket& ValuePool() {
  alignas(CValueBucket) static unsigned char storage[sizeof(CValueBucket)];
  static CValueBucket* pool = [] {
    CValueBucket* p = new (storage) CValueBucket();
    p->m_owner = &Manager();
    return p;
  }();
  return *pool;
}

// Not one of the manager's own pools, so the totals below have to add its free slots themselves.
CBucket<32768, 1048576, 0>& StackPoolObject() {
  alignas(CBucket<32768, 1048576, 0>) static unsigned char storage[sizeof(CBucket<32768, 1048576, 0>)];
  static CBucket<32768, 1048576, 0>* pool = [] {
    auto* p = new (storage) CBucket<32768, 1048576, 0>();
    p->m_owner = &Manager();
    return p;
  }();
  return *pool;
}

// Value-record quick list: main thread only, no lock.
void* g_QuickHead = nullptr;
// The pool counts records on the quick list as used, so they are counted here.
int32_t g_QuickCount = 0;
int64_t (*g_ParkedCounter)() = nullptr;  // RValuePool_SetParkedCounter

int64_t ValueFreeBytes() { return RValuePool_GetFreeBytes(); }

}  // namespace

namespace MemoryManager {

// Blocks made before this call can still be freed after it, because Free goes by the address and
// not by whether the pools are on.
void Init() {
  Manager().m_extraFreeBytes = ValueFreeBytes;
#ifndef KV_SANITIZER_BUILD
  Manager().EnablePools(true);
#endif
}

void FreeBlocks(void* const* blocks, size_t n) { Manager().FreeBlocks(blocks, n); }
void* ReAlloc(void* p, uint64_t size, const char*, int) { return Manager().ReAlloc(p, size); }
void* ReAllocUncleared(void* p, uint64_t size, const char*, int) { return Manager().ReAlloc(p, size, false); }

// Size 0 frees the block and leaves *pp null.
void* ReAllocPtr(void** pp, uint64_t size, const char* file, int line) {
  void* p = ReAlloc(*pp, size, file, line);
  *pp = p;
  return p;
}

void* AllocAligned(uint64_t size, uint64_t alignment, const char*, int, bool clear) {
  return Manager().AllocAligned(size, alignment, clear);
}

bool IsValidBlock(const void* p) { return Manager().IsValidBlock(p); }
void Lock() { StringMutex().Lock(); }
void Unlock() { StringMutex().Unlock(); }
void SetFailureHandler(FailureHandler handler) { Manager().SetFailureHandler(handler); }
bool PoolsEnabled() { return Manager().PoolsEnabled(); }
CBucketBase* FindBucket(const void* p) { return MemoryPools_FindBucket(p); }

// Slots held in a thread's cache count as used, and value records are not included. Three free
// stack pages add 98,304 bytes.
int64_t GetPoolFreeBytes() {
  CBucketBase& stacks = StackPoolObject();
  return Manager().GetPoolFreeBytes() + int64_t(stacks.FreeCount()) * stacks.SlotSize();
}

int64_t GetLargeBytes() { return Manager().LargeBytes(); }
int64_t GetPeakBytes() { return Manager().PeakBytes(); }

void DumpMemory(DumpCallback callback, void* user, bool quiet) {
  // Set here too, so that a dump before Init counts the value records.
  Manager().m_extraFreeBytes = ValueFreeBytes;
  CMemoryManager::Totals t = Manager().ComputeTotals();
  // ComputeTotals leaves free stack slots among the used bytes. With 1,000,000 used, 100,000 free
  // and two such slots (65,536 bytes) the totals become 934,464 and 165,536, their sum unchanged.
  int64_t stackFree = int64_t(StackPoolObject().FreeCount()) * StackPoolObject().SlotSize();
  t.free += stackFree;
  t.used -= stackFree;
  struct Item {
    const char* name;
    const char* format;
    int64_t value;
  } items[3] = {{"totalUsed", "Total memory used = %lld (0x%08llx) bytes %.2fMB\n", t.used},
                {"free", "Free memory = %lld (0x%08llx) bytes %.2fMB\n", t.free},
                {"peakUsage", "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", t.peak}};
  for (const Item& it : items) {
    if (it.value == 0) continue;
    if (callback) callback(user, it.name, it.value);
    if (!quiet)
      Platform_ReportOutput(it.format, static_cast<long long>(it.value), static_cast<unsigned long long>(it.value),
                          static_cast<double>(static_cast<float>(it.value / 1024.0 / 1024.0)));
  }
}

CBucketBase& StackPool() { return StackPoolObject(); }

}  // namespace MemoryManager

void MemoryManager_InitMutex() { (void)StringMutex(); }

MemoryManager_FreeRun::MemoryManager_FreeRun(CMemoryManager* manager) : m_manager(manager ? manager : &Manager()) {}

int MemoryManager_FreeRun::ClassOf(const void* p) const { return m_manager->CachedClassOf(p); }

void MemoryManager_FreeRun::Flush() {
  if (m_linked) m_manager->FreeLinkedRun(m_blocks, m_count, m_class);
  else m_manager->FreeBlocks(m_blocks, m_count);
  m_count = 0;
  // The next block may lie in the same granule, for which Add does not call NewGranule, so the
  // flag is set here from the class already known. A mixed run thus does not keep the next one
  // from being linked.
  m_linked = m_class >= 0;
}

// With the pools on, a thread's first small block comes this way, which sets up its slot cache and
// fills the class; later ones are taken inline until the class runs dry.
void* MemoryManager_AllocSlow(uint64_t size, bool clear) { return Manager().Alloc(size, clear); }
void MemoryManager_FreeSlow(void* p) { Manager().Free(p); }

// ---- value records ----

void* RValuePool_Alloc() {
  // The first word of a listed record links to the next, so a record taken here still holds that
  // link until the caller overwrites it.
  if (g_QuickHead != nullptr) {
    void* r = g_QuickHead;
    g_QuickHead = *static_cast<void**>(r);
    --g_QuickCount;
    return r;
  }
  return ValuePool().Alloc(false);
}

void RValuePool_Release(void* record, RValuePoolList* list) {
  if (record == nullptr) return;
  if (list != nullptr) {
    // Another thread's list: the quick-list count is the main thread's alone, so the
    // record is counted on its list and joins the count at the splice.
    *static_cast<void**>(record) = list->head;
    // The first record pushed stays the tail, which lets the splice join the lists without a walk.
    if (list->head == nullptr) list->tail = record;
    list->head = record;
    ++list->count;
    return;
  }
  *static_cast<void**>(record) = g_QuickHead;
  g_QuickHead = record;
  ++g_QuickCount;
}

void RValuePool_SpliceIntoQuickList(RValuePoolList* list) {
  if (list == nullptr || list->head == nullptr) return;
  *static_cast<void**>(list->tail) = g_QuickHead;
  g_QuickHead = list->head;
  g_QuickCount += list->count;
  list->head = list->tail = nullptr;
  list->count = 0;
}

void RValuePool_SetParkedCounter(int64_t (*count)()) { g_ParkedCounter = count; }

int64_t RValuePool_GetFreeBytes() {
  // The three groups are added up: 100 free in the pool, 20 on the quick list and 5 parked give
  // 125 records, or 2,000 bytes.
  const int64_t parked = g_ParkedCounter ? g_ParkedCounter() : 0;
  return (int64_t(ValuePool().FreeCount()) + g_QuickCount + parked) * 16;
}

// ---- byte buffer ----

bool ByteBuffer_Reserve(ByteBuffer* buffer, uint32_t extra) {
  if (buffer == nullptr) return false;
  // Worked out in 64 bits so that it cannot wrap. Capacity 100 with 90 used and 20 extra gives the
  // larger of 150 and 165. Spare room is not checked for: each call that succeeds moves the data
  // to a new block.
  uint64_t capacity = buffer->capacity == 0 ? uint64_t(extra) * 3 / 2 : uint64_t(buffer->capacity) * 3 / 2;
  uint64_t needed = (uint64_t(buffer->used) + extra) * 3 / 2;
  if (needed > capacity) capacity = needed;
  if (capacity > UINT32_MAX) return false;
  // The block comes from malloc, so it must go back through std::free and not MemFree. At least
  // one byte is asked for, so null can only mean failure.
  uint8_t* data = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
  if (data == nullptr) return false;
  // The whole old capacity is copied, which fits because the new one is no smaller. A failure
  // before this point leaves the buffer as it was.
  if (buffer->data != nullptr) std::memcpy(data, buffer->data, buffer->capacity);
  std::free(buffer->data);
  buffer->data = data;
  buffer->capacity = static_cast<uint32_t>(capacity);
  return true;
}

// ---- global allocation operators ----
// A zero-byte request still gets a unique block, and failure throws as the language
// requires instead of handing null to a constructor.

namespace {
void* OperatorNew(std::size_t size) {
  void* p = MemoryManager::Alloc(size ? size : 1, nullptr, 0, true);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* OperatorNewAligned(std::size_t size, std::align_val_t align) {
  void* p = Manager().AllocAligned(size ? size : 1, static_cast<uint64_t>(align), true);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return OperatorNew(size); }
void* operator new[](std::size_t size) { return OperatorNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // Null is passed on instead of thrown, as the nothrow form requires.
  return MemoryManager::Alloc(size ? size : 1, nullptr, 0, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return MemoryManager::Alloc(size ? size : 1, nullptr, 0, true);
}
void* operator new(std::size_t size, std::align_val_t align) { return OperatorNewAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return OperatorNewAligned(size, align); }
// Each form of delete ends in the same Free, which finds pool slots by address and other blocks by
// the words below them, so the size and alignment are not needed.
void operator delete(void* p) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::size_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::size_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
