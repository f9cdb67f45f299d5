// The "GC Thread": frees what the sweep hands it, paced by the frame rate, and the main
// thread's taking back of what it freed.
#include <chrono>
#include <thread>
#include <typeinfo>

#include "Files/Base/Console.h"
#include "Files/Code/GC_Private.h"

using namespace gc;

bool GC_ThreadBusy() {
  State& s = S();
  return s.doneBatches.load(std::memory_order_acquire) < s.requestedBatches.load(std::memory_order_acquire);
}

static void WakeThread();

void GC_WaitForThread() {
  for (;;) {
    // A thread looking for batches itself would see this one only at its next look.
    if (GC_ThreadBusy()) WakeThread();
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
    PrefetchFreesAhead(int64_t(i), int64_t(n), [list](int64_t j) { return list[j].obj; }, false);
    KvObjectBase* obj = list[i].obj;
    if (int32_t slot = list[i].slot; slot >= 0) {
      // Swept unseen by the main thread: what it would have reset is reset here.
      if (obj->m_gcSlot != slot) s.wrongSlots.push_back({obj->m_gcSlot, slot});
      obj->m_gcSlot = -1;
      obj->m_flags = KVOBJ_FLAG_EXTENSIBLE;
    }
    int32_t k = obj->m_kind;
    obj->m_generation = 0;
    obj->m_prototype = nullptr;
    if (KvObject_IsPlainPooled(obj)) {
      // Its class name is left for the taker (KvObjectBase::Alloc), which writes that line anyway.
      obj->KvObjectBase::FreeOnCollectorThread(true, &s.threadList);  // its small map stays for reuse
      obj->m_poolNext = nullptr;
      if (s.pendingTail[k]) s.pendingTail[k]->m_poolNext = obj;
      else s.pendingHead[k] = obj;
      s.pendingTail[k] = obj;
      ++s.pendingCount[k];
    } else if (typeid(*obj) == typeid(KvObjectBase)) {
      obj->m_className = nullptr;
      obj->FreeOnCollectorThread(false, &s.threadList);
      delete obj;
    } else {
      obj->m_className = nullptr;
      obj->FreeOnCollectorThread(false, &s.threadList);  // deletes it
    }
  }
  DeleteThreadArrays();
}

// While batches keep coming (most frames' steps hand one over) the thread looks for the next
// one itself, every quarter frame for two frames after its last: waking it is a system call
// in the middle of the main thread's step, which on a shared virtual machine held that step
// for up to 2.4 ms of its CPU time. Then it sleeps until a batch or the stop request comes:
// an idle game costs no wake-ups (pacing by the frame rate only spreads real work).
static void WaitForWork(CThread* self, int64_t lastBatchDone, int64_t period) {
  State& s = S();
  std::unique_lock<std::mutex> hold(s.wakeLock);
  auto ready = [&] { return GC_ThreadBusy() || self->StopRequested(); };
  const auto look = std::chrono::microseconds(std::max<int64_t>(period / 4, 1000));
  while (lastBatchDone >= 0 && NowMicros() < lastBatchDone + 2 * period)
    if (s.wake.wait_for(hold, look, ready)) return;
  s.threadSleeping.store(true, std::memory_order_relaxed);
  // Against the hand-over's fence: either it sees the thread asleep and wakes it, or the
  // check below sees its batch.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  s.wake.wait(hold, ready);
  s.threadSleeping.store(false, std::memory_order_relaxed);
}

static uint32_t ThreadProc(CThread* self) {
  State& s = S();
  // The main thread wakes this one in the middle of its collector step: on a busy machine
  // the woken thread took the waker's core for milliseconds of that step.
  Thread_SetCurrentBackground();
  int64_t previousStart = -1;
  int64_t pause = -1;
  int64_t lastBatchDone = -1;
  while (!self->StopRequested()) {
    int64_t t = NowMicros();
    bool busy = GC_ThreadBusy();
    int64_t deadline = -1;
    double fps = g_GCFramesPerSecond ? g_GCFramesPerSecond() : 60.0;
    if (fps < 2) fps = 1;
    const int64_t period = (int64_t)(1000000.0 / fps);
    if (previousStart >= 0) {
      int64_t span = busy ? t - previousStart : period;
      int64_t d = span < period ? span : period;
      if (d > 40000) d = 40000;
      deadline = t + d;
    }
    if (busy) {
      ThreadFreeBatch();
      s.doneBatches.fetch_add(1, std::memory_order_release);
      lastBatchDone = NowMicros();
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
    WaitForWork(self, lastBatchDone, period);
  }
  return 0;
}

static void WakeThread() {
  State& s = S();
  { std::lock_guard<std::mutex> hold(s.wakeLock); }  // a waiter between its check and its wait sees the change
  s.wake.notify_one();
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
  WakeThread();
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
  s.arraysDeletingOnThread = 0;
  TakeBackThreadArrays();
  // Objects still to be swept or waiting for the thread may hold the arrays freed so far.
  if (!Sweeping() && s.batch.Empty()) ReleaseDeadArrays();
}

// Gives the thread the objects swept so far once it is idle (freeing them here when it is
// not running); the main thread never waits for it.
// Arrays that may be deleted go with it (alone when nothing else is to be freed).
void gc::HandOverBatch() {
  State& s = S();
  if (GC_ThreadBusy()) return;
  if (s.batch.Empty() && !(s.threadRunning && s.deletableHead != nullptr)) return;
  GC_ProcessFreeLists();
  s.inFlight.Swap(s.batch);
  if (!s.threadRunning) {
    ThreadFreeBatch();
    GC_ProcessFreeLists();
    return;
  }
  HandDeletableArraysToThread();
  s.requestedBatches.fetch_add(1, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);  // see WaitForWork
  if (s.threadSleeping.load(std::memory_order_relaxed)) WakeThread();
}
