// The six index pools, "DsMutex", nested destruction of marked structures, the engine
// entry points that create and fill structures, and the shutdown sweep.
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Host/System/Host_Barrier.h"
#include "Platform/Mutex.h"

// Turns small integer indices into heap-allocated maps, lists, stacks, queues, grids and
// priorities, with one pool for each kind. Creation puts the new object in the first empty slot of
// its pool, and destruction empties the slot before deleting the object, so an index may later
// name a different structure. Much of the map and list work runs under one lock, which a thread
// may take again while holding it because the entry points call one another. An element's kind can
// carry a mark saying that its number is the index of a map or list, and DS_DestroyMarked follows
// that mark to destroy the nested structure.
DsPool<CDS_Map> g_DsMaps;
DsPool<CDS_List> g_DsLists;
DsPool<CDS_Stack> g_DsStacks;
DsPool<CDS_Queue> g_DsQueues;
DsPool<CDS_Grid> g_DsGrids;
DsPool<CDS_Priority> g_DsPriorities;
int32_t g_AsyncLoadMap = -1;

std::atomic<DsLock*> g_DsMutex{nullptr};

// Builds the lock on the first call; the local static makes concurrent first callers wait for a
// single construction. The release store publishes the pointer after the object is complete, so an
// acquire load that sees it also sees a finished lock. The lock is not deleted, so it outlasts
// static destruction.
DsLock& DsMutex_Make() {
  static DsLock* m = [] {
    auto* lock = new DsLock();
    g_DsMutex.store(lock, std::memory_order_release);
    return lock;
  }();
  return *m;
}

// ---- the lock -----------------------------------------------------------------------------
DsLock::DsLock() { Host_ProcessBarrierReady(); }

// The main thread becomes the owner only when the process barrier is available, since the
// handshake in LockOther depends on it. Otherwise the role is kOther and the mutex alone gives
// exclusion.
int8_t DsLock::DecideRole() {
  t_role = Host_IsMainThread() && Host_ProcessBarrierReady() ? kOwner : kOther;
  return t_role;
}

// The owner must clear m_ownerInside before blocking on the mutex. The thread holding the mutex
// may be spinning in LockOther until that flag drops, and the reverse order would leave both
// waiting forever.
void DsLock::OwnerQueue() {
  m_ownerInside.store(0, std::memory_order_release);  // lets the waiting thread in
  m_mutex.lock();
  m_ownerQueued = true;
}

void DsLock::OwnerRelease() {
  m_ownerQueued = false;
  m_mutex.unlock();
}

void DsLock::LockOther() {
  m_mutex.lock();
  // The depth is guarded by the mutex just taken. A nested call returns here because the outermost
  // one has already done the handshake.
  if (m_otherDepth++ > 0 || !Host_ProcessBarrierReady()) return;
  // The flag is raised first, then the barrier makes it visible to the owner's thread, and only
  // then is m_ownerInside tested. Testing earlier could miss an owner that entered without seeing
  // the flag.
  m_otherWaiting.store(true, std::memory_order_seq_cst);
  Host_ProcessBarrier();
  while (m_ownerInside.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void DsLock::UnlockOther() {
  // The flag drops on the outermost unlock, while the mutex is still held. Clearing it after the
  // unlock could wipe out the flag of the next thread to get in.
  if (--m_otherDepth == 0 && Host_ProcessBarrierReady()) m_otherWaiting.store(false, std::memory_order_release);
  m_mutex.unlock();
}
void DsMutex_Lock() { DsMutex().Lock(); }
void DsMutex_Unlock() { DsMutex().Unlock(); }

namespace {

// Structures being cleared or destroyed right now (under "DsMutex").
std::vector<const void*>& InHand() {
  static std::vector<const void*>* v = new std::vector<const void*>();
  return *v;
}
bool IsInHand(const void* p) {
  auto& v = InHand();
  return std::find(v.begin(), v.end(), p) != v.end();
}

// Process-wide destroy stamps of maps and lists.
uint32_t s_stampCounter = 1;
uint32_t s_mapStamp = 1;
uint32_t s_listStamp = 1;

// Returns the lowest empty index, growing the array by 16 when there is none. With 16 full slots
// the capacity becomes 32, slots 16 to 31 are set to null and 16 is returned. The slot is not
// marked as taken: until the caller stores a pointer in it, another call returns the same index,
// so reserving and filling belong under one hold of the lock.
template <class T>
int32_t ReserveSlot(DsPool<T>& pool) {
  for (int32_t i = 0; i < pool.count; ++i)
    if (pool.slots[i] == nullptr) return i;
  if (pool.count >= pool.capacity) {
    MemoryManager::ReAllocPtr(reinterpret_cast<void**>(&pool.slots), uint64_t(pool.count + 16) * sizeof(T*), __FILE__,
                              __LINE__);
    for (int32_t i = pool.count; i < pool.count + 16; ++i) pool.slots[i] = nullptr;
    pool.capacity = pool.count + 16;
  }
  return pool.count++;
}

template <class T>
int32_t Place(DsPool<T>& pool, T* structure) {
  int32_t i = ReserveSlot(pool);
  pool.slots[i] = structure;
  return i;
}

// Returns the number of live structures, while count receives the number of slots handed out so
// far, empty ones included. For slots A, null, B, null it returns 2, with highest 2 and count 4.
// An empty pool gives highest -1, and either pointer may be null.
template <class T>
int32_t CountInUse(const DsPool<T>& pool, int32_t* highest, int32_t* count) {
  int32_t n = 0, last = -1;
  for (int32_t i = 0; i < pool.count; ++i)
    if (pool.slots[i]) {
      ++n;
      last = i;
    }
  if (highest) *highest = last;
  if (count) *count = pool.count;
  return n;
}

// Empties the slot before the structure goes, so that nothing finds it half destroyed.
template <class T>
void DestroyAt(DsPool<T>& pool, int32_t index) {
  T* s = pool.Get(index);
  if (s == nullptr) return;
  pool.slots[index] = nullptr;
  // Registers the structure until its destructor has finished, so that a nested DS_DestroyMarked
  // can recognise it.
  DsInHand inHand(s);
  delete s;
}

}  // namespace

DsInHand::DsInHand(const void* structure) { InHand().push_back(structure); }
// Removes the last entry without comparing it, so these guards must end in the reverse order of
// their creation.
DsInHand::~DsInHand() {
  auto& v = InHand();
  if (!v.empty()) v.pop_back();
}

// Destroys the map or list that a marked element names; an unmarked value does nothing. The marks
// are stripped from a copy first, so the conversion to an index sees an ordinary kind.
void DS_DestroyMarked(const RValue* value) {
  std::lock_guard<DsLock> lock(DsMutex());
  RValue plain = *value;
  plain.kind &= MASK_KIND_RVALUE;
  int32_t index = RValue_ToInt32(&plain);
  if (value->kind & DS_MARK_MAP) {
    CDS_Map* m = g_DsMaps.Get(index);
    // Skips an empty slot, a structure already being cleared or destroyed, as happens when
    // containers hold each other, and one whose stamp has reached the latest for its kind.
    if (m == nullptr || IsInHand(m) || m->m_destroyStamp >= s_mapStamp) return;
    // Maps and lists draw from one counter: starting at 1, the first map destroyed gets stamp 2,
    // and a list after it gets 3.
    s_mapStamp = m->m_destroyStamp = ++s_stampCounter;
    DestroyAt(g_DsMaps, index);
  } else if (value->kind & DS_MARK_LIST) {
    CDS_List* l = g_DsLists.Get(index);
    if (l == nullptr || IsInHand(l) || l->m_destroyStamp >= s_listStamp) return;
    s_listStamp = l->m_destroyStamp = ++s_stampCounter;
    DestroyAt(g_DsLists, index);
  }
}

int32_t DsMap_ReserveSlot() {
  std::lock_guard<DsLock> lock(DsMutex());
  return ReserveSlot(g_DsMaps);
}
int32_t DsList_ReserveSlot() { return ReserveSlot(g_DsLists); }

int32_t DsMap_Create(int32_t bucketCount) {
  std::lock_guard<DsLock> lock(DsMutex());
  return Place(g_DsMaps, bucketCount == 256 ? new CDS_Map() : new CDS_Map(bucketCount));
}
int32_t DsList_Create() {
  std::lock_guard<DsLock> lock(DsMutex());
  return Place(g_DsLists, new CDS_List());
}
int32_t DsStack_Create() { return Place(g_DsStacks, new CDS_Stack()); }
int32_t DsQueue_Create() { return Place(g_DsQueues, new CDS_Queue()); }
int32_t DsPriority_Create() { return Place(g_DsPriorities, new CDS_Priority()); }
int32_t DsGrid_Create(int32_t width, int32_t height) {
  // Two negative sizes would multiply to a positive count, so a size that is not positive counts
  // as 0 slots. The product is taken in 64 bits because 70000 by 70000 does not fit in 32.
  int64_t n = width > 0 && height > 0 ? int64_t(width) * height : 0;
  if (!DS_CheckSlots(n)) return -1;
  return Place(g_DsGrids, new CDS_Grid(width, height));
}

void DsMap_DestroySlot(int32_t index) {
  std::lock_guard<DsLock> lock(DsMutex());
  DestroyAt(g_DsMaps, index);
}
void DsList_DestroySlot(int32_t index) {
  std::lock_guard<DsLock> lock(DsMutex());
  DestroyAt(g_DsLists, index);
}

// Structures already removed by a nested destroy have left empty slots, which DestroyAt passes
// over. The pool arrays and their counts stay, so the next structure created gets index 0 again.
void DS_FreeAll() {
  std::lock_guard<DsLock> lock(DsMutex());
  for (int32_t i = 0; i < g_DsMaps.count; ++i) DestroyAt(g_DsMaps, i);
  for (int32_t i = 0; i < g_DsLists.count; ++i) DestroyAt(g_DsLists, i);
  for (int32_t i = 0; i < g_DsStacks.count; ++i) DestroyAt(g_DsStacks, i);
  for (int32_t i = 0; i < g_DsQueues.count; ++i) DestroyAt(g_DsQueues, i);
  for (int32_t i = 0; i < g_DsGrids.count; ++i) DestroyAt(g_DsGrids, i);
  for (int32_t i = 0; i < g_DsPriorities.count; ++i) DestroyAt(g_DsPriorities, i);
  g_AsyncLoadMap = -1;
}

// ---- entry points -----------------------------------------------------------------------
int32_t DsMap_CreateFromPairs(int n, const DsMapPair* pairs) {
  std::lock_guard<DsLock> lock(DsMutex());
  auto* map = new CDS_Map();
  for (int i = 0; i < n; ++i)
    if (pairs[i].key) map->AddKeyValue(pairs[i].key, pairs[i].number, pairs[i].text);
  // This takes the lock a second time on the same thread. The outer hold keeps another thread from
  // being given the same empty slot before the next line fills it.
  int32_t index = DsMap_ReserveSlot();
  g_DsMaps.slots[index] = map;
  return index;
}

// The lock covers the lookup alone. A caller that needs the map to stay alive while using it must
// hold DsMutex itself.
CDS_Map* DsMap_Get(int32_t index) {
  std::lock_guard<DsLock> lock(DsMutex());
  return g_DsMaps.Get(index);
}

namespace {
// Shared body of the typed add functions: make fills the value while the lock is held. A missing
// map or null key returns false without raising an error, unlike DsMap_AddValue, which raises one
// for a missing map.
template <class MakeValue>
bool AddTo(int32_t index, const char* key, MakeValue&& make) {
  std::lock_guard<DsLock> lock(DsMutex());
  CDS_Map* map = g_DsMaps.Get(index);
  if (map == nullptr || key == nullptr) return false;
  RValueScoped k, v;
  RValue_InitString(k.get(), key);
  make(v.get());
  return map->Add(k.get(), v.get());
}
}  // namespace

bool DsMap_AddBool(int32_t index, const char* key, bool value) {
  return AddTo(index, key, [&](RValue* v) { RValue_SetBool(v, value); });
}
bool DsMap_AddReal(int32_t index, const char* key, double value) {
  return AddTo(index, key, [&](RValue* v) { RValue_SetReal(v, value); });
}
bool DsMap_AddStringLocked(int32_t index, const char* key, const char* value) {
  return AddTo(index, key, [&](RValue* v) { RValue_SetString(v, value); });
}
// Despite the suffix, the caller need not hold the lock, because AddTo takes it.
bool DsMap_AddRealLocked(int32_t index, const char* key, double value) { return DsMap_AddReal(index, key, value); }
bool DsMap_AddInt64Locked(int32_t index, const char* key, int64_t value) {
  return AddTo(index, key, [&](RValue* v) { RValue_SetInt64(v, value); });
}
void DsMap_Destroy(int32_t index) { DsMap_DestroySlot(index); }

bool DsMap_AddListLocked(int32_t index, const char* key, int32_t list) {
  std::lock_guard<DsLock> lock(DsMutex());
  CDS_Map* map = g_DsMaps.Get(index);
  if (map == nullptr) {
    Error_Raise("Data structure with index does not exist.");
    return false;
  }
  if (g_DsLists.Get(list) == nullptr) {
    Error_Raise("Invalid list index for value");
    return false;
  }
  // The outer lock keeps both indices valid between the checks above and this insertion.
  return AddTo(index, key, [&](RValue* v) {
    RValue_SetReal(v, list);
    // The list is stored as a real holding its index; the mark in the kind is what lets
    // DS_DestroyMarked treat it as a list.
    v->kind = VALUE_REAL | DS_MARK_LIST;
  });
}

void DsMap_ClearLocked(int32_t index) {
  std::lock_guard<DsLock> lock(DsMutex());
  if (CDS_Map* map = g_DsMaps.Get(index))
    map->Clear();
  else
    Error_Raise("Data structure with index does not exist.");
}

bool DsMap_AddValue(int32_t index, const RValue* key, const RValue* value) {
  std::lock_guard<DsLock> lock(DsMutex());
  CDS_Map* map = g_DsMaps.Get(index);
  if (map == nullptr) {
    Error_Raise("Data structure with index %d, does not exist", index);
    return false;
  }
  return map->Add(key, value);
}

CDS_List* DsList_Get(int32_t index) {
  CDS_List* l = g_DsLists.Get(index);
  if (l == nullptr) Error_Raise("Data structure with index does not exist.");
  return l;
}

void DsList_AddInt64(int32_t index, int64_t value) {
  if (CDS_List* l = DsList_Get(index)) {
    RValueScoped v;
    RValue_SetInt64(v.get(), value);
    l->Add(v.get());
  }
}

// The map index is stored without a lookup. DS_DestroyMarked does nothing if its slot is empty
// when the element goes.
void DsList_AddMap(int32_t index, int32_t map) {
  std::lock_guard<DsLock> lock(DsMutex());
  if (CDS_List* l = DsList_Get(index)) {
    RValueScoped v;
    RValue_SetReal(v.get(), map);
    l->Add(v.get());
    if (l->m_count > 0) l->m_elements[l->m_count - 1].kind |= DS_MARK_MAP;
  }
}

void DsList_ClearLocked(int32_t index) {
  std::lock_guard<DsLock> lock(DsMutex());
  if (CDS_List* l = DsList_Get(index)) l->Clear();
}

int32_t DsMap_CountInUse(int32_t* h, int32_t* c) { return CountInUse(g_DsMaps, h, c); }
int32_t DsList_CountInUse(int32_t* h, int32_t* c) { return CountInUse(g_DsLists, h, c); }
int32_t DsStack_CountInUse(int32_t* h, int32_t* c) { return CountInUse(g_DsStacks, h, c); }
int32_t DsQueue_CountInUse(int32_t* h, int32_t* c) { return CountInUse(g_DsQueues, h, c); }
int32_t DsGrid_CountInUse(int32_t* h, int32_t* c) { return CountInUse(g_DsGrids, h, c); }
int32_t DsPriority_CountInUse(int32_t* h, int32_t* c) { return CountInUse(g_DsPriorities, h, c); }
