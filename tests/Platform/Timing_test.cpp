// Clock and precise sleep with a made-up clock.
#include "Platform/Timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A fake clock that moves 1 microsecond per read and jumps when the "OS" sleeps.
int64_t g_now = 0;
int64_t g_reads = 0;
std::vector<int64_t> g_waits;
int g_pumps = 0;
int64_t FakeClock() {
  ++g_reads;
  return ++g_now;
}
void FakeSleep(int64_t us) {
  g_waits.push_back(us);
  g_now += us;
}
void CountPump() { ++g_pumps; }

struct FakeTime : ::testing::Test {
  void SetUp() override {
    g_now = 1000;
    g_reads = 0;
    g_waits.clear();
    g_pumps = 0;
    Timing_SetClockOverride(FakeClock);
    Timing_SetSleepOverride(FakeSleep);
    Timing_SetProcessMessagesHook(CountPump);
    Timing_SetSleepMargin(10);
  }
  void TearDown() override {
    Timing_SetClockOverride(nullptr);
    Timing_SetSleepOverride(nullptr);
    Timing_SetProcessMessagesHook(nullptr);
    Timing_SetSleepMargin(10);
  }
};

TEST_F(FakeTime, SpinningSleepSplitsAtTheMargin) {
  struct Case {
    int32_t margin;
    int64_t request;
    std::vector<int64_t> waits;  // what the operating system was asked to sleep
  } cases[] = {
      {10, 16667, {6000}},  // 6 ms on the timer, the last 10.667 ms spun
      {0, 16667, {16000}},  // 16 ms on the timer, 0.667 ms spun
      {10, 9999, {}},       // wholly a busy-wait
      {10, 10000, {}},
      {10, 5000000, {2990000}},  // capped at 3 s
  };
  for (const Case& c : cases) {
    SetUp();
    Timing_SetSleepMargin(c.margin);
    int64_t start = g_now;
    Timing_SleepPrecise(c.request, true);
    EXPECT_EQ(g_waits, c.waits) << "margin " << c.margin << " request " << c.request;
    int64_t wanted = c.request > 3000000 ? 3000000 : c.request;
    EXPECT_GE(g_now - start, wanted) << c.request;
    EXPECT_LE(g_now - start, wanted + 2) << c.request;
    EXPECT_GE(g_pumps, 1);
  }
}

TEST_F(FakeTime, PlainSleepAndNothingToWait) {
  Timing_SleepPrecise(0, true);
  Timing_SleepPrecise(-5, false);
  EXPECT_TRUE(g_waits.empty());
  EXPECT_EQ(g_reads, 0);
  Timing_Sleep(5000000, false);
  Timing_Sleep(250, false);
  EXPECT_EQ(g_waits, (std::vector<int64_t>{3000000, 250}));
  EXPECT_EQ(g_pumps, 0);
}

TEST_F(FakeTime, ClockGoingBackwardsEndsTheSpin) {
  Timing_SetClockOverride(+[]() -> int64_t {
    ++g_reads;
    return g_reads == 1 ? 5000 : 10;  // start, then earlier than start
  });
  Timing_SleepPrecise(5000, true);
  EXPECT_EQ(g_reads, 2);
}

TEST(Timing, RealClockIsMonotonicAndSleeps) {
  Timing_Init();
  int64_t a = Timing_GetMicroseconds();
  Timing_SleepPrecise(2000, false);
  int64_t b = Timing_GetMicroseconds();
  Timing_SleepPrecise(1500, true);
  int64_t c = Timing_GetMicroseconds();
  EXPECT_GE(a, 0);
  EXPECT_GE(b - a, 2000);
  EXPECT_GE(c - b, 1500);
  EXPECT_NE(Timing_GetStartReading(), 0);
}

}  // namespace
