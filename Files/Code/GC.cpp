// The collector's tables and entry points: arrays' records, barriers, controls, the object
// table, roots, marking and the value hooks.
#include "Files/Code/GC.h"

#include <thread>
#include <typeinfo>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/GC_Private.h"
#include "Files/Code/GC_RootBatch.h"
#include "Files/Code/KvObject.h"
#include "Platform/HashPrefetch.h"
#include "Platform/HashBulk.h"
#include "Platform/HashSizing.h"
#include "Platform/MemoryManager.h"

int (*g_GCServiceRoots)(KvObjectBase** out, int max) = nullptr;
void (*g_GCScanCodeRoots)() = nullptr;
void (*g_GCHeldRoots)() = nullptr;
void (*g_GCForgetCachedObjects)() = nullptr;
void (*g_GCCallDispose)(KvObjectBase* obj, RValue* method) = nullptr;
double (*g_GCFramesPerSecond)() = nullptr;

using namespace gc;

namespace gc {

namespace {
void MarkArrayElement(RValue* element, void*) { GC_MarkValue(element); }
}  // namespace

namespace {

// Joins the chain fromHead..fromTail of n records (linked through their pool links) to the
// end of head..tail.
void JoinChain(KvObjectBase*& head, KvObjectBase*& tail, int32_t& count, KvObjectBase* fromHead,
               KvObjectBase* fromTail, int32_t n) {
  if (fromHead == nullptr) return;
  if (tail) tail->m_poolNext = fromHead;
  else head = fromHead;
  tail = fromTail;
  count += n;
}

void AppendDead(KvObjectBase* r) {
  State& s = S();
  r->m_poolNext = nullptr;  // arrays are never pooled: the link is free for the dead chain
  JoinChain(s.deadArraysHead, s.deadArraysTail, s.deadArrayCount, r, r, 1);
}

// The collector's record of an array: a kind-5 object in the table that stands for the
// array in generations, barriers and marking, and frees it when unreachable.
class KvArrayObject final : public KvObjectBase {
 public:
  explicit KvArrayObject(RefDynamicArrayOfRValue* a) : m_array(a) {
    m_kind = OBJECT_KIND_ARRAY;
    // Arrays start in generation 2, above the young ones: every young object stored into
    // one is then remembered by the barrier, and no young collection depends on a barrier
    // from the array's holders (compiled member stores and value copies do not always name
    // the holder). Collections of depth 2 and more free them; ARRAY_DEEP_TRIGGER asks for
    // one when many were made. A depth-3 collection lifts the survivors to 3 with the rest
    // of the old live set (PromoteBelow); depth 3 frees them from then on.
    State& s = S();
    int32_t saved = s.allocGeneration;
    if (saved < ARRAY_GENERATION) s.allocGeneration = ARRAY_GENERATION;
    GC_NoteNewObject(this);
    s.allocGeneration = saved;
    // Swept unseen and freed on the collector thread (FreeOnCollectorThread) until it gains
    // weak references: thousands die in a deep collection, at a microsecond each here.
    if (uint8_t* info = SlotInfoOf(this)) *info = (uint8_t)(*info & ~SLOT_MAIN_THREAD);
    ++s.arraysMade;
    ++s.arraysMadeSinceStep;
    ++s.arraysLive;
  }
  // Counted out of arraysLive by whoever deletes it: records are also deleted on the
  // collector thread (DeleteThreadArrays), counted out as it took them.
  ~KvArrayObject() override = default;
  void Mark(uint32_t* bitmap, int32_t bits) override {
    if (!GC_MarkBegin(this, bitmap, bits)) return;
    RefDynamicArrayOfRValue* a = m_array;
    if (a)
      for (int32_t i = 0; i < a->m_length; ++i) GC_MarkValue(&a->m_Array[i]);
    for (uint32_t i = 0; i < m_weakRefCount; ++i) GC_MarkObject((KvObjectBase*)m_weakRefs[i], false);
  }
  RValue* FindDispose() override { return nullptr; }
  // Elements are released now; the array and this record are deleted once no value handed
  // back by the collector thread can still name the array (DeleteDeadArrays).
  void Free(bool) override {
    ClearWeakRefs();
    RefDynamicArrayOfRValue* a = m_array;
    // The array keeps naming this record until it is deleted, so that releasing its
    // elements (it may hold itself, or other dead arrays hold it) never frees it by count.
    if (a) Array_Resize(a, 0);
    AppendDead(this);
  }
  // On the collector thread: elements that release nothing shared are dropped with the
  // storage here; an array holding strings, arrays or owned pointers is left whole for the
  // main thread (TakeBackThreadArrays). Either way the record waits on the thread's chain:
  // values handed back may still name the array.
  void FreeOnCollectorThread(bool, GCFreeList*) override {
    State& s = S();
    RefDynamicArrayOfRValue* a = m_array;
    bool shared = false;
    if (a) {
      const RValue* items = a->m_Array;
      for (int32_t i = 0, n = a->m_length; i < n && !shared; ++i) {
        const uint32_t k = items[i].kind & MASK_KIND_RVALUE;
        shared = k != VALUE_OBJECT && RValue_HoldsRelease(items[i].kind, items[i].flags);
      }
      if (!shared) {
        MemFree(a->m_Array);  // structs and accessors belong to the collector: nothing to release
        a->m_Array = nullptr;
        a->m_length = 0;
      }
    }
    ThreadArrayChain& c = shared ? s.threadArraysToRelease : s.threadArraysReleased;
    m_poolNext = nullptr;
    if (c.tail) c.tail->m_poolNext = this;
    else c.head = this;
    c.tail = this;
    ++c.count;
  }
  RefDynamicArrayOfRValue* m_array;
};

// Deletes a dead array and its record (nothing can name either any more).
void DeleteArray(KvArrayObject* r) {
  r->m_poolNext = nullptr;
  RefDynamicArrayOfRValue* a = r->m_array;
  r->m_array = nullptr;
  if (a) {
    a->m_gcObject = nullptr;
    Array_Destroy(a);
  }
  delete r;
}

}  // namespace

// The dead arrays of the collections so far can no longer be named by anything the thread
// hands back: they may be deleted from now on.
void ReleaseDeadArrays() {
  State& s = S();
  // Arrays whose elements are still to be released may name them.
  if (s.deadArraysHead == nullptr || s.releaseBacklog.head != nullptr) return;
  JoinChain(s.deletableHead, s.deletableTail, s.deletableCount, s.deadArraysHead, s.deadArraysTail,
            s.deadArrayCount);
  s.deadArraysHead = s.deadArraysTail = nullptr;
  s.deadArrayCount = 0;
}

namespace {
void AppendChain(ThreadArrayChain& to, ThreadArrayChain& from) {
  JoinChain(to.head, to.tail, to.count, from.head, from.tail, from.count);
  from = ThreadArrayChain{};
}
}  // namespace

// The arrays the collector thread freed join the dead ones; those it left whole (their
// elements release shared counts) wait for ReleaseArrayBacklog.
void TakeBackThreadArrays() {
  State& s = S();
  AppendChain(s.releaseBacklog, s.threadArraysToRelease);
  ThreadArrayChain& done = s.threadArraysReleased;
  JoinChain(s.deadArraysHead, s.deadArraysTail, s.deadArrayCount, done.head, done.tail, done.count);
  done = ThreadArrayChain{};
}

// Lets go of the elements of arrays the thread left whole: at least atLeast of them, then
// more until the deadline (a deep collection may hand back tens of thousands at once).
void ReleaseArrayBacklog(int64_t deadline, int64_t atLeast) {
  State& s = S();
  ThreadArrayChain& b = s.releaseBacklog;
  if (b.head == nullptr) return;
  for (int64_t done = 0; b.head != nullptr; ++done) {
    if (done >= atLeast && (done & 15) == 0 && Timing_GetMicroseconds() > deadline) break;
    KvObjectBase* r = b.head;
    b.head = r->m_poolNext;
    if (b.head == nullptr) b.tail = nullptr;
    --b.count;
    AppendDead(r);
    if (RefDynamicArrayOfRValue* a = static_cast<KvArrayObject*>(r)->m_array) Array_Resize(a, 0);
  }
  // The dead ones may go as soon as nothing the thread still holds can name them.
  if (b.head == nullptr) GC_ProcessFreeLists();
}

// Deletes released arrays: at least atLeast of them (so deletion keeps pace with creation),
// then more until the deadline. A deep collection frees many arrays at once; deleting them
// all in one step would be a long pause.
void DeleteArrays(int64_t deadline, int64_t atLeast) {
  State& s = S();
  int64_t done = 0;
  while (s.deletableHead != nullptr) {
    if (done >= atLeast && (done & 15) == 0 && Timing_GetMicroseconds() > deadline) break;
    KvArrayObject* r = static_cast<KvArrayObject*>(s.deletableHead);
    s.deletableHead = r->m_poolNext;
    if (s.deletableHead == nullptr) s.deletableTail = nullptr;
    --s.deletableCount;
    --s.arraysLive;
    DeleteArray(r);
    ++done;
  }
}

// The arrays that may be deleted go to the collector thread with the batch it is handed
// (on the main thread a step deleted hundreds at a fifth of a microsecond each).
void HandDeletableArraysToThread() {
  State& s = S();
  if (s.deletableHead == nullptr) return;
  s.threadDeleting = s.deletableHead;
  s.arraysDeletingOnThread = s.deletableCount;
  s.arraysLive -= s.deletableCount;
  s.deletableHead = s.deletableTail = nullptr;
  s.deletableCount = 0;
}

// On the collector thread: the arrays handed to it.
void DeleteThreadArrays() {
  State& s = S();
  KvObjectBase* r = s.threadDeleting;
  s.threadDeleting = nullptr;
  while (r != nullptr) {
    KvObjectBase* next = r->m_poolNext;
    DeleteArray(static_cast<KvArrayObject*>(r));
    r = next;
  }
}

void DeleteAllArrays() {
  ReleaseArrayBacklog(INT64_MAX, INT64_MAX);
  ReleaseDeadArrays();
  DeleteArrays(INT64_MAX, INT64_MAX);
}

namespace {

inline KvObjectBase* ArrayRecord(const RefDynamicArrayOfRValue* a) { return a ? a->m_gcObject : nullptr; }

// The object a value keeps alive for the collector: a struct, accessor or owned array.
inline KvObjectBase* ValueTarget(const RValue* v) {
  uint32_t k = v->kind & MASK_KIND_RVALUE;
  if (k == VALUE_OBJECT || k == VALUE_ACCESSOR) return v->pObj;
  if (k == VALUE_ARRAY) return ArrayRecord(v->pArray);
  return nullptr;
}

void HookArrayCreated(RefDynamicArrayOfRValue* a) {
  if (a->m_gcObject) return;
  a->m_gcObject = new KvArrayObject(a);
}

void HookArrayForget(RefDynamicArrayOfRValue* a) {
  KvArrayObject* r = static_cast<KvArrayObject*>(a->m_gcObject);
  if (r == nullptr) return;
  a->m_gcObject = nullptr;
  r->m_array = nullptr;
  --S().arraysLive;
  delete r;  // leaves its slot, sets and the mark stack
}

}  // namespace
}  // namespace gc

KvObjectBase* GC_ArrayObject(RefDynamicArrayOfRValue* array) { return ArrayRecord(array); }

bool GC_IsCondemned(const KvObjectBase* o) {
  State& s = S();
  return Sweeping() && o->m_gcSlot >= s.sweepSlot && o->m_gcSlot < s.windowEnd && !BitSet(o->m_gcSlot) &&
         o->m_generation <= s.collectingDepth;
}

// A counted array (made while the collector did not own arrays) has no record, generation
// or barrier of its own: whoever holds it holds everything it reaches, so the holder is
// barriered against each struct, accessor and owned array inside, nested counted arrays
// included (once each: a counted array may hold itself).
static void BarrierThroughCountedArray(KvObjectBase* holder, RefDynamicArrayOfRValue* top) {
  std::vector<RefDynamicArrayOfRValue*> todo{top}, seen;
  while (!todo.empty()) {
    RefDynamicArrayOfRValue* a = todo.back();
    todo.pop_back();
    bool known = false;
    for (RefDynamicArrayOfRValue* x : seen) known = known || x == a;
    if (known) continue;
    seen.push_back(a);
    for (int32_t i = 0; i < a->m_length; ++i) {
      const RValue* e = &a->m_Array[i];
      uint32_t k = e->kind & MASK_KIND_RVALUE;
      if (k == VALUE_ARRAY && e->pArray && e->pArray->m_gcObject == nullptr) todo.push_back(e->pArray);
      else if (KvObjectBase* b = ValueTarget(e)) GC_WriteBarrier(holder, b);
    }
  }
}

void GC_WriteBarrierValue(KvObjectBase* holder, const RValue* v) {
  if (!S().enabled || holder == nullptr) return;
  if ((v->kind & MASK_KIND_RVALUE) == VALUE_ARRAY && v->pArray && v->pArray->m_gcObject == nullptr) {
    BarrierThroughCountedArray(holder, v->pArray);
    return;
  }
  KvObjectBase* b = ValueTarget(v);
  if (b) GC_WriteBarrier(holder, b);
}

void GCFreeList::Append(RValue* record, uint8_t how) {
  if (decrefCount == decrefCapacity) {
    decrefCapacity = decrefCapacity == 0 ? 16 : decrefCapacity * 2;
    decref = (RValue**)MemReAlloc(decref, sizeof(RValue*) * (size_t)decrefCapacity);
    mode = (uint8_t*)MemReAlloc(mode, (size_t)decrefCapacity);
  }
  mode[decrefCount] = how;
  decref[decrefCount++] = record;
}

// ---- controls ----------------------------------------------------------------------------
void GC_SetEnabled(bool on) { S().enabled = on; }
bool GC_IsEnabled() { return S().enabled; }
void GC_SetAutomatic(bool on) { S().automatic = on; }
bool GC_IsAutomatic() { return S().automatic; }
void GC_RequestCollection() {
  S().requested = true;
  S().depth = 3;
}
void GC_SetTargetFrameTime(int64_t us) { S().targetFrameTime = us < 0 ? 0 : us; }
int64_t GC_GetTargetFrameTime() { return S().targetFrameTime; }
void GC_SetThreaded(bool on) { S().threadedOption = on; }
int32_t GC_LiveCount() { return S().live; }
int32_t GC_DeadArraysPending() {
  State& s = S();
  return s.deadArrayCount + s.deletableCount + s.arraysDeletingOnThread + s.releaseBacklog.count;
}
uint32_t GC_CollectionNumber() { return S().collectionNumber; }
bool GC_InProgress() { return InProgress(); }
int32_t GC_GetDepth() { return S().depth; }
void GC_SetScriptsMayRun(bool on) { S().scriptsMayRun = on; }
bool GC_ScriptsMayRun() { return S().scriptsMayRun; }

void GC_GetStats(GCStats* out) {
  State& s = S();
  const Generation& g = s.gens[s.lastDepth];
  out->objectsTouched = s.ranThisFrame ? g.markedLast : 0;
  out->objectsCollected = s.ranThisFrame ? g.freedLast : 0;
  out->traversalTime = s.ranThisFrame ? g.traversalTime : 0;
  out->collectionTime = s.threadTimeShared.load();
  out->gcFrame = s.stepCounter;
  out->generationCollected = s.lastDepth;
  out->numGenerations = GC_GENERATIONS;
  for (int i = 0; i < GC_GENERATIONS; ++i) out->objectsInGeneration[i] = 0;
  // Counted from the slot records: no object is loaded.
  for (int32_t i = 0; i < s.capacity; ++i)
    if (uint8_t info = s.slotInfo[i]; info && (info & SLOT_GENERATION) < GC_GENERATIONS)
      ++out->objectsInGeneration[info & SLOT_GENERATION];
}

// ---- object table -------------------------------------------------------------------------
int32_t GC_AddObjectSlot(KvObjectBase* obj) {
  State& s = S();
  int32_t w = s.windowEnd - s.windowFirst;
  if (w < 0) w = 0;
  if (s.live >= s.capacity - w) {
    int32_t old = s.capacity;
    int32_t cap = (int32_t)(((int64_t)w + old) * 3 / 2);
    if (cap <= old) cap = old + 16;
    s.slots = (KvObjectBase**)std::realloc(s.slots, sizeof(KvObjectBase*) * (size_t)cap);
    std::memset(s.slots + old, 0, sizeof(KvObjectBase*) * (size_t)(cap - old));
    s.slotInfo = (uint8_t*)std::realloc(s.slotInfo, (size_t)cap);
    std::memset(s.slotInfo + old, 0, (size_t)(cap - old));
    for (int32_t i = cap - 1; i >= old; --i) s.freeStack.Push(i);
    // The mark bitmap grows with the table, right after the table's own large reallocations:
    // grown later, at the start of a collection, its allocation came alone and often paid
    // for the allocator's merging of the many small blocks the collector thread had freed
    // (milliseconds in one step).
    s.bitmap.resize(((size_t)cap + 31) / 32, 0u);
    // The sweep's lists likewise: a young collection frees up to a share of the table in one
    // sweep, and a list grown inside a step paid for the same merging.
    s.batch.Reserve((size_t)cap / 8);
    s.batch.TouchRoom();
    // The thread reads the list it was handed until it is done: that one grows when it is back.
    if (!GC_ThreadBusy()) {
      s.inFlight.Reserve((size_t)cap / 8);
      s.inFlight.TouchRoom();
    }
    s.capacity = cap;
  }
  int32_t slot = -1;
  while (!s.freeStack.Empty()) {
    int32_t c = s.freeStack.Pop();
    if (c < s.capacity && !InWindow(c) && s.slots[c] == nullptr) { slot = c; break; }
  }
  if (slot < 0) {
    int32_t start = s.lowestReleased < s.capacity ? s.lowestReleased : 0;
    // A slot released inside the window (a collection's sweep, an object deleted while it
    // marks) would have this walk the whole window, millions of slots, one by one.
    if (InWindow(start)) start = s.windowEnd < s.capacity ? s.windowEnd : 0;
    for (int32_t n = 0; n < s.capacity; ++n) {
      int32_t c = (start + n) % s.capacity;
      if (!InWindow(c) && s.slots[c] == nullptr) { slot = c; break; }
    }
  }
  s.slots[slot] = obj;
  // Until its maker says otherwise, an object is looked at by the sweep.
  s.slotInfo[slot] = SLOT_USED | SLOT_MAIN_THREAD;
  NoteSlotTaken(slot);
  ++s.live;
  ++s.madeSinceStep;
  if (obj->m_kind != OBJECT_KIND_ARRAY) {
    ++s.madeSinceAutomaticStep;
    if (s.freshCount < State::FRESH_SLOTS) s.freshSlots[s.freshCount++] = slot;
  }
  s.lowestReleased = slot;
  return slot;
}

void GC_ReleaseObjectSlot(KvObjectBase* obj) {
  State& s = S();
  int32_t slot = obj->m_gcSlot;
  if (slot < 0 || slot >= s.capacity) return;
  if (s.slots[slot] == obj) {
    s.slots[slot] = nullptr;
    s.slotInfo[slot] = 0;
    s.freeStack.Push(slot);
    if (slot < s.lowestReleased) s.lowestReleased = slot;
    --s.live;
  }
  obj->m_gcSlot = -1;
}

void GC_ForgetObject(KvObjectBase* o) {
  // Objects the collector has handed to its thread carry no slot and no collector flags,
  // so this never touches shared state from that thread.
  if (o->m_gcSlot < 0 && !(o->m_flags & (KVOBJ_FLAG_REMEMBERED | KVOBJ_FLAG_QUEUED | KVOBJ_FLAG_MEMBER_WALK))) return;
  State& s = S();
  if (o->m_flags & KVOBJ_FLAG_MEMBER_WALK) EndMemberWalk();
  if (o->m_flags & KVOBJ_FLAG_REMEMBERED) {
    for (auto& g : s.gens) g.set.Remove(o);
    for (auto& r : s.rebuilt) r.Remove(o);
    if (Promoting()) ForgetPromoting(o);
  }
  if (s.marking == o) s.marking = nullptr;
  if (o->m_flags & KVOBJ_FLAG_QUEUED)
    for (size_t i = (size_t)s.processed; i < s.markStack.size(); ++i)
      if (!s.markStack[i].isValue && s.markStack[i].p == o) s.markStack[i].p = nullptr;
  for (KvObjectBase*& r : s.rootStack)
    if (r == o) r = nullptr;
  o->m_flags &= ~(KVOBJ_FLAG_REMEMBERED | KVOBJ_FLAG_QUEUED);
  // Made since the last step and gone before the next: nothing of it is left to collect.
  for (int32_t i = s.freshCount - 1; i >= 0; --i)
    if (s.freshSlots[i] == o->m_gcSlot && s.slots[o->m_gcSlot] == o) {
      s.freshSlots[i] = s.freshSlots[--s.freshCount];
      if (s.madeSinceAutomaticStep > 0) --s.madeSinceAutomaticStep;
      break;
    }
  GC_ReleaseObjectSlot(o);
}

int32_t GC_GetAllocGeneration() { return S().allocGeneration; }
void GC_SetAllocGeneration(int32_t g) { S().allocGeneration = g; }

void GCGeneration_NoteSlot(int32_t generation, int32_t slot) {
  Generation& g = S().gens[generation];
  if (slot < g.firstSlot) g.firstSlot = slot;
  if (slot > g.lastSlot) g.lastSlot = slot;
}

void GC_NoteNewObject(KvObjectBase* obj) {
  State& s = S();
  obj->m_gcSlot = GC_AddObjectSlot(obj);
  obj->m_generation = s.allocGeneration;
  obj->m_creationStamp = s.collectionNumber;
  obj->m_flags = KVOBJ_FLAG_EXTENSIBLE;
  obj->m_markStamp = 0;
  SyncGeneration(obj);
  if (s.enabled) GCGeneration_NoteSlot(obj->m_generation, obj->m_gcSlot);
}

void GC_NotePlainObject(KvObjectBase* obj) {
  if (uint8_t* info = SlotInfoOf(obj)) *info = (uint8_t)(*info & ~SLOT_MAIN_THREAD);
}

void GC_NoteDisposeCandidate(KvObjectBase* obj) {
  if (uint8_t* info = SlotInfoOf(obj)) *info |= SLOT_MAY_DISPOSE;
}

void GC_NoteWeakTarget(KvObjectBase* obj) {
  if (uint8_t* info = SlotInfoOf(obj)) *info |= SLOT_MAIN_THREAD;
}

void GC_NoteGenerationChanged(KvObjectBase* obj) {
  SyncGeneration(obj);
  if (!SlotInfoOf(obj)) return;
  // A collection of the new generation must see the object: its window spans the range.
  NoteSlotTaken(obj->m_gcSlot);
  const int32_t g = obj->m_generation < 0 ? 0 : obj->m_generation >= GC_GENERATIONS ? GC_GENERATIONS - 1 : obj->m_generation;
  if (S().enabled) GCGeneration_NoteSlot(g, obj->m_gcSlot);
}

int32_t GC_CheckSlotTable() {
  State& s = S();
  int32_t wrong = 0, occupied = 0;
  for (int32_t i = 0; i < s.capacity; ++i) {
    KvObjectBase* o = s.slots[i];
    uint8_t info = s.slotInfo[i];
    if (o == nullptr) {
      wrong += info != 0;
      continue;
    }
    ++occupied;
    bool ok = o->m_gcSlot == i && (info & SLOT_USED) && (info & SLOT_GENERATION) == GenerationBits(o->m_generation) &&
              ((info & SLOT_REMEMBERED) != 0) == ((o->m_flags & KVOBJ_FLAG_REMEMBERED) != 0) &&
              (o->m_weakRefCount == 0 || (info & SLOT_MAIN_THREAD)) &&
              ((info & SLOT_MAIN_THREAD) || typeid(*o) == typeid(KvObjectBase) || typeid(*o) == typeid(KvArrayObject)) &&
              ((info & (SLOT_MAIN_THREAD | SLOT_MAY_DISPOSE)) || o->FindDispose() == nullptr);
    wrong += !ok;
  }
  return wrong + (occupied != s.live);  // an object overwritten in its slot leaves the count high
}

void GCGeneration_AddObject(int32_t generation, KvObjectBase* obj) {
  State& s = S();
  NoteRemembered(obj);
  ObjectSet_Insert(s.gens[generation].set, obj);
  if (s.rebuilding && generation < s.collectingDepth) ObjectSet_Insert(s.rebuilt[generation], obj);
}

void GC_RemoveFromGenerations(KvObjectBase* obj) {
  // Only objects flagged remembered stand in any set (every insertion flags them; the flag
  // is cleared once they stand in none), so the others need no lookup.
  if (!(obj->m_flags & KVOBJ_FLAG_REMEMBERED)) return;
  // Every set, not only those up to its own generation: promotion of the sets and the
  // entries kept for objects a deep collection does not promote put objects above it.
  // Empty sets keep their storage; a lookup there would still touch a cold entry.
  for (auto& g : S().gens)
    if (g.set.Count() > 0) g.set.Remove(obj);
  for (auto& r : S().rebuilt)
    if (r.Count() > 0) r.Remove(obj);
  if (Promoting()) ForgetPromoting(obj);
  obj->m_flags &= ~KVOBJ_FLAG_REMEMBERED;
  if (uint8_t* info = SlotInfoOf(obj)) *info = (uint8_t)(*info & ~SLOT_REMEMBERED);
}

// ---- roots ----------------------------------------------------------------------------------
void GC_PushRoot(KvObjectBase* obj) {
  if (S().enabled) S().rootStack.push_back(obj);
}
void GC_PopRoots(int32_t n) {
  auto& r = S().rootStack;
  if (n > (int32_t)r.size()) n = (int32_t)r.size();
  if (n > 0) r.resize(r.size() - (size_t)n);
}
KvObjectBase* GC_GetTopRoot() {
  auto& r = S().rootStack;
  return r.empty() ? nullptr : r.back();
}

void GC_MarkRootObject(KvObjectBase* r) {
  if (r && !(r->m_flags & KVOBJ_FLAG_QUEUED) && !MarkedNow(r)) GC_MarkObject(r, true);
}
void GC_MarkRootValue(const RValue* v) {
  uint32_t k = v->kind & MASK_KIND_RVALUE;
  if (k == VALUE_OBJECT || k == VALUE_ACCESSOR) GC_MarkRootObject(v->pObj);
  else if (k == VALUE_ARRAY && v->pArray && v->pArray->m_gcObject) GC_MarkRootObject(v->pArray->m_gcObject);
  else GC_MarkValue(v);
}

GCObjectContainer* GC_GetRootContainer() {
  State& s = S();
  if (s.rootContainer == nullptr) {
    int32_t saved = s.allocGeneration;
    s.allocGeneration = 4;
    s.rootContainer = new GCObjectContainer();
    s.allocGeneration = saved;
    GCGeneration_AddObject(4, s.rootContainer);
  }
  return s.rootContainer;
}

void GC_AddRootObject(KvObjectBase* obj) {
  if (obj == nullptr) return;
  GCObjectContainer* c = GC_GetRootContainer();
  State& s = S();
  // In a batch the container grows as one that had shrunk along the way would.
  if (s.rootBatchDepth > 0 && s.rootBatchCapacity > 0 &&
      c->m_set.Count() > KvObjectSet::ThresholdFor(s.rootBatchCapacity))
    s.rootBatchCapacity *= 2;
  ObjectSet_Insert(c->m_set, obj);
  GC_WriteBarrier(c, obj);
}

void GC_RemoveRootObject(KvObjectBase* obj) {
  State& s = S();
  if (obj == nullptr || s.rootContainer == nullptr) return;
  obj->DetachFromEngine();
  if (s.rootBatchDepth > 0 && s.rootBatchCapacity > 0) {
    KvObjectSet& set = s.rootContainer->m_set;
    set.Remove(obj);
    if (set.Count() * 4 < s.rootBatchCapacity) s.rootBatchCapacity = HashMap_ShrunkCapacity(set, 8);
    return;
  }
  s.rootContainer->Remove(obj);
}

void GC_PrefetchRootEntries(const void* obj) {
  State& s = S();
  if (s.rootContainer) HashMap_PrefetchHome(s.rootContainer->m_set, obj);
  if (s.enabled) HashMap_PrefetchHome(s.gens[0].set, obj);
}

void GC_ReserveRootObjects(int32_t more) {
  State& s = S();
  if (more <= 0 || s.rootBatchDepth > 0) return;
  KvObjectSet& set = GC_GetRootContainer()->m_set;
  HashMap_Reserve(set, set.Count() + more);
}

void GC_BeginRootRemovals() {
  State& s = S();
  if (s.rootBatchDepth++ == 0) s.rootBatchCapacity = s.rootContainer ? s.rootContainer->m_set.Capacity() : 0;
}

void GC_EndRootRemovals() {
  State& s = S();
  if (s.rootBatchDepth == 0 || --s.rootBatchDepth > 0) return;
  const int32_t cap = s.rootBatchCapacity;
  s.rootBatchCapacity = 0;
  if (s.rootContainer == nullptr || cap <= 0) return;
  KvObjectSet& set = s.rootContainer->m_set;
  HashMap_RehashTo(set, cap);
}

namespace {
// A pass over a set's storage costs about what a removal's cache miss does per sixteen
// entries: below that share the objects leave one by one.
bool DropInOnePass(const KvObjectSet& set, int32_t n) { return (int64_t)n * 16 >= set.Capacity(); }

bool IsDroppingEntry(const KvObjectSet::Element& e) {
  return (static_cast<const KvObjectBase*>(e.value)->m_flags & KVOBJ_FLAG_DROPPING) != 0;
}
void FetchFlags(const KvObjectSet::Element& e) { __builtin_prefetch(&static_cast<const KvObjectBase*>(e.value)->m_flags); }

// Removals from a remembered set: only flagged objects stand in one (`leaving` of them).
void DropFromSet(KvObjectSet& set, KvObjectBase* const* objs, int32_t n, int32_t leaving) {
  if (set.Count() == 0) return;
  if (DropInOnePass(set, leaving)) {
    HashMap_RemoveIf(set, IsDroppingEntry, FetchFlags);
    return;
  }
  for (int32_t i = 0; i < n; ++i)
    if (objs[i]->m_flags & KVOBJ_FLAG_REMEMBERED) set.Remove(objs[i]);
}
}  // namespace

// The remembered ones among objs (`remembered` of them) leave every remembered set.
static void DropFromGenerations(KvObjectBase* const* objs, int32_t n, int32_t remembered) {
  State& s = S();
  for (auto& g : s.gens) DropFromSet(g.set, objs, n, remembered);
  for (auto& r : s.rebuilt) DropFromSet(r, objs, n, remembered);
  for (int32_t i = 0; i < n; ++i) {
    KvObjectBase* o = objs[i];
    if (!(o->m_flags & KVOBJ_FLAG_REMEMBERED)) continue;
    if (Promoting()) ForgetPromoting(o);
    o->m_flags &= ~KVOBJ_FLAG_REMEMBERED;
    if (uint8_t* info = SlotInfoOf(o)) *info = (uint8_t)(*info & ~SLOT_REMEMBERED);
  }
}

void GC_DropRootObjects(KvObjectBase* const* objs, int32_t n) {
  State& s = S();
  if (n <= 0) return;
  constexpr int32_t kAhead = 8;
  for (int32_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&objs[i + kAhead]->m_flags);
    objs[i]->m_flags |= KVOBJ_FLAG_DROPPING;
  }
  if (s.rootContainer) {
    KvObjectSet& set = s.rootContainer->m_set;
    const int32_t before = set.Count();
    int32_t removed = 0;
    if (DropInOnePass(set, n)) {
      removed = HashMap_RemoveIf(set, IsDroppingEntry, FetchFlags);
    } else {
      for (int32_t i = 0; i < n; ++i) removed += set.Remove(objs[i]) ? 1 : 0;
    }
    // In a batch the container shrinks at the batch's end; else now, once.
    if (s.rootBatchDepth > 0 && s.rootBatchCapacity > 0)
      s.rootBatchCapacity = HashMap_CapacityAfterRemovals(s.rootBatchCapacity, before, removed, 8);
    else
      HashMap_RehashTo(set, HashMap_CapacityAfterRemovals(set.Capacity(), before, removed, 8));
  }
  DropFromGenerations(objs, n, n);
}

void GC_DropHeldObjects(KvObjectBase* const* objs, int32_t n) {
  int32_t remembered = 0;
  constexpr int32_t kAhead = 8;
  for (int32_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&objs[i + kAhead]->m_flags);
    objs[i]->m_flags |= KVOBJ_FLAG_DROPPING;
    remembered += (objs[i]->m_flags & KVOBJ_FLAG_REMEMBERED) != 0;
  }
  if (remembered > 0) DropFromGenerations(objs, n, remembered);
}

int64_t GC_RememberedCount() {
  State& s = S();
  if (Promoting()) return INT64_MAX;
  int64_t n = 0;
  for (auto& g : s.gens) n += g.set.Count();
  for (auto& r : s.rebuilt) n += r.Count();
  return n;
}

void GC_InitRoots(KvObjectBase* globalObject) {
  State& s = S();
  s.globalObject = globalObject;
  if (globalObject) {
    if (globalObject->m_gcSlot >= 0 && globalObject->m_generation != 4) {
      globalObject->m_generation = 4;
      SyncGeneration(globalObject);
      GCGeneration_NoteSlot(4, globalObject->m_gcSlot);
    }
    GCGeneration_AddObject(4, globalObject);
  }
  GCObjectContainer* c = GC_GetRootContainer();
  if (globalObject && g_KvObjectNames.findOrAdd) globalObject->AddObject("ObjectContainer", c, 0);
}

KvObjectBase* GC_GetGlobalObject() { return S().globalObject; }

// ---- barrier and marking ----------------------------------------------------------------------

// An object's generation once the pending compaction is done: it promotes the objects it
// has not reached yet below PromoteBelow(depth) (unless made while that collection ran), and the
// remembered sets already stand for that.
int32_t gc::GenerationAfterCompaction(const KvObjectBase* o) {
  State& s = S();
  int32_t g = o->m_generation;
  if (Compacting() && g < PromoteBelow(s.compactDepth) && o->m_creationStamp != s.compactStamp && o->m_gcSlot >= s.compactSlot &&
      o->m_gcSlot < s.compactStop && s.slots[o->m_gcSlot] == o)
    return g + 1;
  return g;
}

static void BarrierCore(KvObjectBase* a, int32_t aGen, bool aMarkedOrOutside, KvObjectBase* b) {
  State& s = S();
  // A disposed object stored anywhere has been reached again: a later death disposes it again.
  if (b->m_flags & KVOBJ_FLAG_DISPOSED) b->m_flags &= ~KVOBJ_FLAG_DISPOSED;
  bool pushed = false;
  bool bCandidate = InProgress() && InWindow(b->m_gcSlot) && !MarkedNow(b) && b->m_generation <= s.markDepth;
  if (bCandidate && aMarkedOrOutside) {
    GC_MarkObject(b, false);
    pushed = true;
  }
  int32_t bGen = Compacting() ? GenerationAfterCompaction(b) : b->m_generation;
  const int32_t k = s.collectingDepth;
  const int32_t promoteBelow = PromoteBelow(k);
  if (InProgress() && bGen < promoteBelow && b->m_creationStamp == s.collectionNumber) {
    // Made while a deep collection runs: it keeps its generation, while the holder may be
    // promoted and the sets below PromoteBelow(k) are moved up when the collection ends. It
    // is remembered itself in every generation below the holder's coming one (the entries of
    // such objects are not moved up). An array made during a depth-3 collection stays in
    // generation 2 while an old holder moves to 3.
    int32_t top = aGen;
    if (a != nullptr && a->m_creationStamp != s.collectionNumber && a->m_generation < promoteBelow)
      top = a->m_generation + 1;
    for (int32_t g = bGen; g < top; ++g) GCGeneration_AddObject(g, b);
    return;
  }
  if (bGen >= aGen) return;
  GCGeneration_AddObject(bGen, b);
  if (bCandidate && !pushed) GC_MarkObject(b, false);
  // The holder stands for its object in the generations between; an unknown holder cannot,
  // so the object is remembered there itself (rebuilt sets keep it; see ReplaceRememberedSets).
  KvObjectBase* between = a != nullptr ? a : b;
  for (int32_t g = bGen + 1; g < aGen; ++g) GCGeneration_AddObject(g, between);
}

void GC_WriteBarrier(KvObjectBase* a, KvObjectBase* b) {
  State& s = S();
  if (!s.enabled || a == nullptr || b == nullptr) return;
  int32_t aGen = Compacting() ? GenerationAfterCompaction(a) : a->m_generation;
  BarrierCore(a, aGen, MarkedNow(a) || !InWindow(a->m_gcSlot), b);
}

// A store whose holder is not an object (array elements, value copies without a source):
// the stored object is remembered as if an old object held it.
static void BarrierFromOld(KvObjectBase* b) {
  if (!S().enabled || b == nullptr) return;
  BarrierCore(nullptr, GC_GENERATIONS - 1, true, b);
}

// A reference the marking follows from `holder` to `o`: while the sets below the collected
// depth are rebuilt, it is remembered as the barrier would remember it.
static void NoteReference(KvObjectBase* holder, KvObjectBase* o) {
  State& s = S();
  const int32_t k = s.collectingDepth, from = holder->m_generation, to = o->m_generation;
  if (to >= from || to >= k || to < 0) return;
  NoteRemembered(o);
  ObjectSet_Insert(s.rebuilt[to], o);
  const int32_t top = from < k ? from : k;
  if (to + 1 < top) {
    NoteRemembered(holder);
    for (int32_t g = to + 1; g < top; ++g) ObjectSet_Insert(s.rebuilt[g], holder);
  }
}

// A rebuilt set is emptied after each marking; one grown large by a marking that found many
// holders and left sparse by the next goes back to a small size, or every collection after
// would clear its whole storage.
static void ShrinkOrClear(KvObjectSet& set) {
  if (set.m_curSize > 16 && set.m_numUsed * 16 < set.m_curSize) {
    set.Init(16);   // a failure leaves no storage, which the next insertion makes
    return;
  }
  ObjectSet_Clear(set);
}

void gc::ReplaceRememberedSets(int32_t k) {
  State& s = S();
  if (!s.rebuilding) return;
  s.rebuilding = false;
  s.marking = nullptr;
  // Kept as they were: objects made while the collection ran (their holders may not have
  // been followed), objects outside the table, and objects remembered at the collected depth
  // or above, which stand in for holders this collection did not follow (objects made while
  // a collection ran, stores with no known holder).
  auto keep = [&](const KvObjectBase* o) {
    if (o->m_creationStamp == s.collectionNumber || o->m_gcSlot < 0) return true;
    for (int32_t j = k; j < GC_GENERATIONS; ++j)
      if (ObjectSet_Contains(s.gens[j].set, o)) return true;
    return false;
  };
  std::vector<KvObjectBase*> dropped;
  for (int32_t g = 0; g < k && g < GC_GENERATIONS; ++g) {
    size_t first = dropped.size();
    ObjectSet_ForEach(s.gens[g].set, [&](KvObjectBase* o) {
      if (!keep(o) && !ObjectSet_Contains(s.rebuilt[g], o)) dropped.push_back(o);
    });
    for (size_t i = first; i < dropped.size(); ++i) s.gens[g].set.Remove(dropped[i]);
    ObjectSet_ForEach(s.rebuilt[g], [&](KvObjectBase* o) { ObjectSet_Insert(s.gens[g].set, o); });
    ShrinkOrClear(s.rebuilt[g]);
  }
  for (KvObjectBase* o : dropped) {
    bool still = false;
    for (auto& g : s.gens) still = still || ObjectSet_Contains(g.set, o);
    if (still) continue;
    o->m_flags &= ~KVOBJ_FLAG_REMEMBERED;
    if (uint8_t* info = SlotInfoOf(o)) *info = (uint8_t)(*info & ~SLOT_REMEMBERED);
  }
}

void gc::AbandonRebuild() {
  State& s = S();
  s.rebuilding = false;
  s.marking = nullptr;
  // Entries only in the rebuilt sets were also inserted in the real ones or came from
  // references the real sets already stand for: nothing to carry over.
  for (auto& r : s.rebuilt) ObjectSet_Clear(r);
}

void GC_ShrinkRebuildSets() {
  State& s = S();
  if (s.rebuilding) return;  // empty only between markings
  for (auto& r : s.rebuilt) r.Shrink(16);
}

int32_t GC_RebuildSetsCapacity() {
  int32_t n = 0;
  for (const auto& r : S().rebuilt) n += r.Capacity();
  return n;
}

// A plain object that names nothing but its prototype. Most of a large live set is such
// objects, reached through a holder's members: queued, each was loaded a second time when it
// left the stack, long after the walk had fetched it.
static inline bool IsLeaf(const KvObjectBase* o) {
  return o->m_members == nullptr && (o->m_slots == nullptr || o->m_slotCount == 0) && o->m_weakRefCount == 0 &&
         typeid(*o) == typeid(KvObjectBase);
}

// An object passed GC_MarkBegin's checks: it is marked now.
static inline void SetMarked(State& s, KvObjectBase* o, uint32_t* bitmap, int32_t bits) {
  o->m_markStamp = s.collectionNumber;
  ++s.markedCount;
  // Reached again after its dispose call: a later death disposes it again. A remembered
  // holder's scan proves nothing (the holder may be dead), so it leaves the flag.
  if (!s.keepDisposedFlags && !s.markingUnproven) o->m_flags &= ~KVOBJ_FLAG_DISPOSED;
  int32_t slot = o->m_gcSlot;
  if (bitmap && slot >= 0 && slot < bits) bitmap[slot >> 5] |= 1u << (slot & 31);
}

// Marks a leaf reached while the mark stack is drained now, as KvObjectBase::Mark marks its
// entry (GC_MarkObject made GC_MarkBegin's checks; the same unproven state; its prototype's
// reference noted as its own). Its prototype is queued, not followed here: a chain of leaves
// would recurse.
static void MarkLeaf(State& s, KvObjectBase* o) {
  SetMarked(s, o, s.bitmap.data(), (int32_t)s.bitmap.size() * 32);
  if (KvObjectBase* p = o->m_prototype) {
    KvObjectBase* const savedMarking = s.marking;
    s.marking = s.rebuilding ? o : nullptr;
    s.markingLeaf = true;
    GC_MarkObject(p, false);
    s.markingLeaf = false;
    s.marking = savedMarking;
  }
  ++s.leafMarks;
}

void GC_MarkObject(KvObjectBase* o, bool forced) {
  State& s = S();
  if (o == nullptr) return;
  ++s.markVisits;
  if (s.marking != nullptr) NoteReference(s.marking, o);
  if (o->m_markStamp == s.collectionNumber) {
    // Marked first through a remembered holder, now reached for real: it is live again.
    if ((o->m_flags & KVOBJ_FLAG_DISPOSED) && !s.markingUnproven && !s.keepDisposedFlags)
      o->m_flags &= ~KVOBJ_FLAG_DISPOSED;
    return;
  }
  if (o->m_flags & KVOBJ_FLAG_QUEUED) return;
  if (!forced && o->m_generation > s.markDepth) return;
  if (o->m_creationStamp == s.collectionNumber) ++s.newQueued;
  if (!forced && s.draining && !s.markingLeaf && IsLeaf(o)) {
    MarkLeaf(s, o);
    return;
  }
  o->m_flags |= KVOBJ_FLAG_QUEUED;
  s.markStack.push_back({o, false, forced, s.markingUnproven});
}

void GC_MarkValue(const RValue* v) {
  uint32_t k = v->kind & MASK_KIND_RVALUE;
  if (k == VALUE_OBJECT || k == VALUE_ACCESSOR) {
    if (v->pObj) GC_MarkObject(v->pObj, false);
  } else if (k == VALUE_ARRAY && v->pArray) {
    RefDynamicArrayOfRValue* a = v->pArray;
    if (a->m_gcObject) {
      GC_MarkObject(a->m_gcObject, false);
      return;
    }
    // An array made before the collector was installed is counted: walk it once.
    if (a->m_markStamp == S().collectionNumber) return;
    a->m_markStamp = S().collectionNumber;
    Array_ForEachElement(a, MarkArrayElement, nullptr);
  }
}

namespace {
// Marks what the member records in slots [from, to) name, stopping after `used` of them.
void MarkMemberRange(const KvMemberMap* m, int32_t from, int32_t to, int32_t used) {
  const KvMemberMap::Element* elements = m->m_elements;
  const int32_t size = m->m_curSize;
  int32_t seen = 0;
  // A big holder's members lie scattered: fetch the value records, then the objects they
  // name, far enough ahead that the misses overlap (at 32 and 16 members ahead half of the
  // marking still waited for the child's fields). An object need not start a line, so its
  // last byte may lie on a third one, and a leaf marked on the spot (MarkLeaf) reads fields
  // on all of them.
  constexpr int32_t valueAhead = 64, objectAhead = 32;
  for (int32_t i = from; i < to && seen < used; ++i) {
    if (i + valueAhead < size && elements[i + valueAhead].hash != 0) __builtin_prefetch(elements[i + valueAhead].value);
    if (i + objectAhead < size && elements[i + objectAhead].hash != 0) {
      const RValue* ahead = (const RValue*)elements[i + objectAhead].value;
      uint32_t k = ahead ? ahead->kind & MASK_KIND_RVALUE : 0u;
      if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && ahead->pObj) {
        const char* o = reinterpret_cast<const char*>(ahead->pObj);
        __builtin_prefetch(o);
        __builtin_prefetch(o + 64);
        __builtin_prefetch(o + sizeof(KvObjectBase) - 1);
      }
    }
    const KvMemberMap::Element& e = elements[i];
    if (e.hash == 0) continue;
    ++seen;
    if (e.value) GC_MarkValue((const RValue*)e.value);
  }
}

// Marks the values of the run of entries that a change starting at slot i may move: up to
// the first empty slot, or (removal) to the first entry at its home slot.
void MarkMovingRun(KvMemberMap* m, int32_t i, bool removal) {
  State& s = S();
  KvObjectBase* savedMarking = s.marking;
  // The references are the walked object's: the remembered sets being rebuilt learn them here
  // when the walk will not see them where they land.
  s.marking = s.rebuilding ? s.walkObject : nullptr;
  s.markingUnproven = s.walkUnproven;
  for (int32_t n = 0; n < m->m_curSize; ++n, i = (i + 1) & m->m_curMask) {
    const KvMemberMap::Element& e = m->m_elements[i];
    if (e.hash == 0 || (removal && m->ProbeDistance(i) == 0)) break;
    if (e.value) GC_MarkValue((const RValue*)e.value);
  }
  s.markingUnproven = false;
  s.marking = savedMarking;
}
}  // namespace

void GC_MarkMembers(KvObjectBase* o) {
  KvMemberMap* m = o->m_members;
  if (m == nullptr) return;
  State& s = S();
  if (m->m_curSize > MEMBER_WALK_SLOTS && s.draining && s.walkObject == nullptr) {
    // The mark slices walk it from here (ContinueMemberWalk), reading the clock between pieces.
    s.walkObject = o;
    s.walkMap = m;
    s.walkCursor = 0;
    s.walkRestart = false;
    s.walkUnproven = s.markingUnproven;
    m->m_walkPaused = true;
    o->m_flags |= KVOBJ_FLAG_MEMBER_WALK;
    return;
  }
  MarkMemberRange(m, 0, m->m_curSize, m->m_numUsed);
}

void gc::ContinueMemberWalk() {
  State& s = S();
  KvObjectBase* o = s.walkObject;
  if (s.walkRestart || o->m_members != s.walkMap) {
    // Laid out anew or replaced while the walk was paused: the map as it is now, from slot 0.
    if (s.walkMap) s.walkMap->m_walkPaused = false;
    s.walkMap = o->m_members;
    s.walkCursor = 0;
    s.walkRestart = false;
    if (s.walkMap == nullptr) {
      EndMemberWalk();
      return;
    }
    s.walkMap->m_walkPaused = true;
  }
  KvMemberMap* m = s.walkMap;
  const int32_t from = s.walkCursor;
  const int32_t to = std::min(from + MEMBER_WALK_SLOTS, m->m_curSize);
  KvObjectBase* savedMarking = s.marking;
  s.marking = s.rebuilding ? o : nullptr;
  s.markingUnproven = s.walkUnproven;
  MarkMemberRange(m, from, to, INT32_MAX);
  s.markingUnproven = false;
  s.marking = savedMarking;
  s.walkCursor = to;
  if (to >= m->m_curSize) EndMemberWalk();
}

void gc::EndMemberWalk() {
  State& s = S();
  if (s.walkMap) s.walkMap->m_walkPaused = false;
  if (s.walkObject) s.walkObject->m_flags &= ~KVOBJ_FLAG_MEMBER_WALK;
  s.walkObject = nullptr;
  s.walkMap = nullptr;
  s.walkCursor = 0;
  s.walkRestart = false;
  s.walkUnproven = false;
}

// A map whose walk is paused is about to change. Only entries that move can pass the walk's
// cursor: they are marked now (the run that shifts), or the walk starts over when all move.
// Values stored meanwhile are marked by the barrier, the object being marked already.
void GC_MemberMapChanging(KvMemberMap* m, int32_t key, MemberMapChange change) {
  State& s = S();
  if (m != s.walkMap) {  // a flag left behind (never expected): nothing walks this map
    m->m_walkPaused = false;
    return;
  }
  switch (change) {
    case MemberMapChange::Gone:
      m->m_walkPaused = false;
      s.walkMap = nullptr;
      s.walkRestart = true;
      return;
    case MemberMapChange::Relaid:
      s.walkRestart = true;
      return;
    case MemberMapChange::Insert: {
      if (m->m_elements == nullptr || m->m_numUsed > m->m_growThreshold) {
        s.walkRestart = true;  // a new table: every entry moves
        return;
      }
      if (m->FindIndex(key) >= 0) return;  // a replacement moves nothing
      MarkMovingRun(m, KvMemberMap::StoredHash(key) & m->m_curMask, false);
      return;
    }
    case MemberMapChange::Remove: {
      const int32_t i = m->FindIndex(key);
      if (i >= 0) MarkMovingRun(m, (i + 1) & m->m_curMask, true);
      return;
    }
  }
}

bool GC_MarkBegin(KvObjectBase* o, uint32_t* bitmap, int32_t bits) {
  State& s = S();
  bool force = s.forceNextMark;
  s.forceNextMark = false;
  if (!force && o->m_generation > s.markDepth) return false;
  if (o->m_markStamp == s.collectionNumber) return false;
  SetMarked(s, o, bitmap, bits);
  return true;
}

void GC_ClearMarkStack() {
  State& s = S();
  EndMemberWalk();
  for (size_t i = (size_t)s.processed; i < s.markStack.size(); ++i)
    if (!s.markStack[i].isValue && s.markStack[i].p) ((KvObjectBase*)s.markStack[i].p)->m_flags &= ~KVOBJ_FLAG_QUEUED;
  s.markStack.clear();
  s.processed = 0;
}

// ---- value hooks --------------------------------------------------------------------------------
static void HookValueStored(const RValue* stored) {
  // Native code brackets stores into objects with a temporary root; that root is the holder.
  GC_WriteBarrierValue(GC_GetTopRoot(), stored);
}

static void BarrierFromArray(RefDynamicArrayOfRValue* container, KvObjectBase* obj) {
  if (container && container->m_gcObject) GC_WriteBarrier(container->m_gcObject, obj);
  // A counted array (made before the collector was installed): its copy-on-write owner
  // stands in as the holder, else the object is remembered as if an old object held it.
  else if (container && container->m_Owner) GC_WriteBarrier(container->m_Owner, obj);
  else BarrierFromOld(obj);
}

void GC_WriteBarrierElement(RefDynamicArrayOfRValue* container, const RValue* stored) {
  if (!S().enabled) return;
  uint32_t k = stored->kind & MASK_KIND_RVALUE;
  if (k == VALUE_ARRAY && stored->pArray && stored->pArray->m_gcObject == nullptr) {
    // A counted array inside: the objects it reaches are remembered the same way.
    struct Ctx { RefDynamicArrayOfRValue* container; } ctx{container};
    Array_ForEachElement(stored->pArray, [](RValue* e, void* c) {
      if ((e->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && e->pObj)
        BarrierFromArray(static_cast<Ctx*>(c)->container, e->pObj);
    }, &ctx);
    return;
  }
  KvObjectBase* b = ValueTarget(stored);
  if (b) BarrierFromArray(container, b);
}

void GC_InstallValueHooks() {
  g_RValueCollectorHooks.valueStored = HookValueStored;
  g_RValueCollectorHooks.arrayStore = GC_WriteBarrierElement;
  g_RValueCollectorHooks.arrayCreated = HookArrayCreated;
  g_ArrayCollectorForget = HookArrayForget;
}
