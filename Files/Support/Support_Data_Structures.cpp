// Lists, stacks, queues and priority queues, with what all six kinds share: the
// precision, storage growth, value stores under the collector proxy, and the sort.
#include "Files/Support/Support_Data_Structures.h"

#include <algorithm>
#include <type_traits>
#include <cmath>
#include <mutex>
#include <cstring>

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Random.h"

// DS_Compare reads this on each call, so a new precision takes effect at once for finds, sorts and
// priority searches over values already stored.
double g_DsPrecision = 0.00000001;
bool g_DsCheckedMode = true;

// A negative precision counts by its size: -0.01 is kept as 0.01.
void DS_SetPrecision(double precision) { g_DsPrecision = std::fabs(precision); }

// With 16-byte values the limit is 2^32 / 16 = 268435456 slots, which also keeps accepted sizes
// within the int32_t capacity fields. After the error is raised callers still get false and must
// back out before touching their storage.
bool DS_CheckSlots(int64_t slots) {
  if (slots >= 0 && slots <= kDsMaxSlots) return true;
  Error_Raise("%s: size too large", g_CurrentBuiltinName ? g_CurrentBuiltinName : "ds");
  return false;
}

// ---- proxy ------------------------------------------------------------------------------
DS_GCProxy::DS_GCProxy(int32_t dsKind, void* structure) : m_dsKind(dsKind), m_structure(structure) {
  // As a root object the proxy keeps the structure's values alive with no other reference to them,
  // until DS_ReleaseProxy takes it off again.
  GC_AddRootObject(this);
}

namespace {
void MarkRange(const RValue* v, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; ++i) GC_MarkValue(&v[i]);
}
}  // namespace

// Marks what the structure holds at the moment of the collection, reading its fields afresh, so
// reallocations and count changes need no word to the proxy.
void DS_GCProxy::MarkReferences() {
  switch (m_dsKind) {
    case DS_KIND_MAP:
      static_cast<CDS_Map*>(m_structure)->ForEach([](SDsMapEntry* e) {
        GC_MarkValue(&e->key);
        GC_MarkValue(&e->value);
      });
      break;
    case DS_KIND_LIST: {
      auto* l = static_cast<CDS_List*>(m_structure);
      MarkRange(l->m_elements, 0, l->m_count);
      break;
    }
    case DS_KIND_STACK: {
      auto* s = static_cast<CDS_Stack*>(m_structure);
      MarkRange(s->m_elements, 0, s->m_count);
      break;
    }
    case DS_KIND_QUEUE: {
      auto* q = static_cast<CDS_Queue*>(m_structure);
      // Starts at the head: the slots before it were handed out by Dequeue and hold nothing.
      MarkRange(q->m_elements, q->m_head, q->m_count);
      break;
    }
    case DS_KIND_GRID: {
      auto* g = static_cast<CDS_Grid*>(m_structure);
      // Widened before multiplying, so that a large grid's cell count does not overflow 32 bits.
      MarkRange(g->m_cells, 0, int64_t(g->m_width) * g->m_height);
      break;
    }
    case DS_KIND_PRIORITY: {
      auto* p = static_cast<CDS_Priority*>(m_structure);
      MarkRange(p->m_values, 0, p->m_count);
      MarkRange(p->m_priorities, 0, p->m_count);
      break;
    }
    // A released proxy has kind -1 and lands here, so m_structure, which may be gone by then, is
    // not followed.
    default:
      break;
  }
}

namespace {
// The mask drops the mark bits before the kinds are compared. Texts hold a reference too but are
// not in this list, so a structure of numbers and texts gets no proxy.
bool NeedsProxy(const RValue* v) {
  uint32_t k = v->kind & MASK_KIND_RVALUE;
  return k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR;
}
}  // namespace

// Creates the proxy at the first value that needs one and keeps it for later values. It has to run
// before the store, which pushes that proxy as its temporary root.
void DS_ProxyFor(DS_GCProxy** proxy, int32_t kind, void* structure, const RValue* value) {
  if (*proxy == nullptr && value != nullptr && NeedsProxy(value)) *proxy = new DS_GCProxy(kind, structure);
}

void DS_ReleaseProxy(DS_GCProxy** proxy) {
  if (*proxy == nullptr) return;
  (*proxy)->m_dsKind = -1;
  // Takes the proxy out of the roots without deleting the object here; the structure just forgets
  // its pointer and may get a new proxy later.
  GC_RemoveRootObject(*proxy);
  *proxy = nullptr;
}

// Copies v into slot (releasing what it held) with the proxy as the temporary root, so a
// collection in between cannot take the structure's values.
void DS_StoreValue(DS_GCProxy* proxy, RValue* slot, const RValue* v) {
  // The push here and the pop at the end must stay paired; an early return between them would
  // leave the root stack one too deep.
  GC_PushRoot(proxy);
  RValue copy;
  RValue_CopyTo(&copy, v);
  // The new value is copied and in its slot before the old one is released. Releasing first could
  // destroy v when v lives in the slot or is held through the old value.
  RValue old = *slot;
  *slot = copy;
  RValue_FreeAny(&old);
  GC_PopRoots(1);
}

namespace {

void Store(DS_GCProxy* proxy, RValue* slot, const RValue* v) { DS_StoreValue(proxy, slot, v); }

// For a slot that holds nothing to release: whatever bits are there are overwritten, not freed.
// Use Store for a slot with a live value, or its reference is lost.
void StoreNew(DS_GCProxy* proxy, RValue* slot, const RValue* v) {
  // Only a reference copy can allocate (and so collect) while the value is in no slot yet.
  if (!RValue_IsRefKind(v->kind)) {
    RValue_CopyTo(slot, v);
    return;
  }
  GC_PushRoot(proxy);
  RValue_CopyTo(slot, v);
  GC_PopRoots(1);
}

constexpr int64_t kDoublingFrom = 1024;  // slots; shorter lists keep blocks of their capacity

// Reallocates to n slots; the slots from the old capacity up to n read as real 0. False
// (nothing changed) past the limit.
bool Grow(RValue** elements, int32_t* capacity, int64_t n) {
  if (!DS_CheckSlots(n)) return false;
  auto* p = static_cast<RValue*>(MemoryManager::ReAlloc(*elements, uint64_t(n) * sizeof(RValue), __FILE__, __LINE__));
  if (p == nullptr && n > 0) return false;
  // All-zero bytes are a real 0, so the new slots can be read, released or copied like written
  // ones. A cleared queue passes capacity 0, which wipes its whole kept block.
  if (n > *capacity) std::memset(static_cast<void*>(p + *capacity), 0, size_t(n - *capacity) * sizeof(RValue));
  *elements = p;
  *capacity = static_cast<int32_t>(n);
  return true;
}

// Leaves the slots undefined. A range whose start is at or past its end does nothing, which the
// copy functions rely on: from 32 to 10 releases no slot.
void ReleaseRange(RValue* v, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) {
    RValue_FreeAny(&v[i]);
    v[i].v64 = 0;
    v[i].flags = 0;
    v[i].kind = VALUE_UNDEFINED;
  }
}

// Bottom-up merge sort: stays inside the array whatever the comparison answers.
template <class Less>
void MergeSort(RValue* v, int32_t n, Less less) {
  // Values are moved as plain records, so no reference is taken or released during the sort.
  if (n < 2) return;
  auto* tmp = static_cast<RValue*>(MemoryManager::Alloc(uint64_t(n) * sizeof(RValue), __FILE__, __LINE__, false));
  // Without the scratch array the order simply stays as it was.
  if (tmp == nullptr) return;
  RValue* src = v;
  RValue* dst = tmp;
  // Each pass merges neighbouring sorted runs of this width from src into dst. For n = 5 the
  // widths are 1, 2 and 4. The right run's value goes first only when it is strictly less, so
  // equal values keep their order.
  for (int64_t width = 1; width < n; width *= 2) {
    for (int64_t lo = 0; lo < n; lo += 2 * width) {
      // Both ends are cut to n. With n = 5, width 2 and lo = 4 the run is 4 to 5 with an empty
      // right half, and is copied as it stands.
      int64_t mid = std::min<int64_t>(lo + width, n), hi = std::min<int64_t>(lo + 2 * width, n);
      int64_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) dst[k++] = less(src[j], src[i]) ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < hi) dst[k++] = src[j++];
    }
    std::swap(src, dst);
  }
  // After an odd number of passes the result lies in the scratch array: three passes for n = 5
  // need this copy, two for n = 3 do not.
  if (src != v) std::memcpy(static_cast<void*>(v), src, size_t(n) * sizeof(RValue));
  MemoryManager::Free(tmp);
}

// Copy of a list or stack: the source's count, every slot up to its capacity.
template <class T>
void CopySlots(T* self, T* source, int32_t kind) {
  if (source == self) return;
  if (source == nullptr) {
    self->Clear();
    return;
  }
  // Store does not create a proxy, so the copy gets its own before the first value that may need
  // one arrives.
  if (!self->m_proxy && source->m_proxy) self->m_proxy = new DS_GCProxy(kind, self);
  if constexpr (std::is_same_v<T, CDS_List>) {
    if (source->m_capacity > self->m_capacity && !self->GrowTo(source->m_capacity)) return;
    // A list's slots past m_written are raw memory. The source's are cleared because they are
    // about to be read, and the copy's because Store releases what a slot held.
    source->ClearTo(source->m_capacity);
    self->ClearTo(source->m_capacity);
  } else if (source->m_capacity > self->m_capacity && !Grow(&self->m_elements, &self->m_capacity, source->m_capacity)) {
    return;
  }
  // Releases the values beyond the source's capacity, which the loop below does not reach. The
  // ones under it are released by Store as they are replaced.
  ReleaseRange(self->m_elements, source->m_capacity, self->m_count);
  self->m_count = source->m_count;
  for (int32_t i = 0; i < source->m_capacity; ++i) Store(self->m_proxy, &self->m_elements[i], &source->m_elements[i]);
}

}  // namespace

// Sorts row numbers (grids) with the same bounded merge.
void DS_SortIndices(int32_t* rows, int32_t n, const RValue* cells, int32_t stride, int32_t column, int direction);
// Reorders the row numbers and leaves the cells alone. Direction 1 sorts up and -1 down, by
// flipping the sign of the comparison; ties keep their order either way.
void DS_SortIndices(int32_t* rows, int32_t n, const RValue* cells, int32_t stride, int32_t column, int direction) {
  if (n < 2) return;
  auto* tmp = static_cast<int32_t*>(MemoryManager::Alloc(uint64_t(n) * sizeof(int32_t), __FILE__, __LINE__, false));
  if (tmp == nullptr) return;
  // With stride 3 and column 1, row 2 is judged by cell 2 * 3 + 1 = 7.
  auto key = [&](int32_t row) { return &cells[int64_t(row) * stride + column]; };
  int32_t* src = rows;
  int32_t* dst = tmp;
  for (int64_t width = 1; width < n; width *= 2) {
    for (int64_t lo = 0; lo < n; lo += 2 * width) {
      int64_t mid = std::min<int64_t>(lo + width, n), hi = std::min<int64_t>(lo + 2 * width, n);
      int64_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        dst[k++] = DS_Compare(key(src[j]), key(src[i])) * direction < 0 ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < hi) dst[k++] = src[j++];
    }
    std::swap(src, dst);
  }
  if (src != rows) std::memcpy(rows, src, size_t(n) * sizeof(int32_t));
  MemoryManager::Free(tmp);
}

// ---- list -------------------------------------------------------------------------------
CDS_List::~CDS_List() {
  // The slots are not rewritten since the block is freed right after.
  ReleaseValues(false);
  MemoryManager::Free(m_elements);
  m_elements = nullptr;
  m_capacity = m_storage = m_written = 0;
  DS_ReleaseProxy(&m_proxy);
}

// Storage for n slots (the capacity becomes n). A block that holds them is kept; otherwise
// the block grows, doubling for long lists, through the C heap (in place or by moving its
// pages where it can). Nothing is cleared: the slots past m_written stand for real 0 until
// ClearTo reaches them.
bool CDS_List::GrowTo(int64_t n) {
  if (!DS_CheckSlots(n)) return false;
  if (m_elements && n <= m_storage) {
    m_capacity = static_cast<int32_t>(n);
    return true;
  }
  int64_t slots = n;
  // A full list of 1024 asks for 1152 slots and gets a block of 2048. Its next request, 1296, fits
  // that block and just raises the capacity.
  if (n >= kDoublingFrom) slots = std::max<int64_t>(n, std::min<int64_t>(int64_t(m_capacity) * 2, kDsMaxSlots));
  auto* p = static_cast<RValue*>(MemoryManager::ReAllocUncleared(m_elements, uint64_t(slots) * sizeof(RValue), __FILE__, __LINE__));
  if (p == nullptr) return false;
  m_elements = p;
  m_capacity = static_cast<int32_t>(n);
  m_storage = static_cast<int32_t>(slots);
  return true;
}

// Keeps m_written as the line between written and raw slots. It must run before anything reads or
// releases slots past that line.
void CDS_List::ClearTo(int32_t end) {
  if (end <= m_written) return;
  std::memset(static_cast<void*>(m_elements + m_written), 0, size_t(end - m_written) * sizeof(RValue));
  m_written = end;
}

void CDS_List::AddAny(const RValue* v) {
  if (m_count >= m_capacity) {
    // Grows by an eighth, at least 16: capacity 64 gives 16 more, 800 gives 100.
    int64_t inc = std::max<int64_t>(m_capacity >> 3, 16);
    if (!GrowTo(int64_t(m_count) + inc)) return;
  }
  DS_ProxyFor(&m_proxy, DS_KIND_LIST, this, v);
  StoreNew(m_proxy, &m_elements[m_count], v);  // slots from the count on hold no references
  ++m_count;
  if (m_count > m_written) m_written = m_count;
}

// An index equal to the count appends; one outside 0 to the count is ignored.
void CDS_List::Insert(int32_t index, const RValue* v) {
  if (index < 0 || index > m_count) return;
  if (m_count >= m_capacity && !GrowTo(int64_t(m_count) + 16)) return;
  DS_ProxyFor(&m_proxy, DS_KIND_LIST, this, v);
  std::memmove(static_cast<void*>(&m_elements[index + 1]), &m_elements[index], size_t(m_count - index) * sizeof(RValue));
  // The gap still has the bits of the value just moved up, which now belongs to the next slot.
  // StoreNew overwrites them without a release; Store would free that value.
  StoreNew(m_proxy, &m_elements[index], v);
  ++m_count;
  if (m_count > m_written) m_written = m_count;
}

// Setting past the end lengthens the list: index 5 in a new list of 2 makes the count 6, with
// slots 2 to 4 reading real 0. The returned pointer lasts until the storage next moves.
RValue* CDS_List::Set(int32_t index, const RValue* v, RValue* previous) {
  if (index < 0) {
    Error_Raise("DS_LIST index is negative (%d)\n", index);
    return nullptr;
  }
  // The count is raised only once the storage for it exists.
  int64_t count = std::max<int64_t>(m_count, int64_t(index) + 1);
  if (count >= m_capacity && !GrowTo(count + 16)) return nullptr;
  ClearTo(static_cast<int32_t>(count));
  m_count = static_cast<int32_t>(count);
  // Must come before the store, which releases the old value. For a slot just added, previous
  // becomes real 0.
  if (previous) {
    RValue_FreeAny(previous);
    RValue_CopyTo(previous, &m_elements[index]);
  }
  DS_ProxyFor(&m_proxy, DS_KIND_LIST, this, v);
  Store(m_proxy, &m_elements[index], v);
  return &m_elements[index];
}

void CDS_List::Replace(int32_t index, const RValue* v) {
  if (index < 0 || index >= m_count) return;
  DS_ProxyFor(&m_proxy, DS_KIND_LIST, this, v);
  Store(m_proxy, &m_elements[index], v);
}

void CDS_List::Delete(int32_t index) {
  if (index < 0 || index >= m_count) return;
  RValue_FreeAny(&m_elements[index]);
  std::memmove(static_cast<void*>(&m_elements[index]), &m_elements[index + 1], size_t(m_count - index - 1) * sizeof(RValue));
  // The last slot still has the bits of the value moved down, so it is blanked to keep that value
  // from having two owners.
  m_elements[m_count - 1].v64 = 0;
  m_elements[m_count - 1].kind = 0;
  --m_count;
}

// Walks from the front and gives the first element equal within g_DsPrecision, or -1.
int32_t CDS_List::FindIndex(const RValue* v) {
  for (int32_t i = 0; i < m_count; ++i)
    if (DS_Compare(&m_elements[i], v) == 0) return i;
  return -1;
}

void CDS_List::Clear() { ReleaseValues(true); }

void CDS_List::ReleaseValues(bool rewrite) {
  // Held for the whole walk. A nested list released from here takes the lock again on the same
  // thread, so it has to allow that.
  std::lock_guard<DsLock> lock(DsMutex());
  DsInHand inHand(this);
  // Nested destruction may reach back here through a cycle: count goes to 0 first so that
  // nothing walks these elements twice.
  int32_t n = m_count;
  m_count = 0;
  for (int32_t i = 0; i < n; ++i) {
    RValue* e = &m_elements[i];
    // Must come before the mask below: the mark is what tells that the number names an owned map
    // or list.
    if (e->kind & DS_MARKS) DS_DestroyMarked(e);
    if (!rewrite) {
      RValue v = *e;  // the block goes next: only what the value holds is released
      v.kind &= 0x0000FFFFu;
      RValue_FreeAny(&v);
      continue;
    }
    // Strips the marks so that the release sees the plain kind: 0x80000000 becomes 0, a real.
    e->kind &= 0x0000FFFFu;
    RValue_FreeAny(e);
    e->v64 = 0;
    e->flags = 0;
    // The block, capacity and m_written stay. After clearing a list of 4, setting index 3
    // therefore shows slots 0 to 2 as undefined, not real 0.
    e->kind = VALUE_UNDEFINED;
  }
  DS_ReleaseProxy(&m_proxy);
}

void CDS_List::Copy(CDS_List* source) { CopySlots(this, source, DS_KIND_LIST); }

void CDS_List::Sort(bool ascending) {
  int factor = ascending ? 1 : -1;
  MergeSort(m_elements, m_count,
            [factor](const RValue& a, const RValue& b) { return DS_Compare(&a, &b) * factor < 0; });
}

void CDS_List::Shuffle() {
  if (m_count <= 0) return;
  // Eight random swaps per element, so 5 elements take 40; a swap may pick the same slot twice.
  // The counter is 64-bit because eight times the count can pass the int32_t range.
  for (int64_t k = 0; k < int64_t(m_count) * 8; ++k) {
    int32_t i = static_cast<int32_t>(Random_Int(m_count));
    int32_t j = static_cast<int32_t>(Random_Int(m_count));
    std::swap(m_elements[i], m_elements[j]);
  }
}

// ---- stack ------------------------------------------------------------------------------
CDS_Stack::~CDS_Stack() {
  Clear();
  DS_ReleaseProxy(&m_proxy);
}

void CDS_Stack::Push(const RValue* v) {
  // Grow clears the new slots, so a later Copy can read all the way up to the capacity.
  if (m_count >= m_capacity && !Grow(&m_elements, &m_capacity, int64_t(m_count) + 16)) return;
  DS_ProxyFor(&m_proxy, DS_KIND_STACK, this, v);
  StoreNew(m_proxy, &m_elements[m_count], v);
  ++m_count;
}

bool CDS_Stack::Pop(RValue* out) {
  if (m_count == 0) return false;
  --m_count;
  // out must be a valid value on entry, since what it held is released here.
  RValue_FreeAny(out);
  *out = m_elements[m_count];
  // The value moved to out with its reference, so the slot is blanked to keep it from being
  // released twice.
  m_elements[m_count].v64 = 0;
  m_elements[m_count].flags = 0;
  m_elements[m_count].kind = VALUE_UNDEFINED;
  return true;
}

// Gives the block back as well, so the next Push allocates afresh.
void CDS_Stack::Clear() {
  ReleaseRange(m_elements, 0, m_count);
  MemoryManager::Free(m_elements);
  m_elements = nullptr;
  m_count = m_capacity = 0;
  DS_ReleaseProxy(&m_proxy);
}

void CDS_Stack::Copy(CDS_Stack* source) { CopySlots(this, source, DS_KIND_STACK); }

// ---- queue ------------------------------------------------------------------------------
CDS_Queue::~CDS_Queue() {
  Clear();
  MemoryManager::Free(m_elements);
  m_elements = nullptr;
  DS_ReleaseProxy(&m_proxy);
}

// m_count is the end position, not the number waiting. Values go in there even when slots before
// the head are free; those come back when Dequeue moves the rest down.
void CDS_Queue::Enqueue(const RValue* v) {
  if (m_count >= m_capacity && !Grow(&m_elements, &m_capacity, int64_t(m_count) + 16)) return;
  DS_ProxyFor(&m_proxy, DS_KIND_QUEUE, this, v);
  StoreNew(m_proxy, &m_elements[m_count], v);
  ++m_count;
}

bool CDS_Queue::Dequeue(RValue* out) {
  if (m_head == m_count) return false;
  RValue_FreeAny(out);
  *out = m_elements[m_head];
  m_elements[m_head].v64 = 0;
  m_elements[m_head].flags = 0;
  m_elements[m_head].kind = VALUE_UNDEFINED;
  ++m_head;
  // Moves the rest to the front once more than 16 slots, and more than half, are used up. With an
  // end of 40 this happens at head 21: the 19 left move to slot 0 and the end becomes 19.
  if (m_head > 16 && m_head > m_count / 2) {
    int32_t n = m_count - m_head;
    std::memmove(static_cast<void*>(m_elements), &m_elements[m_head], size_t(n) * sizeof(RValue));
    // Wipes the stale copies left behind by the move. Clear releases slots up to the capacity and
    // would otherwise free those values a second time.
    std::memset(static_cast<void*>(&m_elements[n]), 0, size_t(m_count - n) * sizeof(RValue));
    m_count = n;
    m_head = 0;
  }
  return true;
}

void CDS_Queue::Clear() {
  ReleaseRange(m_elements, 0, m_capacity);
  // Capacity 0 over the kept block makes the next Enqueue go through Grow, which resizes the block
  // and zeroes its slots.
  m_count = m_head = m_capacity = 0;
  DS_ReleaseProxy(&m_proxy);
}

void CDS_Queue::Copy(CDS_Queue* source) {
  if (source == this) return;
  if (source == nullptr) {
    Clear();
    return;
  }
  if (!m_proxy && source->m_proxy) m_proxy = new DS_GCProxy(DS_KIND_QUEUE, this);
  // Clear leaves the capacity at 0 over a live block: take the block's slots back first.
  if (source->m_capacity > m_capacity && !Grow(&m_elements, &m_capacity, source->m_capacity)) return;
  ReleaseRange(m_elements, source->m_capacity, m_capacity);
  m_count = source->m_count;
  // Slots are copied to the same positions, so the head carries over unchanged.
  m_head = source->m_head;
  for (int32_t i = 0; i < source->m_capacity; ++i) Store(m_proxy, &m_elements[i], &source->m_elements[i]);
}

// ---- priority ---------------------------------------------------------------------------
CDS_Priority::~CDS_Priority() {
  Clear();
  DS_ReleaseProxy(&m_proxy);
}

// Entry i is m_values[i] with m_priorities[i], in no sorted order; the best one is searched for
// when asked. A value already present is added again as a separate entry.
void CDS_Priority::Add(const RValue* v, const RValue* priority) {
  if (m_count >= m_valueCapacity) {
    if (!Grow(&m_values, &m_valueCapacity, int64_t(m_count) + 16)) return;
    if (!Grow(&m_priorities, &m_priorityCapacity, int64_t(m_count) + 16)) return;
  }
  DS_ProxyFor(&m_proxy, DS_KIND_PRIORITY, this, v);
  DS_ProxyFor(&m_proxy, DS_KIND_PRIORITY, this, priority);
  StoreNew(m_proxy, &m_values[m_count], v);
  StoreNew(m_proxy, &m_priorities[m_count], priority);
  ++m_count;
}

int32_t CDS_Priority::FindSlot(const RValue* v) const {
  for (int32_t i = 0; i < m_count; ++i)
    if (DS_Compare(&m_values[i], v) == 0) return i;
  return -1;
}

// Changes the first entry that matches; further entries with an equal value keep their priority.
// An unknown value is ignored.
void CDS_Priority::ChangePriority(const RValue* v, const RValue* priority) {
  int32_t i = FindSlot(v);
  if (i < 0) return;
  DS_ProxyFor(&m_proxy, DS_KIND_PRIORITY, this, priority);
  Store(m_proxy, &m_priorities[i], priority);
}

RValue* CDS_Priority::FindPriority(const RValue* v) {
  int32_t i = FindSlot(v);
  return i < 0 ? nullptr : &m_priorities[i];
}

// Scans all priorities. A tie keeps the lower slot: 5, 9, 9 gives slot 1 for the maximum. An empty
// queue also gives 0, so callers check the count first.
int32_t CDS_Priority::Best(bool max) const {
  int32_t best = 0;
  for (int32_t i = 1; i < m_count; ++i) {
    int c = DS_Compare(&m_priorities[i], &m_priorities[best]);
    if (max ? c > 0 : c < 0) best = i;
  }
  return best;
}

namespace {
// Removes an entry by filling its place with the last one: deleting slot 1 of A, B, C, D leaves A,
// D, C. Call it on both arrays with the same slots, before the count drops, or values and
// priorities no longer pair up.
void MoveLastInto(RValue* v, int32_t slot, int32_t last) {
  RValue_FreeAny(&v[slot]);
  if (slot != last) v[slot] = v[last];
  v[last].v64 = 0;
  v[last].flags = 0;
  v[last].kind = 0;
}
}  // namespace

// An empty queue leaves real 0 in out.
void CDS_Priority::DeleteBest(RValue* out, bool max) {
  RValue_FreeAny(out);
  out->v64 = 0;
  out->flags = 0;
  out->val = 0;
  out->kind = VALUE_REAL;
  if (m_count == 0) return;
  int32_t best = Best(max);
  // out takes its own copy first, because the next step releases the one in the array.
  RValue_CopyTo(out, &m_values[best]);
  MoveLastInto(m_values, best, m_count - 1);
  MoveLastInto(m_priorities, best, m_count - 1);
  --m_count;
}

void CDS_Priority::DeleteValue(const RValue* v) {
  int32_t i = FindSlot(v);
  if (i < 0) return;
  MoveLastInto(m_values, i, m_count - 1);
  MoveLastInto(m_priorities, i, m_count - 1);
  --m_count;
}

void CDS_Priority::Clear() {
  ReleaseRange(m_values, 0, m_count);
  ReleaseRange(m_priorities, 0, m_count);
  MemoryManager::Free(m_values);
  MemoryManager::Free(m_priorities);
  m_values = m_priorities = nullptr;
  m_count = m_valueCapacity = m_priorityCapacity = 0;
  DS_ReleaseProxy(&m_proxy);
}

void CDS_Priority::Copy(CDS_Priority* source) {
  if (source == this) return;
  if (source == nullptr) {
    Clear();
    return;
  }
  if (!m_proxy && source->m_proxy) m_proxy = new DS_GCProxy(DS_KIND_PRIORITY, this);
  if (source->m_valueCapacity > m_valueCapacity && !Grow(&m_values, &m_valueCapacity, source->m_valueCapacity)) return;
  if (source->m_priorityCapacity > m_priorityCapacity &&
      !Grow(&m_priorities, &m_priorityCapacity, source->m_priorityCapacity))
    return;
  // Releases the surplus entries: with 5 here and 3 in the source, slots 3 and 4 go, while 0 to 2
  // are released as they are replaced.
  ReleaseRange(m_values, source->m_count, m_count);
  ReleaseRange(m_priorities, source->m_count, m_count);
  // Set before the copies, since the proxy marks up to m_count: a collection during the loop then
  // sees the entries already copied.
  m_count = source->m_count;
  for (int32_t i = 0; i < source->m_count; ++i) {
    Store(m_proxy, &m_values[i], &source->m_values[i]);
    Store(m_proxy, &m_priorities[i], &source->m_priorities[i]);
  }
}
