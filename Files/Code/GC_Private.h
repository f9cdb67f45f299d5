// The collector's private state and the helpers its files share (GC.cpp: tables, barriers,
// marking; GC_Thread.cpp: the collector thread; GC_Sweep.cpp: sweep and compaction;
// GC_Collect.cpp: the collection's phases and the step).
#pragma once
#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

void ObjectPool_PushList(int32_t kind, KvObjectBase* head, KvObjectBase* tail, int32_t count);
bool KvObject_IsPlainPooled(KvObjectBase* obj);

namespace gc {

// Where the collection stands between steps. Marking and Sweeping are a collection in
// progress; Finishing lasts only inside the step that ends it; Compacting follows a
// collection of depth > 1 until its slices are done, and no collection starts meanwhile.
enum class GCPhase : uint8_t { Idle, Marking, Sweeping, Finishing, Compacting };

inline int64_t NowMicros() { return Timing_GetMicroseconds(); }

// Dead objects lie scattered, and so do their member maps and the maps' entries: a free
// waits on the three in turn. Ahead of the free at i (of n), each is fetched some objects
// on, the map from the object fetched before it and the entries from the map. A pooled
// object's free reads its first 64 bytes alone (KvObject.h): two lines when its block is off
// a line boundary. at(j) gives the object j, or null. onMainThread: the main thread's free
// reads nothing of a small map that never held a counted value (KvObjectBase::FreeMembers).
template <class At>
[[gnu::always_inline]] inline void PrefetchFreesAhead(int64_t i, int64_t n, At at, bool onMainThread) {
  if (i + 16 < n)
    if (const KvObjectBase* o = at(i + 16)) {
      __builtin_prefetch(o, 1);
      __builtin_prefetch(reinterpret_cast<const char*>(o) + 63, 1);
    }
  constexpr uint32_t kWalked = KVOBJ_FLAG_MEMBERS_COUNTED | KVOBJ_FLAG_MEMBERS_GROWN;
  if (i + 8 < n)
    if (const KvObjectBase* o = at(i + 8))
      if (const KvMemberMap* m = o->m_members; m && (!onMainThread || (o->m_flags & kWalked))) __builtin_prefetch(m, 1);
  if (i + 4 < n)
    if (const KvObjectBase* o = at(i + 4))
      if (const KvMemberMap* m = o->m_members; m && (!onMainThread || (o->m_flags & kWalked)))
        __builtin_prefetch(m->m_elements, 1);
}

constexpr int32_t ARRAY_GENERATION = 2;
constexpr int32_t ARRAY_DEEP_TRIGGER = 10000;
// Remembered entries a promotion slice moves before it looks at the clock (and at least,
// so that a budget of 0 still moves on).
constexpr int32_t PROMOTE_SLICE_ENTRIES = 512;
// A compaction slice may take this long even when the marking budget is smaller: no young
// collection runs until the compaction is done, so it must end within a few frames. It
// walks the slot records of the collection's window and moves only that window's
// survivors (what was made meanwhile stays above it), a few slices with a million live;
// the step stays under half a millisecond.
constexpr int64_t COMPACT_SLICE_MICROS = 400;
// Work units (see CompactSlice) between the clock reads of a compaction slice.
constexpr int32_t COMPACT_CLOCK_UNITS = 1024;
// The longest a mark slice runs in an automatic step, whatever the estimate asks: with the
// rest of the step (~15 us) and the odd stall between two clock reads, the step stays under
// half a millisecond. Marking a million live then takes ~75 slices where 1.2 ms took ~40,
// and the garbage made meanwhile waits for it: with 10,000 made a frame the live count
// peaked at ~2.2M instead of ~1.8M.
constexpr int64_t MARK_STEP_LIMIT_MICROS = 400;
// Work (entries and the references looked at through them) a mark slice does past the new
// objects queued meanwhile before that limit holds.
constexpr int32_t MARK_SLICE_MIN_WORK = 2048;
// Past this, counted from the step's start, a mark slice stops once it did the new objects
// queued meanwhile, that share more or not: a slice walking an old holder of a thousand members (the global object, remembered
// for a depth-2 collection) did the whole walk, each visit a cold miss, before the share was
// done: 0.2-1.6 ms of CPU on a loaded machine.
constexpr int64_t MARK_STEP_HARD_LIMIT_MICROS = 800;
// Work a mark slice does between its looks at the clock.
constexpr int32_t MARK_CLOCK_WORK = 32;
// A member map with more slots than this is walked by the mark slices this many slots at a
// time: a holder of a thousand members marked in one go took up to a millisecond on a busy
// machine, past any slice's limit.
constexpr int32_t MEMBER_WALK_SLOTS = 64;
// Objects of this generation and up are what a compaction's old stretch holds (State::oldFirst):
// collections below it have nothing there to free.
constexpr int32_t OLD_STRETCH_GENERATION = 2;
// The compaction after a collection of depth k promotes the survivors below this generation
// by one (those made while it ran excepted). At depth 3 generation 2 moves up too: the live
// set leaves the generation arrays are made in, so the depth-2 collections the array
// trigger asks for mark the young and the arrays, not a million old objects each time. A
// dead object of generation 3 is freed by the next collection of depth 3 or more.
inline int32_t PromoteBelow(int32_t k) { return k == 3 ? 3 : k - 1; }
// How far past its deadline a sweep slice may walk a stretch with nothing to free, to
// pay the quota of objects made since the previous step.
constexpr int64_t SWEEP_OVERRUN_MICROS = 1000;
// A slice paying its quota stops at the larger of this and three times what its quota took
// at the recent pace, and owes the rest to the next steps: on a busy machine a sweep of ten
// thousand dead objects that takes 0.4 ms can take several. After this many steps in a row
// that owed, a step pays whole, so the collector falls at most that far behind.
constexpr int64_t SWEEP_QUOTA_LIMIT_MICROS = 1000;
constexpr int32_t SWEEP_OWING_STEPS = 4;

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
  // Writes the unused room once, so that its pages are not first touched inside a step.
  void TouchRoom() {
    if (capacity > size) std::memset(static_cast<void*>(data + size), 0, (capacity - size) * sizeof(T));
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
  // Reached only through a remembered holder, which may itself be dead: such a mark keeps
  // the object but does not show it is reachable (its disposed flag stays).
  bool unproven = false;
};

// Dead arrays chained through their records' pool links.
struct ThreadArrayChain {
  KvObjectBase* head = nullptr;
  KvObjectBase* tail = nullptr;
  int32_t count = 0;
};

struct State {
  bool enabled = true, automatic = true, requested = false, ranThisFrame = false;
  GCPhase phase = GCPhase::Idle;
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
  // While sweeping, the window is swept from sweepSlot on; slots below it are outside the
  // window again and may be handed out.
  int32_t collectingDepth = 0;
  // Objects made since the previous step: a sweep slice frees at least as many before it
  // stops for the budget, so that a sweep spread over frames keeps pace with allocation.
  int32_t madeSinceStep = 0;
  // Objects other than arrays made since the last automatic step that did collection work
  // and not forgotten again (arrays start old: a young collection frees none of them).
  int32_t madeSinceAutomaticStep = 0;
  // Slots of the last objects counted there, made since the last step of any kind: one
  // forgotten while still listed is counted out (most code runs make a locals struct and
  // forget it before the frame's step). A step's sweep or compaction frees and moves slots,
  // so every step empties the list; objects past its end stay counted.
  static constexpr int32_t FRESH_SLOTS = 8;
  int32_t freshSlots[FRESH_SLOTS] = {};
  int32_t freshCount = 0;
  // Objects the thread is freeing (its alone while it is busy); s.batch fills meanwhile.
  PlainList<SweptObject> inFlight;
  int32_t sweepQuota = 0;
  // Quota left by a slice that stopped at its limit, the steps in a row that did, and the
  // recent sweep pace (microseconds per thousand objects freed; 0 until measured).
  int32_t sweepOwed = 0, sweepOwingSteps = 0;
  int64_t sweepMicrosPerThousand = 0;
  // Marking ended late in a step and the rest of the collection waits for the next one
  // (once per collection, so that a step whose roots alone take long still moves on).
  bool markEndDeferred = false;
  int32_t sweepSlot = 0, sweepFreed = 0, sweepPassed = 0, sweepLiveAtStart = 0;
  // The last slot in which the sweep left an object (a deep collection's compaction ends
  // there: the rest of its window holds nothing).
  int32_t sweepLastKept = -1;
  // The remembered sets of the generations below the collected depth, rebuilt from the
  // references the marking follows (and the barriers meanwhile); they replace the old sets
  // when marking ends, so an entry left by a holder that died goes with it. `marking` is the
  // object whose references are being followed (null for roots).
  bool rebuilding = false;
  KvObjectBase* marking = nullptr;
  KvObjectSet rebuilt[GC_GENERATIONS];
  // While the dispose pass marks what its objects reach, marking leaves disposed flags set.
  bool keepDisposedFlags = false;
  bool markingUnproven = false;  // the entry being followed is an unproven one
  // Objects made while this collection runs that were queued for marking since the last
  // mark slice began: the least a slice must then do to keep pace (see DrainMarkStack).
  int32_t newQueued = 0;
  // References the marking has looked at (GC_MarkObject calls): a slice's measure of work.
  int64_t markVisits = 0;
  // Leaves marked where they were reached instead of queued (GC.cpp MarkLeaf): each counts
  // as the entry it would have been. markingLeaf: one is being marked.
  int64_t leafMarks = 0;
  bool markingLeaf = false;
  // The member map being walked a piece at a time (GC_MarkMembers): its object, the map as it
  // was when the walk began, the next slot, and whether the object's entry was an unproven
  // one. walkMap is null once the map was deleted; walkRestart asks for a walk from slot 0
  // (the map was laid out anew or replaced). Only DrainMarkStack starts such walks.
  KvObjectBase* walkObject = nullptr;
  KvMemberMap* walkMap = nullptr;
  int32_t walkCursor = 0;
  bool walkUnproven = false, walkRestart = false, draining = false;
  std::vector<KvObjectBase*> toDispose;
  // Compaction after a collection of depth > 1, spread over steps (CompactSlice).
  int32_t compactSlot = 0, compactTo = 0, compactStop = 0, compactDepth = 0;
  uint32_t compactStamp = 0;
  // The remembered sets below PromoteBelow(depth) of such a collection move up one generation, as
  // their objects do, over the first compaction steps (PromoteSlice): promoting[g] holds
  // what generation g's set held when the collection ended, and the live sets are already in
  // the generations after promotion (the barrier's terms meanwhile). Entries of
  // promoting[promoteGeneration] below promoteCursor have been moved and cleared; an
  // object forgotten meanwhile leaves a null value behind (ForgetPromoting).
  KvObjectSet promoting[GC_GENERATIONS];
  int32_t promoteGeneration = 0, promoteTop = -1, promoteCursor = 0;
  // The entries of promoting[promoteTop] whose objects the compaction promotes are dropped,
  // not moved up (see BeginPromotion).
  bool promoteDropTop = false;
  // Runs of slots a sweep passes over unread. The young objects a compaction leaves lie on both
  // sides of long runs with nothing a young collection frees, so its window spans millions of
  // slots; reading their records took 0.4-1.7 ms in one slice. [emptyFirst, emptyEnd): the slots
  // the last compaction emptied and no object took since (the objects made meanwhile went above
  // them). [oldFirst, oldEnd): the longest run it filled with objects of OLD_STRETCH_GENERATION
  // and up only. A slot taken, or whose object's generation is set anew, leaves both
  // (NoteSlotTaken). oldRunFirst: where the run a compaction is filling began.
  int32_t emptyFirst = 0, emptyEnd = 0;
  int32_t oldFirst = 0, oldEnd = 0, oldRunFirst = 0;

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
  // Root removals in a batch: the container shrinks once, at the end, to the capacity the
  // removals one by one would have left (followed here as they go).
  int32_t rootBatchDepth = 0;
  int32_t rootBatchCapacity = 0;

  // Collector thread hand-over.
  PlainList<SweptObject> batch;
  // Objects whose recorded slot differed from the slot they were swept from (the thread's
  // alone while it is busy; reported by the main thread).
  std::vector<std::pair<int32_t, int32_t>> wrongSlots;
  GCStepTrace trace{};
  int64_t traceMark = 0;
  int64_t stepStart = 0;  // when the running GC_Collect began (a mark slice's hard limit)
  std::atomic<uint32_t> requestedBatches{0}, doneBatches{0};
  // An idle thread waits here until a batch is handed over or it is asked to stop.
  std::mutex wakeLock;
  std::condition_variable wake;
  // The thread waits for a wake-up (not a timed look of its own): a hand-over must wake it.
  std::atomic<bool> threadSleeping{false};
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
  // Dead arrays the collector thread took from a batch (its alone while it is busy):
  // released, or left whole for the main thread to release (TakeBackThreadArrays).
  ThreadArrayChain threadArraysReleased, threadArraysToRelease;
  // Arrays the thread left whole, their elements released a share per step on the main
  // thread (ReleaseArrayBacklog); no dead array is deleted until it is empty.
  ThreadArrayChain releaseBacklog;
  // Dead arrays nothing can name any more, deleted a few per step (DeleteArrays).
  KvObjectBase* deletableHead = nullptr;
  KvObjectBase* deletableTail = nullptr;
  int32_t deletableCount = 0;
  // Deletable arrays handed to the collector thread with its batch (its alone while it is
  // busy; the count is the main thread's, cleared once the thread is done).
  KvObjectBase* threadDeleting = nullptr;
  int32_t arraysDeletingOnThread = 0;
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
    for (auto& r : rebuilt) r.Init(16);
    for (auto& p : promoting) p.Init(16);
  }
};

inline State& S() {
  static State* s = new State();  // lives to the end of the process
  return *s;
}

inline bool InWindow(int32_t slot) {
  State& s = S();
  return slot >= s.windowFirst && slot < s.windowEnd;
}

// The slot record of an object that holds a slot, else null.
inline uint8_t* SlotInfoOf(const KvObjectBase* o) {
  State& s = S();
  int32_t slot = o->m_gcSlot;
  return slot >= 0 && slot < s.capacity && s.slots[slot] == o ? &s.slotInfo[slot] : nullptr;
}

inline uint8_t GenerationBits(int32_t generation) {
  return (uint8_t)(generation < 0 ? 0 : generation > SLOT_GENERATION ? SLOT_GENERATION : generation);
}

inline void SyncGeneration(const KvObjectBase* o) {
  if (uint8_t* info = SlotInfoOf(o)) *info = (uint8_t)((*info & ~SLOT_GENERATION) | GenerationBits(o->m_generation));
}

inline bool BitSet(int32_t slot) {
  State& s = S();
  size_t w = (size_t)slot >> 5;
  return w < s.bitmap.size() && (s.bitmap[w] >> (slot & 31)) & 1u;
}

inline bool InProgress() {
  GCPhase p = S().phase;
  return p == GCPhase::Marking || p == GCPhase::Sweeping || p == GCPhase::Finishing;
}
inline bool Sweeping() { return S().phase == GCPhase::Sweeping; }
inline bool Compacting() { return S().phase == GCPhase::Compacting; }
// Enough arrays were made since the last collection that could free them for the next
// collection to be one that can.
inline bool ArrayDeepTriggerDue() {
  const State& s = S();
  return s.arraysMade > (s.arraysLiveAfterDeep > ARRAY_DEEP_TRIGGER ? s.arraysLiveAfterDeep : ARRAY_DEEP_TRIGGER);
}
// A run [first, end) keeps the larger side of a slot that leaves it.
inline void ExcludeSlot(int32_t& first, int32_t& end, int32_t slot) {
  if (slot < first || slot >= end) return;
  if (slot - first >= end - slot - 1) end = slot;
  else first = slot + 1;
}

// A slot that gets an object, or whose object's generation is set anew, is no longer known
// to be empty or to hold an old object (State::emptyFirst).
inline void NoteSlotTaken(int32_t slot) {
  State& s = S();
  ExcludeSlot(s.emptyFirst, s.emptyEnd, slot);
  ExcludeSlot(s.oldFirst, s.oldEnd, slot);
  if (s.phase == GCPhase::Compacting && slot >= s.oldRunFirst && slot < s.compactTo) s.oldRunFirst = s.compactTo;
}
inline bool MarkedNow(const KvObjectBase* o) { return o->m_markStamp == S().collectionNumber; }
inline void ResetWindow() {
  S().windowFirst = 0;
  S().windowEnd = 0;
}

// Sets the remembered flag and slot bit of an object as it joins a set.
inline void NoteRemembered(KvObjectBase* o) {
  o->m_flags |= KVOBJ_FLAG_REMEMBERED;
  if (uint8_t* info = SlotInfoOf(o)) *info |= SLOT_REMEMBERED;
}

// Member walks spread over mark slices (GC.cpp).
void ContinueMemberWalk();
void EndMemberWalk();

// Remembered-set rebuilding (GC.cpp).
void ReplaceRememberedSets(int32_t k);
void AbandonRebuild();

// Arrays (GC.cpp).
void TakeBackThreadArrays();
void ReleaseArrayBacklog(int64_t deadline, int64_t atLeast);
void ReleaseDeadArrays();
void DeleteArrays(int64_t deadline, int64_t atLeast);
void DeleteAllArrays();
void HandDeletableArraysToThread();
void DeleteThreadArrays();

// Collector thread (GC_Thread.cpp).
void HandOverBatch();

// Sweep and compaction (GC_Sweep.cpp).
void ForgetRemembered(KvObjectBase* o);
bool SweepSlice(int32_t k, int64_t deadline);
bool CompactSlice(int64_t deadline);

// Remembered-set promotion after a deep collection (GC_Collect.cpp).
bool PromoteSlice(int64_t deadline);
// An object's generation once the pending compaction is done (GC.cpp).
int32_t GenerationAfterCompaction(const KvObjectBase* o);
void ForgetPromoting(const KvObjectBase* o);
inline bool Promoting() { return S().promoteTop >= 0; }

}  // namespace gc
