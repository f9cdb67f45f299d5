// The collector's sweep of a collection's window and the compaction after a deep collection.
#include <algorithm>
#include <typeinfo>

#include "Files/Base/Console.h"
#include "Files/Code/GC_Private.h"

using namespace gc;

namespace {
// Only classes whose freeing touches nothing but their own memory go to the thread.
bool MayFreeOnThread(KvObjectBase* o) {
  const std::type_info& t = typeid(*o);
  return t == typeid(KvObjectBase) || t == typeid(CScriptRef) || t == typeid(CWeakRef) ||
         t == typeid(GCObjectContainer);
}
}  // namespace

// Removes a dead object from every remembered set it may be in (promotion can leave an
// object in the set of a generation above its own).
void gc::ForgetRemembered(KvObjectBase* o) {
  for (auto& g : S().gens) g.set.Remove(o);
  if (Promoting()) ForgetPromoting(o);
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
bool gc::SweepSlice(int32_t k, int64_t deadline) {
  State& s = S();
  int32_t slot = s.sweepSlot;
  int32_t end = s.windowEnd < s.capacity ? s.windowEnd : s.capacity;
  int32_t sinceClock = 0;
  bool completed = true;
  const bool threaded = s.threadedNow;
  const uint32_t* bits = s.bitmap.data();
  int32_t bitWords = (int32_t)s.bitmap.size();
  int32_t passed = s.sweepPassed, freed = 0, quota = s.sweepQuota, lastKept = s.sweepLastKept;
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
  const size_t freeStackAtStart = s.freeStack.size;
  SweptObject* batchOut = s.batch.data + s.batch.size;
  int32_t* freeOut = s.freeStack.data + s.freeStack.size;
  KvObjectBase** slots = s.slots;
  uint8_t* infos = s.slotInfo;
  int32_t released = 0, lowest = s.lowestReleased;
  // Swept slots may be handed out again, except after a deep collection: its window stays
  // closed until its compaction has filled it. The objects made meanwhile go above it, where
  // the compaction leaves them unread (they are young, and mostly dead by the next young
  // collection): moving them was most of its work.
  const bool reopen = k < 2;
  // Per byte of eight slot records: bit 3 of (generation + genBias) is set when the
  // generation is above the collected depth (no byte carries: at most 7 + 7).
  const uint64_t genBias = (uint64_t)(7 - maxGeneration) * 0x0101010101010101ull;
  // A slice owes its quota, but where the dead lie sparse it does not walk on for it past
  // this: after a compaction spread over frames the young dead lie scattered in a window of
  // millions of slots, and walking to the quota took several milliseconds in one slice.
  // Where most slots walked are freed (steady churn) the quota is paid in full.
  const int64_t hardDeadline = deadline > INT64_MAX - SWEEP_OVERRUN_MICROS ? INT64_MAX : deadline + SWEEP_OVERRUN_MICROS;
  int64_t walked = 0;
  // The limit on paying the quota (see SWEEP_QUOTA_LIMIT_MICROS); none when finishing, with
  // no quota, or once the steps that owed in a row have used up their allowance.
  int64_t quotaLimit = INT64_MAX;
  const bool timed = quota > 0;  // the slice's pace is taken only where it pays a quota
  const int64_t sliceStart = timed ? NowMicros() : 0;
  if (timed && deadline != INT64_MAX && s.sweepOwingSteps < SWEEP_OWING_STEPS) {
    const int64_t expected = (int64_t)quota * s.sweepMicrosPerThousand / 1000;
    quotaLimit = sliceStart + std::max(SWEEP_QUOTA_LIMIT_MICROS, 3 * expected);
  }
  // The runs the last compaction left empty, and for a younger collection its run of old
  // objects, hold nothing to free. The old run's objects are not counted as passed: the count
  // only lets the walk end early.
  const bool passOldRun = k < OLD_STRETCH_GENERATION;
  int32_t emptyFirst = s.emptyFirst, emptyEnd = s.emptyEnd;
  int32_t oldFirst = passOldRun ? s.oldFirst : 0, oldEnd = passOldRun ? s.oldEnd : 0;
  for (; slot < end && passed < passLimit; ++slot) {
    if ((++walked & 4095) == 0 && (quotaLimit != INT64_MAX || (hardDeadline != INT64_MAX && walked > 16 * (int64_t)freed))) {
      const int64_t now = NowMicros();
      if ((walked > 16 * (int64_t)freed && now > hardDeadline) || (quota > 0 && now > quotaLimit)) {
        completed = false;  // this slot is not looked at yet
        break;
      }
    }
    if (slot >= emptyFirst && slot < emptyEnd) {
      slot = emptyEnd - 1;
      continue;
    }
    if (slot >= oldFirst && slot < oldEnd) {
      slot = oldEnd - 1;
      continue;
    }
    // Stretches of empty slots and of objects older than the collected generations (a young
    // collection after a compaction spans the old objects between scattered young ones) pass
    // 8 at a time, from the slot records alone: walking millions of them one by one through
    // the table cost several milliseconds in one slice.
    if ((slot & 7) == 0 && slot + 8 <= end) {
      uint64_t eight;
      std::memcpy(&eight, infos + slot, sizeof eight);
      if (eight == 0) {
        if (slot == emptyEnd && emptyEnd > emptyFirst) s.emptyEnd = emptyEnd = slot + 8;  // see below
        slot += 7;
        continue;
      }
      const uint64_t used = (eight >> 3) & 0x0808080808080808ull;  // SLOT_USED moved to bit 3
      const uint64_t older = ((eight & 0x0707070707070707ull) + genBias) & 0x0808080808080808ull;
      if ((used & ~older) == 0) {
        passed += static_cast<int32_t>(((used >> 3) * 0x0101010101010101ull) >> 56);  // one bit a byte: no libgcc call
        if (used != 0) lastKept = slot + 7;
        slot += 7;
        continue;
      }
    }
    int32_t word = slot >> 5;
    uint32_t marks = word < bitWords ? bits[word] : 0u;
    if ((slot & 31) == 0 && marks == 0xFFFFFFFFu && slot + 32 <= end) {
      slot += 31;
      passed += 32;
      lastKept = slot;
      continue;
    }
    KvObjectBase* o = slots[slot];
    if (o == nullptr) {
      // The empty run grows over the empty slots found right past it: after a deep collection
      // the slots of the objects made while it ran, above its window, empty over the next young
      // collections, and every young window spans them until they are taken again.
      if (slot == emptyEnd && emptyEnd > emptyFirst) s.emptyEnd = emptyEnd = slot + 1;
      continue;
    }
    ++passed;
    uint8_t info = infos[slot];
    if (((marks >> (slot & 31)) & 1u) || (info & SLOT_GENERATION) > maxGeneration) {
      lastKept = slot;
      continue;
    }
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
      if (slot < lowest && reopen) lowest = slot;
      ++released;
      *batchOut++ = SweptObject{o, slot};
    } else {
      s.batch.size = (size_t)(batchOut - s.batch.data);
      s.freeStack.size = (size_t)(freeOut - s.freeStack.data);
      s.live -= released;
      s.lowestReleased = lowest;
      released = 0;
      PrefetchFreesAhead(slot, end, [slots](int64_t j) { return slots[j]; }, true);
      SweepOnMainThread(o, slot);
      ++s.trace.sweptOnMainThread;
      // Freeing may have run destructors that made objects: take the table, its bitmap and
      // the lists anew.
      slots = s.slots;
      infos = s.slotInfo;
      bits = s.bitmap.data();
      bitWords = (int32_t)s.bitmap.size();
      if (reopen) lowest = s.lowestReleased;
      else s.lowestReleased = lowest;  // the slot freed stays closed: no search from there
      emptyFirst = s.emptyFirst;
      emptyEnd = s.emptyEnd;
      if (passOldRun) {
        oldFirst = s.oldFirst;
        oldEnd = s.oldEnd;
      }
      s.batch.Reserve(s.batch.size + chunk);
      s.freeStack.Reserve(s.freeStack.size + chunk);
      batchOut = s.batch.data + s.batch.size;
      freeOut = s.freeStack.data + s.freeStack.size;
    }
    ++freed;
    --quota;
    if (++sinceClock >= 64 && (quota <= 0 || quotaLimit != INT64_MAX)) {
      sinceClock = 0;
      if (NowMicros() > (quota <= 0 ? deadline : quotaLimit)) {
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
  // Every object counted passed: the rest of the window is empty, unless a count was off (a
  // mark left on a slot released while marking), so the compaction then walks it.
  if (slot < end && completed) lastKept = end - 1;
  s.sweepPassed = passed;
  s.sweepLastKept = lastKept;
  s.sweepFreed += freed;
  s.sweepQuota = quota;
  s.trace.swept += freed;
  if (timed && freed >= 1024) {
    // The pace is smoothed over slices: one slow slice raises the next limit only a little.
    const int64_t pace = (NowMicros() - sliceStart) * 1000 / freed;
    s.sweepMicrosPerThousand = s.sweepMicrosPerThousand == 0 ? pace : (3 * s.sweepMicrosPerThousand + pace) / 4;
  }
  const bool stopped = !completed && slot < end && passed < passLimit;
  // Stopped with quota left: the next step pays it on top of its own.
  const bool owing = stopped && quota > 0;
  s.sweepOwed = owing ? quota : 0;
  s.sweepOwingSteps = owing ? s.sweepOwingSteps + 1 : 0;
  s.trace.sweepOwed = s.sweepOwed;
  if (stopped) {
    s.sweepSlot = slot;
    if (reopen) s.windowFirst = slot;
    else s.freeStack.size = std::min(s.freeStack.size, freeStackAtStart);  // would only be passed over
    return false;
  }
  s.sweepSlot = end;
  s.trace.windowSlots = s.windowEnd - s.windowFirst;
  return true;
}

// One slice of the compaction that follows a collection of depth > 1: objects move to the
// lowest empty slot below them, those below PromoteBelow(depth) (and not made while that
// collection ran) are promoted, and the generations' slot ranges are rebuilt. The walk
// reads the slot records and loads an object only to promote or move it. Slots below
// compactTo are filled, those from compactTo up to the cursor are empty; the window, from
// compactTo to the collection's window end, keeps new objects out of both. The walk ends at
// the sweep's last survivor; what was made while the collection ran lies above the window
// and is neither read nor moved. True when the compaction is done.
bool gc::CompactSlice(int64_t deadline) {
  State& s = S();
  if (!Compacting()) return true;
  // The remembered sets move up first; the phase lasts until both are done.
  if (Promoting() && !PromoteSlice(deadline)) return false;
  KvObjectBase** slots = s.slots;
  uint8_t* infos = s.slotInfo;
  int32_t slot = s.compactSlot, to = s.compactTo;
  const int32_t stop = s.compactStop < s.capacity ? s.compactStop : s.capacity;
  const int32_t promoteBelow = PromoteBelow(s.compactDepth);
  const uint32_t stamp = s.compactStamp;
  int32_t runFirst = s.oldRunFirst;
  // A run of old objects ends before `at` (see State::oldFirst): the longest is kept.
  auto endOldRun = [&s, &runFirst](int32_t at) {
    if (at - runFirst > s.oldEnd - s.oldFirst) {
      s.oldFirst = runFirst;
      s.oldEnd = at;
    }
  };
  int32_t rangeFirst[GC_GENERATIONS], rangeLast[GC_GENERATIONS];
  for (int32_t g = 0; g < GC_GENERATIONS; ++g) {
    rangeFirst[g] = INT32_MAX;
    rangeLast[g] = -1;
  }
  // Work since the clock was last read: a slot record is one unit, an object loaded (to
  // promote or move it) sixteen, as it misses the cache. The clock is read every 1,024
  // units, which is also the least a slice does, so that a budget of 0 still moves on.
  // Counting slots alone let a slice load 4,096 scattered objects unchecked: milliseconds
  // with millions live on a loaded machine.
  int32_t sinceClock = 0;
  for (; slot < stop; ++slot) {
    if (sinceClock >= COMPACT_CLOCK_UNITS) {
      sinceClock = 0;
      if (NowMicros() > deadline) break;
    }
    ++sinceClock;
    if ((slot & 7) == 0 && slot + 8 <= stop) {
      uint64_t eight;
      std::memcpy(&eight, infos + slot, sizeof eight);
      if (eight == 0) {  // empty: the sweep has just freed most of the window
        slot += 7;
        continue;
      }
      // Eight objects of one generation that stay where they are, unpromoted, and keep an
      // old run going (the live set the last compaction left at the bottom): only the range.
      const uint64_t g8 = eight & 0x0707070707070707ull;
      const int32_t g = (int32_t)(eight & SLOT_GENERATION);
      if (to == slot && (eight & 0x4040404040404040ull) == 0x4040404040404040ull &&
          g8 == (uint64_t)g * 0x0101010101010101ull && g >= promoteBelow && g >= OLD_STRETCH_GENERATION) {
        const int32_t r = g < GC_GENERATIONS ? g : GC_GENERATIONS - 1;
        if (slot < rangeFirst[r]) rangeFirst[r] = slot;
        rangeLast[r] = slot + 7;
        to += 8;
        slot += 7;
        sinceClock += 7;
        continue;
      }
    }
    uint8_t info = infos[slot];
    if (info == 0) continue;
    sinceClock += 15;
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
    if (generation < OLD_STRETCH_GENERATION) {
      endOldRun(at);
      runFirst = at + 1;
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
  s.oldRunFirst = runFirst;
  if (slot < stop) {
    s.windowFirst = to;
    return false;
  }
  const int32_t emptyEnd = s.windowEnd > stop ? s.windowEnd : stop;
  endOldRun(to);
  s.emptyFirst = to;  // emptied by the moves; the window kept new objects out
  s.emptyEnd = emptyEnd;
  s.phase = GCPhase::Idle;
  ResetWindow();
  s.freeStack.Clear();
  // Slot search resumes just past the compacted objects.
  while (to < s.capacity && slots[to] != nullptr) ++to;
  s.lowestReleased = to < s.capacity ? to : 0;
  return true;
}
