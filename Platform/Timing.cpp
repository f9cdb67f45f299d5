// Microsecond clock and the precise, optionally spinning, sleep.
#include "Platform/Timing.h"

#include <atomic>

#include "Host/System/Host_Clock.h"

namespace {
std::atomic<int64_t> g_StartNs{0};
std::atomic<int64_t> g_StartReading{0};
std::atomic<bool> g_Initialised{false};
std::atomic<int32_t> g_SleepMargin{10};
std::atomic<void (*)()> g_ProcessMessages{nullptr};
// Overrides belong to the thread that set them (the main thread's frame pacing): job
// workers and the collector thread keep the real clock, and never call into an override
// whose owner may be gone.
thread_local int64_t (*t_ClockOverride)() = nullptr;
thread_local void (*t_SleepOverride)(int64_t) = nullptr;

const int64_t kMaxSleep = 3000000;

void OsWait(int64_t microseconds) {
  if (auto fn = t_SleepOverride) {
    fn(microseconds);
    return;
  }
  // A failed wait returns at once; a spinning caller still covers the whole time.
  Host_SleepNanoseconds(microseconds * 1000);
}
}  // namespace

void Timing_Init() {
  if (g_Initialised.exchange(true)) return;
  int64_t now = Host_MonotonicNanoseconds();
  g_StartNs.store(now);
  g_StartReading.store(now / 1000);
}

int64_t Timing_GetMicroseconds() {
  if (auto fn = t_ClockOverride) return fn();
  if (!g_Initialised.load(std::memory_order_acquire)) Timing_Init();
  return (Host_MonotonicNanoseconds() - g_StartNs.load(std::memory_order_relaxed)) / 1000;
}

int64_t Timing_GetStartReading() {
  if (!g_Initialised.load(std::memory_order_acquire)) Timing_Init();
  return g_StartReading.load();
}

void Timing_SleepPrecise(int64_t microseconds, bool spin) {
  if (microseconds <= 0) return;
  if (microseconds > kMaxSleep) microseconds = kMaxSleep;
  if (!spin) {
    OsWait(microseconds);
    return;
  }
  const int64_t start = Timing_GetMicroseconds();
  const int64_t end = start + microseconds;
  int64_t ms = (microseconds - int64_t(g_SleepMargin.load(std::memory_order_relaxed)) * 1000) / 1000;
  if (ms > 0) OsWait(ms * 1000);
  int64_t now;
  do {
    if (auto pump = g_ProcessMessages.load(std::memory_order_acquire)) pump();
    now = Timing_GetMicroseconds();
  } while (now >= start && now < end);
}

void Timing_Sleep(int64_t microseconds, bool spin) { Timing_SleepPrecise(microseconds, spin); }

void Timing_SetSleepMargin(int32_t milliseconds) { g_SleepMargin.store(milliseconds); }
int32_t Timing_GetSleepMargin() { return g_SleepMargin.load(); }
void Timing_SetProcessMessagesHook(void (*hook)()) { g_ProcessMessages.store(hook); }
void Timing_SetClockOverride(int64_t (*clock)()) { t_ClockOverride = clock; }
void Timing_SetSleepOverride(void (*sleep)(int64_t)) { t_SleepOverride = sleep; }
bool Timing_ClockOverridden() { return t_ClockOverride != nullptr; }
