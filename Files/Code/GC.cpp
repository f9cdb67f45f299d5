#include "Files/Code/GC.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <typeinfo>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/KvObject.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

void ObjectPool_PushList(int32_t kind, KvObjectBase* head, KvObjectBase* tail, int32_t count);
bool KvObject_IsPlainPooled(KvObjectBase* obj);

int (*g_GCServiceRoots)(KvObjectBase** out, int max) = nullptr;
void (*g_GCForgetCachedObjects)() = nullptr;
void (*g_GCCallDispose)(KvObjectBase* obj, RValue* method) = nullptr;
double (*g_GCFramesPerSecond)() = nullptr;

namespace {

int64_t NowMicros() { return Timing_GetMicroseconds(); }

constexpr int32_t ARRAY_GENERATION = 2;
constexpr int32_t ARRAY_DEEP_TRIGGER = 10000;
// A compaction slice may take this long even when the marking budget is smaller: no young
// collection runs until the compaction is done, so it must end within a few frames; this
// stays well under the longest pause a frame can absorb.
constexpr int64_t COMPACT_SLICE_MICROS = 1000;
// How far past its deadline a sweep slice may walk a stretch with nothing to free, to
// pay the quota of objects made since the previous step.
constexpr int64_t SWEEP_OVERRUN_MICROS = 1000;

struct Generation {
  KvObjectSet set;
  int32_t firstSlot = INT32_MAX, lastSlot = -1;
  int32_t lastCollected = -1;
  int32_t baselineMarked = 0, baselineFreed = 0;
  int32_t markedLast = 0, freedLast = 0;
  float survivalRatio = 4096.0f;
  int32_t oldestAge = 0;
  int32_t referenceDepth = 0;
  int64_t traversalTime = 0;
};

// Per-slot record kept beside the object table and in step with the object's own fields,
// so that the sweep decides about and releases a dead slot without loading the object.
enum : uint8_t {
  SLOT_GENERATION = 7,      // the object's generation
  SLOT_REMEMBERED = 8,      // in one or more remembered sets
  SLOT_MAIN_THREAD = 16,    // the sweep must look at it: weak references, or a class that is
                            // not known to free only its own memory
  SLOT_MAY_DISPOSE = 32,    // a plain object that may have a dispose method (a slot array, or
                            // a member of a dispose method's name was added)
  SLOT_USED = 64,           // the slot holds an object
};

// An object the sweep found unreachable, with the slot it was found in (the collector
// thread checks that the object agrees).
struct SweptObject {
  KvObjectBase* obj;
  int32_t slot;
};

// A growable list of plain entries whose room can be reserved and then filled through a
// cursor (the sweep's inner loop). Lives as long as the collector state: never freed.
template <class T>
struct PlainList {
  T* data = nullptr;
  size_t size = 0, capacity = 0;
  void Reserve(size_t n) {
    if (n <= capacity) return;
    size_t c = std::max(n, capacity * 2);
    T* p = (T*)std::realloc(data, c * sizeof(T));
    if (p == nullptr) {
      std::fprintf(stderr, "collector: out of memory for %zu list entries\n", c);
      std::abort();
    }
    data = p;
    capacity = c;
  }
  void Push(T v) {
    if (size == capacity) Reserve(size + 1);
    data[size++] = v;
  }
  T Pop() { return data[--size]; }
  bool Empty() const { return size == 0; }
  void Clear() { size = 0; }
  void Swap(PlainList& o) {
    std::swap(data, o.data);
    std::swap(size, o.size);
    std::swap(capacity, o.capacity);
  }
};

struct MarkEntry {
  void* p;
  bool isValue;
  bool forced;
};

struct State {
  bool enabled = true, automatic = true, requested = false, ranThisFrame = false, inProgress = false;
  bool threadedOption = true, threadedNow = false;
  bool scriptsMayRun = false;
  uint32_t collectionNumber = 1;
  int32_t depth = 0, lastDepth = 0, stepCounter = 0;
  int64_t targetFrameTime = 100;
  int32_t allocGeneration = 0;
  int32_t markDepth = 5;
  bool forceNextMark = true;
  int32_t windowFirst = 0, windowEnd = 0;
  int32_t markedCount = 0;
  float estimate = 0.0f;
  int32_t previousLive = -1;
  bool estimateTaken = false;  // this step updated the estimate
  int32_t processed = 0;
  int64_t threadTime = 0;
  int32_t lastFreed = 0;  // freed by the step that completed
  // Incremental sweep: marking is over and the window is swept from sweepSlot on; slots
  // below it are outside the window again and may be handed out.
  bool sweeping = false;
  int32_t collectingDepth = 0;
  // Objects made since the previous step: a sweep slice frees at least as many before it
  // stops for the budget, so that a sweep spread over frames keeps pace with allocation.
  int32_t madeSinceStep = 0;
  // Objects the thread is freeing (its alone while it is busy); s.batch fills meanwhile.
  PlainList<SweptObject> inFlight;
  int32_t sweepQuota = 0;
  int32_t sweepSlot = 0, sweepFreed = 0, sweepPassed = 0, sweepLiveAtStart = 0;
  // Compaction after a collection of depth > 1, spread over steps (CompactSlice).
  bool compacting = false;
  int32_t compactSlot = 0, compactTo = 0, compactStop = 0, compactDepth = 0;
  uint32_t compactStamp = 0;

  // Object table.
  KvObjectBase** slots = nullptr;
  uint8_t* slotInfo = nullptr;  // SLOT_* per slot, 0 for an empty slot
  int32_t capacity = 0;
  int32_t lowestReleased = 0;
  PlainList<int32_t> freeStack;
  int32_t live = 0;

  Generation gens[GC_GENERATIONS];
  std::vector<uint32_t> bitmap;
  std::vector<MarkEntry> markStack;
  std::vector<KvObjectBase*> rootStack;
  KvObjectBase* globalObject = nullptr;
  GCObjectContainer* rootContainer = nullptr;

  // Collector thread hand-over.
  PlainList<SweptObject> batch;
  // Objects whose recorded slot differed from the slot they were swept from (the thread's
  // alone while it is busy; reported by the main thread).
  std::vector<std::pair<int32_t, int32_t>> wrongSlots;
  GCStepTrace trace{};
  int64_t traceMark = 0;
  std::atomic<uint32_t> requestedBatches{0}, doneBatches{0};
  CThread* thread = nullptr;
  bool threadRunning = false;
  GCFreeList threadList;
  KvObjectBase* pendingHead[OBJECT_KIND_COUNT] = {};
  KvObjectBase* pendingTail[OBJECT_KIND_COUNT] = {};
  int32_t pendingCount[OBJECT_KIND_COUNT] = {};
  std::atomic<int64_t> threadTimeShared{0};
  // Unreachable arrays whose elements are released; their memory goes once nothing that
  // the collector thread hands back can still name them.
  // Chained through the records' pool links: no list to grow during a sweep. (A growing
  // list's reallocation, asked for while the collector thread frees many small blocks,
  // made the allocator merge them all first: up to 10 ms in one sweep slice.)
  KvObjectBase* deadArraysHead = nullptr;
  KvObjectBase* deadArraysTail = nullptr;
  int32_t deadArrayCount = 0;
  // Dead arrays nothing can name any more, deleted a few per step (DeleteArrays).
  KvObjectBase* deletableHead = nullptr;
  KvObjectBase* deletableTail = nullptr;
  int32_t deletableCount = 0;
  int32_t arraysMadeSinceStep = 0;
  int32_t arraysMade = 0;            // since the last collection that could free arrays
  int32_t arraysLive = 0;
  int32_t arraysLiveAfterDeep = 0;   // live arrays after that collection

  State() {
    capacity = 128;
    slots = (KvObjectBase**)std::calloc((size_t)capacity, sizeof(KvObjectBase*));
    slotInfo = (uint8_t*)std::calloc((size_t)capacity, 1);
    for (int32_t i = capacity - 1; i >= 0; --i) freeStack.Push(i);
    for (auto& g : gens) g.set.Init(16);
  }
};

State& S() {
  static State* s = new State();  // lives to the end of the process
  return *s;
}

bool InWindow(int32_t slot) {
  State& s = S();
  return slot >= s.windowFirst && slot < s.windowEnd;
}

// The slot record of an object that holds a slot, else null.
uint8_t* SlotInfoOf(const KvObjectBase* o) {
  State& s = S();
  int32_t slot = o->m_gcSlot;
  return slot >= 0 && slot < s.capacity && s.slots[slot] == o ? &s.slotInfo[slot] : nullptr;
}

uint8_t GenerationBits(int32_t generation) {
  return (uint8_t)(generation < 0 ? 0 : generation > SLOT_GENERATION ? SLOT_GENERATION : generation);
}

void SyncGeneration(const KvObjectBase* o) {
  if (uint8_t* info = SlotInfoOf(o)) *info = (uint8_t)((*info & ~SLOT_GENERATION) | GenerationBits(o->m_generation));
}

bool BitSet(int32_t slot) {
  State& s = S();
  size_t w = (size_t)slot >> 5;
  return w < s.bitmap.size() && (s.bitmap[w] >> (slot & 31)) & 1u;
}

void MarkArrayElement(RValue* element, void*) { GC_MarkValue(element); }

// Only classes whose freeing touches nothing but their own memory go to the thread.
bool MayFreeOnThread(KvObjectBase* o) {
  const std::type_info& t = typeid(*o);
  return t == typeid(KvObjectBase) || t == typeid(CScriptRef) || t == typeid(CWeakRef) ||
         t == typeid(GCObjectContainer);
}

// The collector's record of an array: a kind-5 object in the table that stands for the
// array in generations, barriers and marking, and frees it when unreachable.
class KvArrayObject final : public KvObjectBase {
 public:
  explicit KvArrayObject(RefDynamicArrayOfRValue* a) : m_array(a) {
    m_kind = OBJECT_KIND_ARRAY;
    // Arrays start in the oldest generation that objects made while the game runs reach:
    // every object stored into one is then remembered by the barrier, and no young
    // collection depends on a barrier from the array's holders (compiled member stores
    // and value copies do not always name the holder). Collections of depth 2 and more
    // free them; ARRAY_DEEP_TRIGGER asks for one when many were made.
    State& s = S();
    int32_t saved = s.allocGeneration;
    if (saved < ARRAY_GENERATION) s.allocGeneration = ARRAY_GENERATION;
    GC_NoteNewObject(this);
    s.allocGeneration = saved;
    ++s.arraysMade;
    ++s.arraysMadeSinceStep;
    ++s.arraysLive;
  }
  ~KvArrayObject() override { --S().arraysLive; }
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
    State& s = S();
    m_poolNext = nullptr;  // arrays are never pooled: the link is free for the dead chain
    if (s.deadArraysTail) s.deadArraysTail->m_poolNext = this;
    else s.deadArraysHead = this;
    s.deadArraysTail = this;
    ++s.deadArrayCount;
  }
  void FreeOnCollectorThread(bool, GCFreeList*) override {}  // never handed to the thread
  RefDynamicArrayOfRValue* m_array;
};

// The dead arrays of the collections so far can no longer be named by anything the thread
// hands back: they may be deleted from now on.
void ReleaseDeadArrays() {
  State& s = S();
  if (s.deadArraysHead == nullptr) return;
  if (s.deletableTail) s.deletableTail->m_poolNext = s.deadArraysHead;
  else s.deletableHead = s.deadArraysHead;
  s.deletableTail = s.deadArraysTail;
  s.deletableCount += s.deadArrayCount;
  s.deadArraysHead = s.deadArraysTail = nullptr;
  s.deadArrayCount = 0;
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
    r->m_poolNext = nullptr;
    RefDynamicArrayOfRValue* a = r->m_array;
    r->m_array = nullptr;
    if (a) {
      a->m_gcObject = nullptr;
      Array_Destroy(a);
    }
    delete r;
    ++done;
  }
}

void DeleteAllArrays() {
  ReleaseDeadArrays();
  DeleteArrays(INT64_MAX, INT64_MAX);
}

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
  delete r;  // leaves its slot, sets and the mark stack
}

}  // namespace

KvObjectBase* GC_ArrayObject(RefDynamicArrayOfRValue* array) { return ArrayRecord(array); }

bool GC_IsCondemned(const KvObjectBase* o) {
  State& s = S();
  return s.sweeping && o->m_gcSlot >= s.sweepSlot && o->m_gcSlot < s.windowEnd && !BitSet(o->m_gcSlot) &&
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
  return s.deadArrayCount + s.deletableCount;
}
uint32_t GC_CollectionNumber() { return S().collectionNumber; }
bool GC_InProgress() { return S().inProgress; }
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
    s.capacity = cap;
  }
  int32_t slot = -1;
  while (!s.freeStack.Empty()) {
    int32_t c = s.freeStack.Pop();
    if (c < s.capacity && !InWindow(c) && s.slots[c] == nullptr) { slot = c; break; }
  }
  if (slot < 0) {
    int32_t start = s.lowestReleased < s.capacity ? s.lowestReleased : 0;
    for (int32_t n = 0; n < s.capacity; ++n) {
      int32_t c = (start + n) % s.capacity;
      if (!InWindow(c) && s.slots[c] == nullptr) { slot = c; break; }
    }
  }
  s.slots[slot] = obj;
  // Until its maker says otherwise, an object is looked at by the sweep.
  s.slotInfo[slot] = SLOT_USED | SLOT_MAIN_THREAD;
  ++s.live;
  ++s.madeSinceStep;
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
  if (o->m_gcSlot < 0 && !(o->m_flags & (KVOBJ_FLAG_REMEMBERED | KVOBJ_FLAG_QUEUED))) return;
  State& s = S();
  if (o->m_flags & KVOBJ_FLAG_REMEMBERED)
    for (auto& g : s.gens) g.set.Remove(o);
  if (o->m_flags & KVOBJ_FLAG_QUEUED)
    for (size_t i = (size_t)s.processed; i < s.markStack.size(); ++i)
      if (!s.markStack[i].isValue && s.markStack[i].p == o) s.markStack[i].p = nullptr;
  for (KvObjectBase*& r : s.rootStack)
    if (r == o) r = nullptr;
  o->m_flags &= ~(KVOBJ_FLAG_REMEMBERED | KVOBJ_FLAG_QUEUED);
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

void GC_NoteGenerationChanged(KvObjectBase* obj) { SyncGeneration(obj); }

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
              ((info & SLOT_MAIN_THREAD) || typeid(*o) == typeid(KvObjectBase)) &&
              ((info & (SLOT_MAIN_THREAD | SLOT_MAY_DISPOSE)) || o->FindDispose() == nullptr);
    wrong += !ok;
  }
  return wrong + (occupied != s.live);  // an object overwritten in its slot leaves the count high
}

void GCGeneration_AddObject(int32_t generation, KvObjectBase* obj) {
  obj->m_flags |= KVOBJ_FLAG_REMEMBERED;
  if (uint8_t* info = SlotInfoOf(obj)) *info |= SLOT_REMEMBERED;
  ObjectSet_Insert(S().gens[generation].set, obj);
}

void GC_RemoveFromGenerations(KvObjectBase* obj) {
  // Every set, not only those up to its own generation: promotion of the sets and the
  // entries kept for objects a deep collection does not promote put objects above it.
  for (auto& g : S().gens) g.set.Remove(obj);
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
  ObjectSet_Insert(c->m_set, obj);
  GC_WriteBarrier(c, obj);
}

void GC_RemoveRootObject(KvObjectBase* obj) {
  State& s = S();
  if (obj == nullptr || s.rootContainer == nullptr) return;
  obj->DetachFromEngine();
  s.rootContainer->Remove(obj);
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
static bool MarkedNow(KvObjectBase* o) { return o->m_markStamp == S().collectionNumber; }

// An object's generation once the pending compaction is done: it promotes the objects it
// has not reached yet below depth - 1 (unless made while that collection ran), and the
// remembered sets already stand for that.
static int32_t GenerationAfterCompaction(const KvObjectBase* o) {
  State& s = S();
  int32_t g = o->m_generation;
  if (s.compacting && g < s.compactDepth - 1 && o->m_creationStamp != s.compactStamp && o->m_gcSlot >= s.compactSlot &&
      o->m_gcSlot < s.compactStop && s.slots[o->m_gcSlot] == o)
    return g + 1;
  return g;
}

static void BarrierCore(KvObjectBase* a, int32_t aGen, bool aMarkedOrOutside, KvObjectBase* b) {
  State& s = S();
  bool pushed = false;
  bool bCandidate = s.inProgress && InWindow(b->m_gcSlot) && !MarkedNow(b) && b->m_generation <= s.markDepth;
  if (bCandidate && aMarkedOrOutside) {
    GC_MarkObject(b, false);
    pushed = true;
  }
  int32_t bGen = s.compacting ? GenerationAfterCompaction(b) : b->m_generation;
  const int32_t k = s.collectingDepth;
  if (s.inProgress && bGen < k - 1 && b->m_creationStamp == s.collectionNumber) {
    // Made while a deep collection runs: it keeps its generation, while the holder may be
    // promoted and the sets below k - 1 are moved up when the collection ends. It is
    // remembered itself in every generation below the holder's coming one (the entries of
    // such objects are not moved up).
    int32_t top = aGen;
    if (a != nullptr && a->m_creationStamp != s.collectionNumber && a->m_generation < k - 1) top = a->m_generation + 1;
    for (int32_t g = bGen; g < top; ++g) GCGeneration_AddObject(g, b);
    return;
  }
  if (bGen >= aGen) return;
  GCGeneration_AddObject(bGen, b);
  if (bCandidate && !pushed) GC_MarkObject(b, false);
  if (a != nullptr)
    for (int32_t g = bGen + 1; g < aGen; ++g) GCGeneration_AddObject(g, a);
}

void GC_WriteBarrier(KvObjectBase* a, KvObjectBase* b) {
  State& s = S();
  if (!s.enabled || a == nullptr || b == nullptr) return;
  int32_t aGen = s.compacting ? GenerationAfterCompaction(a) : a->m_generation;
  BarrierCore(a, aGen, MarkedNow(a) || !InWindow(a->m_gcSlot), b);
}

// A store whose holder is not an object (array elements, value copies without a source):
// the stored object is remembered as if an old object held it.
static void BarrierFromOld(KvObjectBase* b) {
  if (!S().enabled || b == nullptr) return;
  BarrierCore(nullptr, GC_GENERATIONS - 1, true, b);
}

void GC_MarkObject(KvObjectBase* o, bool forced) {
  State& s = S();
  if (o == nullptr) return;
  if ((o->m_flags & KVOBJ_FLAG_QUEUED) || o->m_markStamp == s.collectionNumber) return;
  if (!forced && o->m_generation > s.markDepth) return;
  o->m_flags |= KVOBJ_FLAG_QUEUED;
  s.markStack.push_back({o, false, forced});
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

bool GC_MarkBegin(KvObjectBase* o, uint32_t* bitmap, int32_t bits) {
  State& s = S();
  bool force = s.forceNextMark;
  s.forceNextMark = false;
  if (!force && o->m_generation > s.markDepth) return false;
  if (o->m_markStamp == s.collectionNumber) return false;
  o->m_markStamp = s.collectionNumber;
  ++s.markedCount;
  o->m_flags &= ~KVOBJ_FLAG_DISPOSED;
  int32_t slot = o->m_gcSlot;
  if (bitmap && slot >= 0 && slot < bits) bitmap[slot >> 5] |= 1u << (slot & 31);
  return true;
}

void GC_ClearMarkStack() {
  State& s = S();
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

static void HookArrayStore(RefDynamicArrayOfRValue* container, const RValue* stored) {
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
  g_RValueCollectorHooks.arrayStore = HookArrayStore;
  g_RValueCollectorHooks.arrayCreated = HookArrayCreated;
  g_ArrayCollectorForget = HookArrayForget;
}

// ---- collector thread ------------------------------------------------------------------------------
bool GC_ThreadBusy() {
  State& s = S();
  return s.doneBatches.load(std::memory_order_acquire) < s.requestedBatches.load(std::memory_order_acquire);
}

static void HandOverBatch();

void GC_WaitForThread() {
  for (;;) {
    while (GC_ThreadBusy()) std::this_thread::yield();
    if (S().batch.Empty()) return;
    HandOverBatch();
  }
}

static void ThreadFreeBatch() {
  State& s = S();
  const size_t n = s.inFlight.size;
  const SweptObject* list = s.inFlight.data;
  for (size_t i = 0; i < n; ++i) {
    if (i + 4 < n) __builtin_prefetch(list[i + 4].obj, 1);
    KvObjectBase* obj = list[i].obj;
    if (int32_t slot = list[i].slot; slot >= 0) {
      // Swept unseen by the main thread: what it would have reset is reset here.
      if (obj->m_gcSlot != slot) s.wrongSlots.push_back({obj->m_gcSlot, slot});
      obj->m_gcSlot = -1;
      obj->m_flags = KVOBJ_FLAG_EXTENSIBLE;
    }
    int32_t k = obj->m_kind;
    obj->m_generation = 0;
    obj->m_className = nullptr;
    obj->m_prototype = nullptr;
    if (KvObject_IsPlainPooled(obj)) {
      obj->FreeOnCollectorThread(true, &s.threadList);  // its small map stays for reuse
      obj->m_poolNext = nullptr;
      obj->m_poolPrev = s.pendingTail[k];
      if (s.pendingTail[k]) s.pendingTail[k]->m_poolNext = obj;
      else s.pendingHead[k] = obj;
      s.pendingTail[k] = obj;
      ++s.pendingCount[k];
    } else if (typeid(*obj) == typeid(KvObjectBase)) {
      obj->FreeOnCollectorThread(false, &s.threadList);
      delete obj;
    } else {
      obj->FreeOnCollectorThread(false, &s.threadList);  // deletes it
    }
  }
}

static uint32_t ThreadProc(CThread* self) {
  State& s = S();
  int64_t previousStart = -1;
  int64_t pause = -1;
  while (!self->StopRequested()) {
    int64_t t = NowMicros();
    bool busy = GC_ThreadBusy();
    int64_t deadline = -1;
    if (previousStart >= 0) {
      double fps = g_GCFramesPerSecond ? g_GCFramesPerSecond() : 60.0;
      if (fps < 2) fps = 1;
      int64_t period = (int64_t)(1000000.0 / fps);
      int64_t span = busy ? t - previousStart : period;
      int64_t d = span < period ? span : period;
      if (d > 40000) d = 40000;
      deadline = t + d;
    }
    if (busy) {
      ThreadFreeBatch();
      s.doneBatches.fetch_add(1, std::memory_order_release);
    }
    if (deadline >= 0) {
      int64_t now = NowMicros();
      if (busy) s.threadTimeShared.store(now - t);
      if (pause < 0) {
        pause = 0;
      } else {
        int64_t x = (int64_t)((double)(deadline - now) * 0.7);
        if (x < pause) pause = x;
        else pause = pause + (int64_t)((double)(deadline - now - pause) * 0.02);
      }
      if (pause < 0) pause = 0;
      Timing_Sleep(pause > 0 ? pause : 50, false);
    }
    previousStart = t;
  }
  return 0;
}

void GC_StartThread() {
  State& s = S();
  if (s.threadRunning || !s.enabled) return;
  s.thread = new CThread();
  s.threadRunning = Thread_Start(s.thread, ThreadProc, nullptr, "GC Thread", 1);
  if (!s.threadRunning) {
    delete s.thread;
    s.thread = nullptr;
  }
}

void GC_StopThread() {
  State& s = S();
  if (!s.threadRunning) return;
  GC_WaitForThread();
  s.thread->RequestStop();
  Thread_WaitForExit(s.thread);
  delete s.thread;
  s.thread = nullptr;
  s.threadRunning = false;
  GC_ProcessFreeLists();
}

void GC_ProcessFreeLists() {
  State& s = S();
  if (GC_ThreadBusy()) return;
  for (const auto& w : s.wrongSlots) DebugConsoleOutput("Entry in wrong slot - entry = %d, actual = %d\n", w.first, w.second);
  s.wrongSlots.clear();
  for (int32_t k = 0; k < OBJECT_KIND_COUNT; ++k) {
    if (s.pendingHead[k] == nullptr) continue;
    ObjectPool_PushList(k, s.pendingHead[k], s.pendingTail[k], s.pendingCount[k]);
    s.pendingHead[k] = s.pendingTail[k] = nullptr;
    s.pendingCount[k] = 0;
  }
  GCFreeList& l = s.threadList;
  for (int32_t i = l.decrefCount - 1; i >= 0; --i) {
    RValue* v = l.decref[i];
    if (l.mode[i] != GC_RECORD_RETURN_POOL) {
      uint32_t k = v->kind & MASK_KIND_RVALUE;
      if (k == VALUE_ARRAY || k == VALUE_STRING || k == VALUE_OBJECT || k == VALUE_PTR) RValue_FreeAny(v);
      else DebugConsoleOutput("Invalid rval found in decref list\n");
    }
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
    // The value-record quick list belongs to the main thread: records come back here.
    if (l.mode[i] == GC_RECORD_RELEASE_HEAP) MemFree(v);
    else RValuePool_Release(v, nullptr);
  }
  l.decrefCount = 0;
  RValuePool_SpliceIntoQuickList(&l.records);
  s.inFlight.Clear();
  // Objects still to be swept or waiting for the thread may hold the arrays freed so far.
  if (!s.sweeping && s.batch.Empty()) ReleaseDeadArrays();
}

// Gives the thread the objects swept so far once it is idle (freeing them here when it is
// not running); the main thread never waits for it.
static void HandOverBatch() {
  State& s = S();
  if (s.batch.Empty() || GC_ThreadBusy()) return;
  GC_ProcessFreeLists();
  s.inFlight.Swap(s.batch);
  if (!s.threadRunning) {
    ThreadFreeBatch();
    GC_ProcessFreeLists();
    return;
  }
  s.requestedBatches.fetch_add(1, std::memory_order_release);
}

// ---- the collection --------------------------------------------------------------------------------
static void ResetWindow() {
  S().windowFirst = 0;
  S().windowEnd = 0;
}

// Removes a dead object from every remembered set it may be in (promotion can leave an
// object in the set of a generation above its own).
static void ForgetRemembered(KvObjectBase* o) {
  for (auto& g : S().gens) g.set.Remove(o);
}

// The sweep's visit of a dead object that it must look at on the main thread: weak
// references, engine teardown, classes freed here.
static void SweepOnMainThread(KvObjectBase* o, int32_t slot) {
  State& s = S();
  if (o->m_gcSlot != slot) DebugConsoleOutput("Entry in wrong slot - entry = %d, actual = %d\n", o->m_gcSlot, slot);
  if (o->m_flags & KVOBJ_FLAG_REMEMBERED) {
    ForgetRemembered(o);
    o->m_flags &= ~KVOBJ_FLAG_REMEMBERED;
  }
  if (s.threadedNow && MayFreeOnThread(o)) {
    // Weak references stay on the main thread; the thread frees only memory private to
    // the object (these classes have no engine teardown).
    if (o->m_weakRefs != nullptr || o->m_kind == OBJECT_KIND_WEAKREF) o->ClearWeakRefs();
    GC_ReleaseObjectSlot(o);
    o->m_flags = KVOBJ_FLAG_EXTENSIBLE;
    s.batch.Push({o, -1});
  } else {
    // Pooled plain objects keep their small member map for the next user.
    KvObjectBase::FreeByCollector(o, KvObject_IsPlainPooled(o));
  }
}

// Sweeps the window from the cursor until it is done (true) or the deadline has passed.
// A dead object that frees only its own memory is decided from the slot records alone and
// handed to the collector thread unseen: the main thread gives back its slot and leaves
// every per-object step to the thread. Other dead objects are visited here.
static bool SweepSlice(int32_t k, int64_t deadline) {
  State& s = S();
  int32_t slot = s.sweepSlot;
  int32_t end = s.windowEnd < s.capacity ? s.windowEnd : s.capacity;
  int32_t sinceClock = 0;
  bool completed = true;
  const bool threaded = s.threadedNow;
  const uint32_t* bits = s.bitmap.data();
  int32_t bitWords = (int32_t)s.bitmap.size();
  int32_t passed = s.sweepPassed, freed = 0, quota = s.sweepQuota;
  const int32_t passLimit = s.sweepLiveAtStart;
  const uint8_t maxGeneration = (uint8_t)k;
  // The lists are filled through cursors and get room a chunk at a time; their sizes are
  // brought up to date whenever the main-thread path (which pushes itself) runs, when a
  // chunk is used up, and at the end. Room for the whole window at once made the lists
  // grow with the window (millions of slots) rather than with what is freed, and one
  // such growth could cost milliseconds in a slice.
  const size_t chunk = 4096;
  s.batch.Reserve(s.batch.size + chunk);
  s.freeStack.Reserve(s.freeStack.size + chunk);
  SweptObject* batchOut = s.batch.data + s.batch.size;
  int32_t* freeOut = s.freeStack.data + s.freeStack.size;
  KvObjectBase** slots = s.slots;
  uint8_t* infos = s.slotInfo;
  int32_t released = 0, lowest = s.lowestReleased;
  // Per byte of eight slot records: bit 3 of (generation + genBias) is set when the
  // generation is above the collected depth (no byte carries: at most 7 + 7).
  const uint64_t genBias = (uint64_t)(7 - maxGeneration) * 0x0101010101010101ull;
  // A slice owes its quota, but where the dead lie sparse it does not walk on for it past
  // this: after a compaction spread over frames the young dead lie scattered in a window of
  // millions of slots, and walking to the quota took several milliseconds in one slice.
  // Where most slots walked are freed (steady churn) the quota is paid in full.
  const int64_t hardDeadline = deadline > INT64_MAX - SWEEP_OVERRUN_MICROS ? INT64_MAX : deadline + SWEEP_OVERRUN_MICROS;
  int64_t walked = 0;
  for (; slot < end && passed < passLimit; ++slot) {
    if ((++walked & 4095) == 0 && hardDeadline != INT64_MAX && walked > 16 * (int64_t)freed &&
        NowMicros() > hardDeadline) {
      completed = false;  // this slot is not looked at yet
      break;
    }
    // Stretches of empty slots and of objects older than the collected generations (a young
    // collection after a compaction spans the old objects between scattered young ones) pass
    // 8 at a time, from the slot records alone: walking millions of them one by one through
    // the table cost several milliseconds in one slice.
    if ((slot & 7) == 0 && slot + 8 <= end) {
      uint64_t eight;
      std::memcpy(&eight, infos + slot, sizeof eight);
      if (eight == 0) {
        slot += 7;
        continue;
      }
      const uint64_t used = (eight >> 3) & 0x0808080808080808ull;  // SLOT_USED moved to bit 3
      const uint64_t older = ((eight & 0x0707070707070707ull) + genBias) & 0x0808080808080808ull;
      if ((used & ~older) == 0) {
        passed += __builtin_popcountll(used);
        slot += 7;
        continue;
      }
    }
    int32_t word = slot >> 5;
    uint32_t marks = word < bitWords ? bits[word] : 0u;
    if ((slot & 31) == 0 && marks == 0xFFFFFFFFu && slot + 32 <= end) {
      slot += 31;
      passed += 32;
      continue;
    }
    KvObjectBase* o = slots[slot];
    if (o == nullptr) continue;
    ++passed;
    if ((marks >> (slot & 31)) & 1u) continue;
    uint8_t info = infos[slot];
    if ((info & SLOT_GENERATION) > maxGeneration) continue;
    if (threaded && !(info & SLOT_MAIN_THREAD)) {
      if (batchOut == s.batch.data + s.batch.capacity || freeOut == s.freeStack.data + s.freeStack.capacity) {
        s.batch.size = (size_t)(batchOut - s.batch.data);
        s.freeStack.size = (size_t)(freeOut - s.freeStack.data);
        s.batch.Reserve(s.batch.size + chunk);
        s.freeStack.Reserve(s.freeStack.size + chunk);
        batchOut = s.batch.data + s.batch.size;
        freeOut = s.freeStack.data + s.freeStack.size;
      }
      if (info & SLOT_REMEMBERED) ForgetRemembered(o);
      slots[slot] = nullptr;
      infos[slot] = 0;
      *freeOut++ = slot;
      if (slot < lowest) lowest = slot;
      ++released;
      *batchOut++ = SweptObject{o, slot};
    } else {
      s.batch.size = (size_t)(batchOut - s.batch.data);
      s.freeStack.size = (size_t)(freeOut - s.freeStack.data);
      s.live -= released;
      s.lowestReleased = lowest;
      released = 0;
      // Dead objects lie scattered in memory: fetch one a few slots ahead so that the
      // loads of this path overlap instead of waiting one after another.
      if (slot + 8 < end)
        if (KvObjectBase* ahead = slots[slot + 8]) {
          __builtin_prefetch(ahead, 1);
          __builtin_prefetch(reinterpret_cast<char*>(ahead) + 64, 1);
        }
      SweepOnMainThread(o, slot);
      ++s.trace.sweptOnMainThread;
      // Freeing may have run destructors that made objects: take the table, its bitmap and
      // the lists anew.
      slots = s.slots;
      infos = s.slotInfo;
      bits = s.bitmap.data();
      bitWords = (int32_t)s.bitmap.size();
      lowest = s.lowestReleased;
      s.batch.Reserve(s.batch.size + chunk);
      s.freeStack.Reserve(s.freeStack.size + chunk);
      batchOut = s.batch.data + s.batch.size;
      freeOut = s.freeStack.data + s.freeStack.size;
    }
    ++freed;
    --quota;
    if (++sinceClock >= 64 && quota <= 0) {
      sinceClock = 0;
      if (NowMicros() > deadline) {
        ++slot;
        completed = false;
        break;
      }
    }
  }
  s.batch.size = (size_t)(batchOut - s.batch.data);
  s.freeStack.size = (size_t)(freeOut - s.freeStack.data);
  s.live -= released;
  s.lowestReleased = lowest;
  s.sweepPassed = passed;
  s.sweepFreed += freed;
  s.sweepQuota = quota;
  s.trace.swept += freed;
  if (!completed && slot < end && passed < passLimit) {
    s.sweepSlot = slot;
    s.windowFirst = slot;  // swept slots may be handed out again
    return false;
  }
  s.sweepSlot = end;
  s.trace.windowSlots = s.windowEnd - s.windowFirst;
  return true;
}

// One slice of the compaction that follows a collection of depth > 1: objects move to the
// lowest empty slot below them, those below generation depth - 1 (and not made while that
// collection ran) are promoted, and the generations' slot ranges are rebuilt. The walk
// reads the slot records and loads an object only to promote or move it. Slots below
// compactTo are filled, those from compactTo up to the cursor are empty; the window
// [compactTo, end) keeps new objects out of both. True when the compaction is done.
static bool CompactSlice(int64_t deadline) {
  State& s = S();
  if (!s.compacting) return true;
  KvObjectBase** slots = s.slots;
  uint8_t* infos = s.slotInfo;
  int32_t slot = s.compactSlot, to = s.compactTo;
  const int32_t stop = s.compactStop < s.capacity ? s.compactStop : s.capacity;
  const int32_t promoteBelow = s.compactDepth - 1;
  const uint32_t stamp = s.compactStamp;
  int32_t rangeFirst[GC_GENERATIONS], rangeLast[GC_GENERATIONS];
  for (int32_t g = 0; g < GC_GENERATIONS; ++g) {
    rangeFirst[g] = INT32_MAX;
    rangeLast[g] = -1;
  }
  int32_t sinceClock = 0;
  for (; slot < stop; ++slot) {
    // At least this many slots a slice, so that a budget of 0 still moves on.
    if (++sinceClock >= 4096) {
      sinceClock = 0;
      if (NowMicros() > deadline) break;
    }
    uint8_t info = infos[slot];
    if (info == 0) continue;
    int32_t generation = info & SLOT_GENERATION;
    if (generation < promoteBelow) {
      KvObjectBase* o = slots[slot];
      if (o->m_creationStamp != stamp) {  // made while the collection ran: survived nothing yet
        generation = ++o->m_generation;
        info = (uint8_t)((info & ~SLOT_GENERATION) | GenerationBits(generation));
        infos[slot] = info;
      }
    }
    int32_t at = slot;
    if (to < slot) {
      KvObjectBase* o = slots[slot];
      slots[to] = o;
      infos[to] = info;
      slots[slot] = nullptr;
      infos[slot] = 0;
      o->m_gcSlot = to;
      at = to;
    }
    ++to;
    int32_t g = generation < GC_GENERATIONS ? generation : GC_GENERATIONS - 1;
    if (at < rangeFirst[g]) rangeFirst[g] = at;
    if (at > rangeLast[g]) rangeLast[g] = at;
  }
  for (int32_t g = 0; g < GC_GENERATIONS; ++g)
    if (rangeLast[g] >= 0) {
      GCGeneration_NoteSlot(g, rangeFirst[g]);
      GCGeneration_NoteSlot(g, rangeLast[g]);
    }
  s.compactSlot = slot;
  s.compactTo = to;
  if (slot < stop) {
    s.windowFirst = to;
    return false;
  }
  s.compacting = false;
  ResetWindow();
  s.freeStack.Clear();
  // Slot search resumes just past the compacted objects.
  while (to < s.capacity && slots[to] != nullptr) ++to;
  s.lowestReleased = to < s.capacity ? to : 0;
  return true;
}

bool GC_Compacting() { return S().compacting; }

// Adds the time since the previous phase ended to one phase of the step's trace.
static void TracePhase(int64_t* phase) {
  State& s = S();
  int64_t now = NowMicros();
  *phase += now - s.traceMark;
  s.traceMark = now;
}

void GC_GetStepTrace(GCStepTrace* out) { *out = S().trace; }

// Returns true when the collection completed in this call.
static bool RunCollection(int32_t k, int32_t f, bool finish) {
  State& s = S();
  int64_t t0 = NowMicros();
  Generation& G = s.gens[k];
  if (!s.inProgress) {
    ++s.collectionNumber;
    s.markDepth = k;
    s.collectingDepth = k;
    s.sweeping = false;
    G.traversalTime = 0;
    int32_t first = INT32_MAX, last = -1;
    for (int32_t g = 0; g <= k; ++g) {
      if (s.gens[g].firstSlot < first) first = s.gens[g].firstSlot;
      if (s.gens[g].lastSlot > last) last = s.gens[g].lastSlot;
    }
    if (last < 0) { s.windowFirst = 0; s.windowEnd = 0; }
    else { s.windowFirst = first; s.windowEnd = last + 1; }
    GC_ClearMarkStack();
    s.inProgress = true;
    s.markedCount = 0;
    s.processed = 0;
    // Only the window's bits are ever read: clearing the whole table's bitmap would cost
    // more than a young collection.
    size_t words = ((size_t)s.capacity + 31) / 32;
    if (s.bitmap.size() < words) s.bitmap.resize(words, 0u);
    if (s.windowEnd > s.windowFirst) {
      size_t firstWord = (size_t)s.windowFirst >> 5, lastWord = (size_t)(s.windowEnd - 1) >> 5;
      std::memset(&s.bitmap[firstWord], 0, (lastWord - firstWord + 1) * sizeof(uint32_t));
    }
    int32_t oldest = 0;
    ObjectSet_ForEach(G.set, [&](KvObjectBase* o) {
      GC_MarkObject(o, true);
      int32_t age = (int32_t)(s.collectionNumber - o->m_creationStamp);
      if (age > oldest) oldest = age;
    });
    G.oldestAge = oldest;
  } else if (s.bitmap.size() < ((size_t)s.capacity + 31) / 32) {
    s.bitmap.resize(((size_t)s.capacity + 31) / 32, 0u);
  }
  TracePhase(&s.trace.start);  // setting up a new collection counts as the step's start
  int64_t deadline = t0 + s.targetFrameTime;

  if (!s.sweeping) {
    if (g_GCServiceRoots) {
      KvObjectBase* roots[8];
      int n = g_GCServiceRoots(roots, 8);
      for (int i = 0; i < n; ++i)
        if (roots[i] && !(roots[i]->m_flags & KVOBJ_FLAG_QUEUED) && !MarkedNow(roots[i])) GC_MarkObject(roots[i], true);
    }
    // Objects native code is working on (temporary roots) stay alive should a step run
    // while it holds them; between frames the stack is empty and this costs nothing.
    for (KvObjectBase* r : s.rootStack)
      if (r && !(r->m_flags & KVOBJ_FLAG_QUEUED) && !MarkedNow(r)) GC_MarkObject(r, true);

    if (s.previousLive >= 0) {
      int32_t grown = s.live - s.previousLive;
      if (grown < 0) grown = 0;
      s.estimate = (float)grown * 3.0f * 0.02f + (1.0f - 0.02f) * s.estimate;
    }
    s.previousLive = s.live;
    s.estimateTaken = true;

    int32_t doneThisStep = 0;
    // Entries are taken from the top: the stack then holds only the entries still to do
    // (a queue of all entries ever pushed grows to the live set and its doubling, copies and
    // page faults land in one step).
    while (s.markStack.size() > (size_t)s.processed) {
      // Queued objects lie scattered: fetch one a few entries ahead so the misses overlap.
      if (s.markStack.size() > (size_t)s.processed + 8) {
        const char* ahead = static_cast<const char*>(s.markStack[s.markStack.size() - 9].p);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
      }
      MarkEntry e = s.markStack.back();
      s.markStack.pop_back();
      if (e.isValue) {
        GC_MarkValue((RValue*)e.p);
      } else if (e.p != nullptr) {  // null: the object was deleted while queued
        KvObjectBase* o = (KvObjectBase*)e.p;
        if (e.forced) s.forceNextMark = true;
        o->Mark(s.bitmap.data(), (int32_t)s.bitmap.size() * 32);
        s.forceNextMark = false;
        o->m_flags &= ~KVOBJ_FLAG_QUEUED;
      }
      ++doneThisStep;
      ++s.trace.markEntries;
      if (!finish && (float)doneThisStep >= s.estimate && (doneThisStep & 31) == 0) {
        int64_t now = NowMicros();
        if (now > deadline) {
          G.traversalTime += now - t0;
          TracePhase(&s.trace.mark);
          return false;
        }
      }
    }
    s.markStack.clear();
    s.processed = 0;
    TracePhase(&s.trace.mark);

    // The sweep does not wait for the thread: what it finds joins the next batch.
    if (finish) GC_WaitForThread();
    else HandOverBatch();
    if (!GC_ThreadBusy()) GC_ProcessFreeLists();
    TracePhase(&s.trace.handBack);

    s.markDepth = 5;
    s.threadedNow = s.threadedOption && s.threadRunning;

    // Dispose pass: objects about to be freed get their dispose method now, while every
    // object is still intact; they are freed by a later collection unless reached again.
    if (s.scriptsMayRun && g_GCCallDispose) {
      bool called = false;
      std::vector<KvObjectBase*> toDispose;
      int32_t end = s.windowEnd < s.capacity ? s.windowEnd : s.capacity;
      const uint32_t* bits = s.bitmap.data();
      const int32_t bitWords = (int32_t)s.bitmap.size();
      for (int32_t slot = s.windowFirst; slot < end; ++slot) {
        int32_t word = slot >> 5;
        uint32_t marks = word < bitWords ? bits[word] : 0u;
        if ((slot & 31) == 0 && marks == 0xFFFFFFFFu && slot + 32 <= end) {
          slot += 31;
          continue;
        }
        if ((marks >> (slot & 31)) & 1u) continue;
        // Plain objects that never had a dispose member are passed over unloaded.
        uint8_t info = s.slotInfo[slot];
        if (!(info & (SLOT_MAIN_THREAD | SLOT_MAY_DISPOSE)) || (info & SLOT_GENERATION) > k) continue;
        KvObjectBase* o = s.slots[slot];
        if (o == nullptr || (o->m_flags & KVOBJ_FLAG_DISPOSED)) continue;
        if (o->FindDispose()) toDispose.push_back(o);
      }
      for (KvObjectBase* o : toDispose) {
        RValue* method = o->FindDispose();
        o->m_flags |= KVOBJ_FLAG_DISPOSED;
        if (method == nullptr) continue;
        RValue copy = *method;  // the call may change the member
        g_GCCallDispose(o, &copy);
        called = true;
      }
      if (called) {
        s.inProgress = false;
        ResetWindow();
        G.traversalTime += NowMicros() - t0;
        return true;
      }
    }
    TracePhase(&s.trace.dispose);
    s.sweeping = true;
    s.sweepSlot = s.windowFirst;
    s.sweepFreed = 0;
    s.sweepPassed = 0;
    s.sweepLiveAtStart = s.live;
  }
  // The thread stays idle while the sweep runs: the batch grows over the slices and is
  // handed over once, when the sweep is done.
  bool swept = SweepSlice(k, finish ? INT64_MAX : deadline);
  TracePhase(&s.trace.sweep);
  if (!swept) {
    G.traversalTime += NowMicros() - t0;
    return false;
  }
  s.sweeping = false;
  int32_t freed = s.sweepFreed;
  G.freedLast = freed;
  s.lastFreed = freed;

  if (s.batch.Empty() && !GC_ThreadBusy()) {
    s.threadTimeShared.store(0);
    GC_ProcessFreeLists();  // nothing in flight can name the dead arrays: they go now
  } else {
    HandOverBatch();
    if (finish) GC_WaitForThread();
  }

  // An object the compaction does not promote (made while the collection ran, or outside
  // the table: instances, which the root container holds) keeps its entry too, since it
  // stays in its generation; the moved-up entry stands in for its holders' entries, which
  // move up with them.
  std::vector<KvObjectBase*> stay;
  for (int32_t g = k - 2; g >= 0; --g) {
    stay.clear();
    ObjectSet_ForEach(s.gens[g].set, [&](KvObjectBase* o) {
      if (o->m_creationStamp == s.collectionNumber || o->m_gcSlot < 0) stay.push_back(o);
      ObjectSet_Insert(s.gens[g + 1].set, o);
    });
    ObjectSet_Clear(s.gens[g].set);
    for (KvObjectBase* o : stay) ObjectSet_Insert(s.gens[g].set, o);
  }

  if (k > 1) {
    int32_t first = INT32_MAX, last = -1;
    for (int32_t g = 0; g <= k; ++g) {
      if (s.gens[g].firstSlot < first) first = s.gens[g].firstSlot;
      if (s.gens[g].lastSlot > last) last = s.gens[g].lastSlot;
      s.gens[g].firstSlot = INT32_MAX;
      s.gens[g].lastSlot = -1;
    }
    ResetWindow();
    s.freeStack.Clear();
    if (last >= 0) {
      s.compacting = true;
      s.compactSlot = s.compactTo = first;
      s.compactStop = last < s.capacity ? last + 1 : s.capacity;
      s.compactDepth = k;
      s.compactStamp = s.collectionNumber;
      s.windowFirst = first;  // new objects stay out of the part not compacted yet
      s.windowEnd = s.compactStop;
      CompactSlice(finish ? INT64_MAX : deadline);
    }
  }

  int32_t m = s.markedCount, r = freed;
  if (G.lastCollected < 0) {
    G.baselineMarked = m;
    G.baselineFreed = r;
    G.referenceDepth = k;
  } else if (G.lastCollected + 1 < f) {
    G.referenceDepth = k;
    for (int32_t j = k + 1; j < GC_GENERATIONS; ++j) {
      if (s.gens[j].lastCollected > G.lastCollected) {
        G.baselineMarked = m;
        G.survivalRatio = m == 0 ? 4096.0f : (float)r / (float)m;
        G.referenceDepth = j;
      }
    }
  }
  G.lastCollected = f;
  G.markedLast = m;
  G.traversalTime += NowMicros() - t0;
  s.inProgress = false;
  if (!s.compacting) ResetWindow();
  s.ranThisFrame = true;
  return true;
}

static int32_t NextDepth(int32_t k) {
  State& s = S();
  Generation& G = s.gens[k];
  auto promote = [&]() { return k + 1 > 3 ? 3 : k + 1; };
  if (G.baselineMarked == 0) return 0;
  if (G.markedLast <= 200 && G.traversalTime <= 500) return 0;
  double divisor = (double)(G.baselineMarked - G.baselineFreed);
  double growth = divisor <= 0 ? 0 : (double)(G.markedLast - G.freedLast) / divisor;
  if (growth > 2.0) return promote();
  if (k < 3 && G.markedLast > 0) {
    float sr = G.survivalRatio;
    if (sr == 0) return promote();
    if (sr > 0) {
      float q = (float)G.freedLast / (float)G.markedLast;
      G.survivalRatio = sr * 1.1f;
      if (q < 4.0f && q / sr < 0.5f) return promote();
    }
  }
  if (k != 1 && k != 2) return 0;
  int64_t prev = s.gens[k - 1].traversalTime;
  if (prev <= 0) return 0;
  if ((double)G.traversalTime / (double)prev > 2.0) return promote();
  return 0;
}

static bool CollectStep(int32_t n);

void GC_Collect(int32_t n) {
  State& s = S();
  int64_t t0 = NowMicros();
  s.trace = GCStepTrace{};
  s.trace.depth = s.inProgress ? s.collectingDepth : s.depth;
  s.traceMark = t0;
  bool finish = s.requested || n >= 0;
  int32_t arraysMade = s.arraysMadeSinceStep;
  s.arraysMadeSinceStep = 0;
  const int32_t liveAtStart = s.live;
  const bool slicing = s.enabled && (s.automatic || s.requested) && (s.compacting || (s.inProgress && s.sweeping));
  s.estimateTaken = false;
  s.trace.completed = CollectStep(n);
  // The estimate is growth per step. A step that only sweeps or compacts does not update it,
  // but its allocation must not be counted as the next marking step's growth: after a
  // compaction spread over many frames that lump inflated the estimate several-fold, and
  // every marking step of the next deep collection overran its budget by milliseconds.
  // The live count is taken where a marking step takes it, before the step frees anything.
  if (slicing && !s.estimateTaken && s.previousLive >= 0) s.previousLive = liveAtStart;
  // At least as many as were made, and a few more, so that the backlog always shrinks.
  DeleteArrays(finish ? INT64_MAX : t0 + s.targetFrameTime, finish ? INT64_MAX : (int64_t)arraysMade + 64);
  TracePhase(s.trace.completed ? &s.trace.finish : &s.trace.start);
  s.trace.marked = s.markedCount;
  s.trace.markEstimate = (int32_t)s.estimate;
  if (s.trace.windowSlots == 0) s.trace.windowSlots = s.windowEnd - s.windowFirst;
  s.trace.total = s.traceMark - t0;
}

// One step; true when a collection completed in it.
static bool CollectStep(int32_t n) {
  State& s = S();
  s.ranThisFrame = false;
  s.sweepQuota = s.madeSinceStep;
  s.madeSinceStep = 0;
  HandOverBatch();
  if (!s.enabled) return false;
  if (!s.automatic && !s.requested) return false;
  if (KvObject_RefreshDisposeNames()) {
    // A dispose method's name is new: any object may already hold a member of it.
    for (int32_t i = 0; i < s.capacity; ++i)
      if (s.slotInfo[i]) s.slotInfo[i] |= SLOT_MAY_DISPOSE;
  }
  bool finish = s.requested || n >= 0;
  if (s.compacting) {
    // The previous collection's compaction goes first; a new collection starts once it is
    // done (at once when finishing, else at the next step).
    // Objects made meanwhile are not owed in one go by the next sweep (that would be a long
    // pause): a sweep goes on past its quota until its deadline, so the backlog drains.
    if (!finish) {
      int64_t slice = s.targetFrameTime > COMPACT_SLICE_MICROS ? s.targetFrameTime : COMPACT_SLICE_MICROS;
      CompactSlice(NowMicros() + slice);
      return false;
    }
    CompactSlice(INT64_MAX);
  }
  if (finish && s.inProgress) {
    if (s.sweeping) {
      // Part of the window is freed: the rest must be too before anything is marked
      // again, or survivors would name freed objects.
      int32_t k = s.collectingDepth;
      if (RunCollection(k, s.stepCounter, true)) {
        s.lastDepth = k;
        ++s.stepCounter;
      }
    } else {
      GC_ClearMarkStack();
      s.inProgress = false;
      ResetWindow();
    }
  }
  s.requested = false;
  if (!s.inProgress) {
    if (n >= 0) s.depth = n > 4 ? 4 : n;
    for (int32_t g = 0; g < s.depth; ++g) {
      KvObjectSet& set = s.gens[g].set;
      if (set.m_curSize > 16 && set.m_numUsed * 16 < set.m_curSize) set.Shrink(16);
    }
  }
  int32_t k = s.inProgress ? s.collectingDepth : s.depth;
  s.trace.depth = k;
  TracePhase(&s.trace.start);
  if (!RunCollection(k, s.stepCounter, finish)) return false;
  s.lastDepth = k;
  s.depth = NextDepth(k);
  if (k >= ARRAY_GENERATION) {
    s.arraysMade = 0;
    s.arraysLiveAfterDeep = s.arraysLive;
  } else if (s.depth < ARRAY_GENERATION &&
             s.arraysMade > (s.arraysLiveAfterDeep > ARRAY_DEEP_TRIGGER ? s.arraysLiveAfterDeep : ARRAY_DEEP_TRIGGER)) {
    // Young collections never free arrays: once as many were made as lived after the last
    // collection that could, the next one may.
    s.depth = ARRAY_GENERATION;
  }
  ++s.stepCounter;
  return true;
}

void GC_CollectAll() {
  State& s = S();
  bool saved = s.automatic;
  s.automatic = true;
  GC_Collect(4);
  GC_WaitForThread();
  GC_ProcessFreeLists();
  if (!s.sweeping && s.batch.Empty()) DeleteAllArrays();
  s.automatic = saved;
}

void GC_Shutdown() {
  State& s = S();
  if (s.enabled) {
    GC_WaitForThread();
    GC_ProcessFreeLists();
  }
  if (s.globalObject) GC_RemoveFromGenerations(s.globalObject);
  s.globalObject = nullptr;
  if (s.rootContainer) {
    ObjectSet_Clear(s.rootContainer->m_set);
    GC_RemoveFromGenerations(s.rootContainer);
    s.rootContainer = nullptr;
  }
  if (g_GCForgetCachedObjects) g_GCForgetCachedObjects();
  KvObject_ForgetCachedNames();
}

void GC_Reset() {
  State& s = S();
  CompactSlice(INT64_MAX);
  if (s.enabled) {
    GC_WaitForThread();
    GC_ProcessFreeLists();
    if (!s.sweeping && s.batch.Empty()) DeleteAllArrays();
  }
  s.depth = 0;
  s.stepCounter = 0;
  for (auto& g : s.gens) {
    ObjectSet_ForEach(g.set, [](KvObjectBase* o) {
      o->m_flags &= ~KVOBJ_FLAG_REMEMBERED;
      if (uint8_t* info = SlotInfoOf(o)) *info = (uint8_t)(*info & ~SLOT_REMEMBERED);
    });
    ObjectSet_Clear(g.set);
    g.firstSlot = INT32_MAX;
    g.lastSlot = -1;
    g.lastCollected = -1;
    g.baselineMarked = g.baselineFreed = g.markedLast = g.freedLast = 0;
    g.survivalRatio = 4096.0f;
    g.oldestAge = 0;
    g.referenceDepth = 0;
    g.traversalTime = 0;
  }
  // Objects that still hold slots keep their ranges so a later collection sees them.
  for (int32_t i = 0; i < s.capacity; ++i)
    if (s.slots[i]) GCGeneration_NoteSlot(s.slots[i]->m_generation, i);
  s.previousLive = -1;
  s.estimate = 0;
}
