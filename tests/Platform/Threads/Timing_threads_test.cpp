// The clock and sleep overrides across threads.
#include "Platform/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<int64_t> g_fakeNow{0};
std::atomic<int64_t> g_fakeSlept{0};
int64_t FakeClock() { return g_fakeNow.load(); }
void FakeSleep(int64_t us) {
  g_fakeNow.fetch_add(us);
  g_fakeSlept.fetch_add(us);
}

// The thread that installs the overrides (the frame loop's) reads the made-up clock; other
// threads reading the clock or sleeping at the same time keep the real ones and never move
// the made-up clock, before or after the overrides are taken away.
TEST(TimingThreads, OverridesServeTheInstallingThreadOnly) {
  Timing_Init();
  g_fakeNow = 5000;
  g_fakeSlept = 0;
  Timing_SetClockOverride(FakeClock);
  Timing_SetSleepOverride(FakeSleep);
  std::atomic<bool> stop{false};
  std::atomic<int> turns{0};
  int64_t first = 0, last = 0;
  std::thread other([&] {
    first = Timing_GetMicroseconds();
    while (!stop.load()) {
      Timing_Sleep(200, false);
      Timing_SleepPrecise(100, true);
      turns.fetch_add(1);
    }
    last = Timing_GetMicroseconds();
  });
  while (turns.load() < 5) std::this_thread::yield();
  EXPECT_EQ(Timing_GetMicroseconds(), 5000);
  Timing_Sleep(1000, false);
  EXPECT_EQ(Timing_GetMicroseconds(), 6000);
  Timing_SetClockOverride(nullptr);
  Timing_SetSleepOverride(nullptr);
  int target = turns.load() + 5;
  while (turns.load() < target) std::this_thread::yield();
  stop = true;
  other.join();
  EXPECT_EQ(g_fakeSlept.load(), 1000);  // only this thread's sleep
  EXPECT_EQ(g_fakeNow.load(), 6000);
  EXPECT_GE(last - first, 10 * 300);    // the other thread waited on the real clock
  EXPECT_GT(Timing_GetMicroseconds(), 0);
}

}  // namespace
