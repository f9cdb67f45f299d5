// The collection: its phases (begin, mark, dispose, sweep, finish, compaction), the step
// that runs them within the frame's budget, the choice of depth, and program-end
// collection and reset.
#include "Files/Code/GC_Private.h"

using namespace gc;

bool GC_Compacting() { return Compacting(); }

// Adds the time since the previous phase ended to one phase of the step's trace.
static void TracePhase(int64_t* phase) {
  State& s = S();
  int64_t now = NowMicros();
  *phase += now - s.traceMark;
  s.traceMark = now;
}

void GC_GetStepTrace(GCStepTrace* out) { *out = S().trace; }

// ---- the collection's phases ------------------------------------------------------------------------

// Begin: a new collection of generations 0..k. The window spans their slots; the mark bits
// of the window are cleared and the remembered set of generation k seeds the mark stack.
static void BeginCollection(int32_t k) {
  State& s = S();
  Generation& G = s.gens[k];
  ++s.collectionNumber;
  s.newQueued = 0;
  s.markDepth = k;
  s.collectingDepth = k;
  G.traversalTime = 0;
  int32_t first = INT32_MAX, last = -1;
  for (int32_t g = 0; g <= k; ++g) {
    if (s.gens[g].firstSlot < first) first = s.gens[g].firstSlot;
    if (s.gens[g].lastSlot > last) last = s.gens[g].lastSlot;
  }
  if (last < 0) { s.windowFirst = 0; s.windowEnd = 0; }
  else { s.windowFirst = first; s.windowEnd = last + 1; }
  GC_ClearMarkStack();
  s.phase = GCPhase::Marking;
  s.markEndDeferred = false;
  AbandonRebuild();
  s.rebuilding = k > 0;
  s.markedCount = 0;
  s.processed = 0;
  // Only the window's bits are ever read: clearing the whole table's bitmap would cost
  // more than a young collection. Nor are those of the run the last compaction emptied: it
  // holds no object, none is placed in the window meanwhile, and the sweep and the dispose
  // pass jump over it. After a deep collection it spans millions of slots of a young window,
  // and clearing it took 0.3-0.4 ms of the step.
  size_t words = ((size_t)s.capacity + 31) / 32;
  if (s.bitmap.size() < words) s.bitmap.resize(words, 0u);
  auto clearBits = [&s](int32_t from, int32_t end) {
    if (end <= from) return;
    size_t firstWord = (size_t)from >> 5, lastWord = (size_t)(end - 1) >> 5;
    std::memset(&s.bitmap[firstWord], 0, (lastWord - firstWord + 1) * sizeof(uint32_t));
  };
  const int32_t emptyFirst = std::max(s.emptyFirst, s.windowFirst), emptyEnd = std::min(s.emptyEnd, s.windowEnd);
  if (emptyEnd - emptyFirst >= 64) {
    clearBits(s.windowFirst, emptyFirst);
    clearBits(emptyEnd, s.windowEnd);
  } else {
    clearBits(s.windowFirst, s.windowEnd);
  }
  int32_t oldest = 0;
  s.markingUnproven = true;  // remembered holders stand as roots, dead or not
  ObjectSet_ForEach(G.set, [&](KvObjectBase* o) {
    GC_MarkObject(o, true);
    int32_t age = (int32_t)(s.collectionNumber - o->m_creationStamp);
    if (age > oldest) oldest = age;
  });
  s.markingUnproven = false;
  G.oldestAge = oldest;
  if (g_GCHeldRoots) g_GCHeldRoots();
}

// Takes the top entry off the mark stack and marks it.
static void MarkTopEntry() {
  State& s = S();
  // Queued objects lie scattered: fetch one a few entries ahead so the misses overlap. An
  // object need not start a line: its last byte may lie on a third one. A leaf takes little
  // time to follow, so 16 entries ahead (8 left most of each miss exposed).
  constexpr size_t ahead = 16;
  if (s.markStack.size() > (size_t)s.processed + ahead) {
    const char* o = static_cast<const char*>(s.markStack[s.markStack.size() - ahead - 1].p);
    __builtin_prefetch(o);
    __builtin_prefetch(o + 64);
    __builtin_prefetch(o + sizeof(KvObjectBase) - 1);
  }
  MarkEntry e = s.markStack.back();
  s.markStack.pop_back();
  if (e.isValue) {
    GC_MarkValue((RValue*)e.p);
  } else if (e.p != nullptr) {  // null: the object was deleted while queued
    KvObjectBase* o = (KvObjectBase*)e.p;
    if (e.forced) s.forceNextMark = true;
    if (s.rebuilding) s.marking = o;
    s.markingUnproven = e.unproven;
    o->Mark(s.bitmap.data(), (int32_t)s.bitmap.size() * 32);
    s.markingUnproven = false;
    s.marking = nullptr;
    s.forceNextMark = false;
    o->m_flags &= ~KVOBJ_FLAG_QUEUED;
  }
}

// Follows the mark stack until it is empty (true) or, unless finishing, the deadline has
// passed after at least the estimate's entries, or the step's limit after the least below.
static bool DrainMarkStack(int32_t k, int64_t t0, int64_t deadline, bool finish) {
  State& s = S();
  Generation& G = s.gens[k];
  int32_t doneThisStep = 0;
  // The least work this slice does before the step's limit holds: the new objects queued
  // since the last slice began and a share more, so the marking outpaces what the game links
  // in meanwhile; never more than the growth per step (a third of the estimate). Counted in
  // work, not entries: 2,048 entries that each hold a thousand members held a slice for
  // milliseconds.
  const float least = std::min((float)s.newQueued + (float)MARK_SLICE_MIN_WORK, s.estimate / 3.0f);
  const float newOnly = std::min((float)s.newQueued, least);  // all a slice owes past the hard limit
  s.newQueued = 0;
  // Work done: entries and the references they were looked at through (a holder of a
  // thousand members costs a thousand leaves). The clock is read every MARK_CLOCK_WORK units.
  const int64_t visitsAtStart = s.markVisits;
  int64_t nextCheck = MARK_CLOCK_WORK;
  s.draining = true;
  // Entries are taken from the top: the stack then holds only the entries still to do
  // (a queue of all entries ever pushed grows to the live set and its doubling, copies and
  // page faults land in one step). A large member map being walked goes first, a piece at
  // a time, so the clock is read between its pieces.
  while (s.walkObject != nullptr || s.markStack.size() > (size_t)s.processed) {
    const int64_t leavesBefore = s.leafMarks;
    if (s.walkObject != nullptr) ContinueMemberWalk();
    else MarkTopEntry();
    // Leaves marked on the way count as the entries they would have been.
    const int32_t entries = 1 + (int32_t)(s.leafMarks - leavesBefore);
    doneThisStep += entries;
    s.trace.markEntries += entries;
    const int64_t work = doneThisStep + (s.markVisits - visitsAtStart);
    if (!finish && work >= nextCheck) {
      nextCheck = work + MARK_CLOCK_WORK;
      // Past the deadline a slice stops once it did the estimate's entries (three times the
      // growth per step); past the step's limit it stops once it did the least above, and past
      // the hard limit (from the step's own start: its hand-over and set-up count too) once it
      // did the new objects queued since the last slice. New
      // objects never join a running collection's window, so only those linked from marked
      // ones add work. Otherwise a deep collection of millions, whose entries each miss the
      // cache (and some hold a thousand members), held single slices for milliseconds.
      const bool estimateDone = (float)doneThisStep >= s.estimate;
      const bool leastDone = estimateDone || (float)work >= least;
      if (leastDone || (float)work >= newOnly) {
        int64_t now = NowMicros();
        if ((estimateDone && now > deadline) || (leastDone && now > t0 + MARK_STEP_LIMIT_MICROS) ||
            now > s.stepStart + MARK_STEP_HARD_LIMIT_MICROS) {
          G.traversalTime += now - t0;
          s.draining = false;
          return false;
        }
      }
    }
  }
  s.draining = false;
  s.markStack.clear();
  s.processed = 0;
  return true;
}

// Mark slice: the roots of this step, then the mark stack until it is empty (true) or,
// unless finishing, the deadline has passed.
static bool MarkSlice(int32_t k, int64_t t0, int64_t deadline, bool finish) {
  State& s = S();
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
  if (g_GCScanCodeRoots) g_GCScanCodeRoots();

  if (s.previousLive >= 0) {
    int32_t grown = s.live - s.previousLive;
    if (grown < 0) grown = 0;
    s.estimate = (float)grown * 3.0f * 0.02f + (1.0f - 0.02f) * s.estimate;
  }
  s.previousLive = s.live;
  s.estimateTaken = true;

  if (!DrainMarkStack(k, t0, deadline, finish)) {
    TracePhase(&s.trace.mark);
    return false;
  }
  TracePhase(&s.trace.mark);
  return true;
}

// After marking: what the thread freed is taken back (the sweep does not wait for it:
// what it finds joins the next batch).
static void HandBackAfterMark(bool finish) {
  State& s = S();
  if (finish) GC_WaitForThread();
  else HandOverBatch();
  if (!GC_ThreadBusy()) GC_ProcessFreeLists();
  TracePhase(&s.trace.handBack);
  s.markDepth = 5;
  s.threadedNow = s.threadedOption && s.threadRunning;
}

// Dispose pass: objects about to be freed get their dispose method now, while every
// object is still intact. Each is disposed once: it and everything it reaches are marked
// before the calls (their disposed flags kept), so they survive this collection and are
// freed by a later one unless reached again; what the methods store is marked through the
// barrier. The sweep follows in any case.
static void DisposeSlice(int32_t k, int64_t t0) {
  State& s = S();
  if (!s.scriptsMayRun || !g_GCCallDispose) return;
  std::vector<KvObjectBase*>& toDispose = s.toDispose;
  toDispose.clear();
  int32_t end = s.windowEnd < s.capacity ? s.windowEnd : s.capacity;
  const uint32_t* bits = s.bitmap.data();
  const int32_t bitWords = (int32_t)s.bitmap.size();
  const uint8_t* infos = s.slotInfo;
  constexpr uint64_t kLook = 0x0101010101010101ull * (SLOT_MAIN_THREAD | SLOT_MAY_DISPOSE);
  // Per byte of eight slot records: bit 3 of (generation + genBias) is set when the
  // generation is above k (as in the sweep).
  const uint64_t genBias = (uint64_t)(7 - k) * 0x0101010101010101ull;
  // The runs the last compaction left empty or old hold nothing to look at (as in the sweep).
  const int32_t oldFirst = k < OLD_STRETCH_GENERATION ? s.oldFirst : 0;
  const int32_t oldEnd = k < OLD_STRETCH_GENERATION ? s.oldEnd : 0;
  for (int32_t slot = s.windowFirst; slot < end; ++slot) {
    if (slot >= s.emptyFirst && slot < s.emptyEnd) {
      slot = s.emptyEnd - 1;
      continue;
    }
    if (slot >= oldFirst && slot < oldEnd) {
      slot = oldEnd - 1;
      continue;
    }
    // The slot records 32 and then 8 at a time: a window holds millions of slots (a young
    // one after a compaction spans the old objects between scattered young ones), and nearly
    // all are empty, plain (arrays too) or older than k. Looking at each one took 4-25 ms.
    if ((slot & 7) == 0 && slot + 8 <= end) {
      uint64_t w[4];
      if ((slot & 31) == 0 && slot + 32 <= end) {
        std::memcpy(w, infos + slot, sizeof w);
        if (((w[0] | w[1] | w[2] | w[3]) & kLook) == 0) {
          slot += 31;
          continue;
        }
      }
      uint64_t eight;
      std::memcpy(&eight, infos + slot, sizeof eight);
      const uint64_t look = ((eight >> 1) | (eight >> 2)) & 0x0808080808080808ull;  // bits 4, 5 to 3
      const uint64_t older = ((eight & 0x0707070707070707ull) + genBias) & 0x0808080808080808ull;
      if ((look & ~older) == 0) {
        slot += 7;
        continue;
      }
    }
    int32_t word = slot >> 5;
    uint32_t marks = word < bitWords ? bits[word] : 0u;
    if ((slot & 31) == 0 && marks == 0xFFFFFFFFu && slot + 32 <= end) {
      slot += 31;
      continue;
    }
    if ((marks >> (slot & 31)) & 1u) continue;
    // Plain objects that never had a dispose member are passed over unloaded.
    uint8_t info = infos[slot];
    if (!(info & (SLOT_MAIN_THREAD | SLOT_MAY_DISPOSE)) || (info & SLOT_GENERATION) > k) continue;
    KvObjectBase* o = s.slots[slot];
    if (o == nullptr || (o->m_flags & KVOBJ_FLAG_DISPOSED)) continue;
    if (o->FindDispose()) toDispose.push_back(o);
  }
  if (toDispose.empty()) return;
  s.markDepth = k;
  s.keepDisposedFlags = true;
  for (KvObjectBase* o : toDispose) GC_MarkObject(o, true);
  DrainMarkStack(k, t0, INT64_MAX, true);
  for (KvObjectBase* o : toDispose) {
    RValue* method = o->FindDispose();
    o->m_flags |= KVOBJ_FLAG_DISPOSED;
    if (method == nullptr) continue;
    RValue copy = *method;  // the call may change the member
    g_GCCallDispose(o, &copy);
  }
  DrainMarkStack(k, t0, INT64_MAX, true);
  s.keepDisposedFlags = false;
  s.markDepth = 5;
  toDispose.clear();
}

static void BeginSweep() {
  State& s = S();
  s.phase = GCPhase::Sweeping;
  s.sweepSlot = s.windowFirst;
  s.sweepFreed = 0;
  s.sweepPassed = 0;
  s.sweepLastKept = -1;
  s.sweepLiveAtStart = s.live;
}

// The remembered sets below PromoteBelow(k) move up one generation, as their objects do. An
// object the compaction does not promote (made while the collection ran, or outside the
// table: instances, which the root container holds) keeps its entry too, since it stays in
// its generation; the moved-up entry stands in for its holders' entries, which move up with
// them. The sets are set aside whole here and moved over the next steps (PromoteSlice): a
// game with a million remembered entries spent many milliseconds on them in one step.
// At depth 3 the entries of generation 2's set whose objects reach generation 3 are dropped
// instead: a holder older than 3 is of generation 4, and set 3 already names it or the object
// (every set between an old holder and what it names does), while set 3 is the seed of the
// depth-3 collections and only a depth-4 one rebuilds it, so a moved entry would keep its
// object alive through every automatic collection once its holder let it go. Left in set 2,
// it would make every depth-2 collection follow an old object.
static void SwapSets(KvObjectSet& a, KvObjectSet& b) {
  std::swap(a.m_curSize, b.m_curSize);
  std::swap(a.m_numUsed, b.m_numUsed);
  std::swap(a.m_curMask, b.m_curMask);
  std::swap(a.m_growThreshold, b.m_growThreshold);
  std::swap(a.m_elements, b.m_elements);
  std::swap(a.m_deleter, b.m_deleter);
}

static void BeginPromotion(int32_t k) {
  State& s = S();
  if (k < 2) return;
  PromoteSlice(INT64_MAX);  // a promotion still under way ends first (never expected)
  const int32_t top = PromoteBelow(k) - 1;
  for (int32_t g = 0; g <= top; ++g) SwapSets(s.gens[g].set, s.promoting[g]);
  s.promoteGeneration = 0;
  s.promoteCursor = 0;
  s.promoteTop = top;
  s.promoteDropTop = k == 3;
}

// Moves set-aside entries up until all are moved (true) or, past PROMOTE_SLICE_ENTRIES, the
// deadline has passed. Each entry is cleared as it is moved, so a lookup of an object still
// waiting starts at the cursor (ForgetPromoting).
bool gc::PromoteSlice(int64_t deadline) {
  State& s = S();
  int32_t done = 0;
  while (s.promoteTop >= 0) {
    const int32_t g = s.promoteGeneration;
    KvObjectSet& from = s.promoting[g];
    for (int32_t& i = s.promoteCursor; i < from.m_curSize; ++i) {
      if (done >= PROMOTE_SLICE_ENTRIES && (done & 255) == 0 && NowMicros() > deadline) {
        s.trace.promoted += done;
        return false;
      }
      KvObjectSet::Element& e = from.m_elements[i];
      if (e.hash == 0) continue;
      KvObjectBase* o = static_cast<KvObjectBase*>(e.value);
      e = KvObjectSet::Element{};
      ++done;
      if (o == nullptr) continue;  // forgotten while it waited
      if (g == s.promoteTop && s.promoteDropTop) {
        if (GenerationAfterCompaction(o) == o->m_generation) ObjectSet_Insert(s.gens[g].set, o);
        continue;
      }
      ObjectSet_Insert(s.gens[g + 1].set, o);
      if (o->m_creationStamp == s.collectionNumber || o->m_gcSlot < 0) ObjectSet_Insert(s.gens[g].set, o);
    }
    from.m_numUsed = 0;
    s.promoteCursor = 0;
    if (++s.promoteGeneration > s.promoteTop) s.promoteTop = -1;
  }
  s.trace.promoted += done;
  return true;
}

// An object going away while its entry waits to move up: the entry stays (so the set's
// probing holds) with a null value. Entries below the cursor are cleared already, so a
// lookup passes over them to the cursor, keeping its true distance from home.
void gc::ForgetPromoting(const KvObjectBase* o) {
  State& s = S();
  for (int32_t g = s.promoteGeneration; g <= s.promoteTop; ++g) {
    KvObjectSet& set = s.promoting[g];
    if (set.m_elements == nullptr || set.m_numUsed == 0) continue;
    const int32_t cursor = g == s.promoteGeneration ? s.promoteCursor : 0;
    const int32_t h = KvObjectSet::StoredHash(o);
    if (h == 0) continue;
    int32_t i = h & set.m_curMask;
    for (int32_t d = 0; d <= set.m_curSize; ++d, i = (i + 1) & set.m_curMask) {
      if (i < cursor) {
        d += cursor - i - 1;
        i = cursor - 1;
        continue;
      }
      KvObjectSet::Element& e = set.m_elements[i];
      if (e.hash == 0 || set.ProbeDistance(i) < d) break;
      if (e.hash == h && e.key == o) {
        e.value = nullptr;
        break;
      }
    }
  }
}

// After a collection of depth > 1 the generations' slots are compacted, in slices from here.
static void BeginCompaction(int32_t k, bool finish, int64_t deadline) {
  State& s = S();
  // The objects made while the collection ran lie above its window (its sweep kept the
  // window closed) and stay there, unread: the ranges keep that part, the compaction notes
  // the rest. Past the sweep's last survivor the window holds nothing to walk.
  const int32_t top = s.windowEnd;
  const int32_t kept = std::max(s.sweepLastKept + 1, s.windowFirst);
  int32_t first = INT32_MAX, last = -1;
  for (int32_t g = 0; g <= k; ++g) {
    Generation& G = s.gens[g];
    if (G.firstSlot < first) first = G.firstSlot;
    if (G.lastSlot > last) last = G.lastSlot;
    if (G.lastSlot >= top) {
      G.firstSlot = std::max(G.firstSlot, top);
    } else {
      G.firstSlot = INT32_MAX;
      G.lastSlot = -1;
    }
  }
  ResetWindow();
  s.freeStack.Clear();
  if (last < 0 || first >= top) return;
  s.phase = GCPhase::Compacting;
  s.compactSlot = s.compactTo = first;
  s.compactStop = std::max(first, std::min({last + 1, kept, top, s.capacity}));
  s.compactDepth = k;
  s.compactStamp = s.collectionNumber;
  s.windowFirst = first;  // new objects stay out of the part not compacted yet
  s.windowEnd = std::min(top, s.capacity);
  s.emptyFirst = s.emptyEnd = 0;
  s.oldFirst = s.oldEnd = 0;
  s.oldRunFirst = first;
  CompactSlice(finish ? INT64_MAX : deadline);
}

// The generation's statistics that choose the next depth.
static void NoteCollectionStatistics(int32_t k, int32_t f, int32_t freed) {
  State& s = S();
  Generation& G = s.gens[k];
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
}

// Finish: the swept objects go to the thread, the remembered sets move up, a deep
// collection starts its compaction, and the statistics are kept.
static void FinishCollection(int32_t k, int32_t f, bool finish, int64_t t0, int64_t deadline) {
  State& s = S();
  Generation& G = s.gens[k];
  s.phase = GCPhase::Finishing;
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
  BeginPromotion(k);
  if (k > 1) BeginCompaction(k, finish, deadline);
  if (Promoting() && !Compacting()) PromoteSlice(INT64_MAX);  // no compaction to spread it over
  NoteCollectionStatistics(k, f, freed);
  G.traversalTime += NowMicros() - t0;
  if (!Compacting()) {
    s.phase = GCPhase::Idle;
    ResetWindow();
  }
  s.ranThisFrame = true;
}

// One step of the collection of generations 0..k (f: the step counter): begin, mark,
// dispose, sweep and finish as far as the budget goes. True when it completed.
static bool RunCollection(int32_t k, int32_t f, bool finish) {
  State& s = S();
  int64_t t0 = NowMicros();
  Generation& G = s.gens[k];
  if (s.phase == GCPhase::Idle) BeginCollection(k);
  else if (s.bitmap.size() < ((size_t)s.capacity + 31) / 32) s.bitmap.resize(((size_t)s.capacity + 31) / 32, 0u);
  TracePhase(&s.trace.start);  // setting up a new collection counts as the step's start
  int64_t deadline = t0 + s.targetFrameTime;

  if (s.phase == GCPhase::Marking) {
    if (!MarkSlice(k, t0, deadline, finish)) return false;
    // Marking ended late in the step: the dispose pass and the sweep's quota start the next
    // one (which takes its roots again first), or the step would run on past its limit.
    if (!finish && !s.markEndDeferred) {
      const int64_t now = NowMicros();
      if (now > t0 + MARK_STEP_LIMIT_MICROS / 2) {
        s.markEndDeferred = true;
        G.traversalTime += now - t0;
        return false;
      }
    }
    s.markEndDeferred = false;
    HandBackAfterMark(finish);
    DisposeSlice(k, t0);
    ReplaceRememberedSets(k);
    TracePhase(&s.trace.dispose);
    BeginSweep();
  }
  // The thread stays idle while the sweep runs: the batch grows over the slices and is
  // handed over once, when the sweep is done.
  bool swept = SweepSlice(k, finish ? INT64_MAX : deadline);
  TracePhase(&s.trace.sweep);
  if (!swept) {
    G.traversalTime += NowMicros() - t0;
    return false;
  }
  FinishCollection(k, f, finish, t0, deadline);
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
  s.stepStart = t0;
  s.trace = GCStepTrace{};
  s.trace.depth = InProgress() ? s.collectingDepth : s.depth;
  s.traceMark = t0;
  bool finish = s.requested || n >= 0;
  int32_t arraysMade = s.arraysMadeSinceStep;
  s.arraysMadeSinceStep = 0;
  const int32_t liveAtStart = s.live;
  const bool slicing = s.enabled && (s.automatic || s.requested) && (Compacting() || (Sweeping()));
  s.estimateTaken = false;
  s.freshCount = 0;
  s.trace.completed = CollectStep(n);
  // The estimate is growth per step. A step that only sweeps or compacts does not update it,
  // but its allocation must not be counted as the next marking step's growth: after a
  // compaction spread over many frames that lump inflated the estimate several-fold, and
  // every marking step of the next deep collection overran its budget by milliseconds.
  // The live count is taken where a marking step takes it, before the step frees anything.
  if (slicing && !s.estimateTaken && s.previousLive >= 0) s.previousLive = liveAtStart;
  // At least as many as were made, and a few more, so that the backlog always shrinks.
  ReleaseArrayBacklog(finish ? INT64_MAX : t0 + s.targetFrameTime, finish ? INT64_MAX : (int64_t)arraysMade + 64);
  DeleteArrays(finish ? INT64_MAX : t0 + s.targetFrameTime, finish ? INT64_MAX : (int64_t)arraysMade + 64);
  s.freshCount = 0;  // the step's sweep and compaction freed and moved slots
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
  s.sweepQuota = s.madeSinceStep + s.sweepOwed;
  s.sweepOwed = 0;
  s.madeSinceStep = 0;
  HandOverBatch();
  if (!s.enabled) return false;
  if (!s.automatic && !s.requested) return false;
  // A frame that made nothing since the previous automatic step, with no collection or
  // compaction under way and no deeper collection asked for by the policy, leaves nothing
  // new to collect: an idle frame costs nothing. Arrays alone do not count (young
  // collections free none), unless enough were made for the collection after this one to
  // be a deep one: that frame collects as before, so the deep one starts when it did.
  if (n < 0 && !s.requested) {
    if (s.phase == GCPhase::Idle && s.depth == 0 && s.madeSinceAutomaticStep == 0 && !ArrayDeepTriggerDue())
      return false;
    s.madeSinceAutomaticStep = 0;
  }
  if (KvObject_RefreshDisposeNames()) {
    // A dispose method's name is new: any object may already hold a member of it.
    for (int32_t i = 0; i < s.capacity; ++i)
      if (s.slotInfo[i]) s.slotInfo[i] |= SLOT_MAY_DISPOSE;
  }
  bool finish = s.requested || n >= 0;
  if (Compacting()) {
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
  if (finish && InProgress()) {
    if (Sweeping()) {
      // Part of the window is freed: the rest must be too before anything is marked
      // again, or survivors would name freed objects.
      int32_t k = s.collectingDepth;
      if (RunCollection(k, s.stepCounter, true)) {
        s.lastDepth = k;
        ++s.stepCounter;
      }
    } else {
      GC_ClearMarkStack();
      AbandonRebuild();
      s.phase = GCPhase::Idle;
      ResetWindow();
    }
  }
  s.requested = false;
  if (!InProgress()) {
    if (n >= 0) s.depth = n > 4 ? 4 : n;
    for (int32_t g = 0; g < s.depth; ++g) {
      KvObjectSet& set = s.gens[g].set;
      if (set.m_curSize > 16 && set.m_numUsed * 16 < set.m_curSize) set.Shrink(16);
    }
  }
  int32_t k = InProgress() ? s.collectingDepth : s.depth;
  s.trace.depth = k;
  TracePhase(&s.trace.start);
  if (!RunCollection(k, s.stepCounter, finish)) return false;
  s.lastDepth = k;
  s.depth = NextDepth(k);
  if (k >= ARRAY_GENERATION) {
    s.arraysMade = 0;
    s.arraysLiveAfterDeep = s.arraysLive;
  } else if (s.depth < ARRAY_GENERATION && ArrayDeepTriggerDue()) {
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
  if (!Sweeping() && s.batch.Empty()) DeleteAllArrays();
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
  s.freshCount = 0;
  if (s.enabled) {
    GC_WaitForThread();
    GC_ProcessFreeLists();
    if (!Sweeping() && s.batch.Empty()) DeleteAllArrays();
  }
  AbandonRebuild();
  s.depth = 0;
  s.stepCounter = 0;
  s.sweepOwed = s.sweepOwingSteps = 0;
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
  s.emptyFirst = s.emptyEnd = 0;
  s.oldFirst = s.oldEnd = 0;
  // Objects that still hold slots keep their ranges so a later collection sees them.
  for (int32_t i = 0; i < s.capacity; ++i)
    if (s.slots[i]) GCGeneration_NoteSlot(s.slots[i]->m_generation, i);
  s.previousLive = -1;
  s.estimate = 0;
}