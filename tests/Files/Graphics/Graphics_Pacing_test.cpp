// Frame pacing against the vertical blank on a made-up clock and a made-up display.
#include <gtest/gtest.h>

#include "tests/Files/Graphics/GraphicsFixture.h"

using namespace gfxtest;

namespace {
int64_t& VBlankPeriod() {
  static int64_t p = 16666;
  return p;
}
int64_t& VBlankExtra() {
  static int64_t e = 0;
  return e;
}

class GraphicsPacing : public GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(32, 32);
    // A display output exists (as with a window); its vertical blank comes every period.
    GR_ShellServices s = GR_GetShellServices();
    s.waitForVBlank = [] {
      const int64_t p = VBlankPeriod();
      FakeNow() = (FakeNow() / p + 1) * p + VBlankExtra();
      return hostgfx::S_OK;
    };
    GR_SetShellServices(s);
    VBlankPeriod() = 16666;
    VBlankExtra() = 0;
  }
  // One frame of the loop: plan the wait, sleep what is left, work, then end and present.
  int64_t Frame(int rate, int64_t work) {
    int64_t wait = 5000;
    GR_PlanFrameWait(rate, true, &wait);
    FakeNow() += wait;
    GR_StartFrame();
    FakeNow() += work;
    GR_EndFrame(true);
    return FakeNow();
  }
};

TEST_F(GraphicsPacing, RatesThatDivideTheRefreshLeaveTheWaitToThePresent) {
  struct Case { bool vsync; int rate; int interval; bool waitKept; };
  const Case cases[] = {{false, 60, 1, false}, {false, 30, 2, false}, {false, 50, 0, true}, {true, 50, 1, true},
                        {false, 20, 3, false}, {true, 10, 1, true},  {true, 61, 1, false}};
  for (const Case& c : cases) {
    GR_Display_SetVsync(c.vsync);
    int64_t wait = 1234;
    GR_PlanFrameWait(c.rate, true, &wait);
    EXPECT_EQ(GR_GetPacing().swapInterval, c.interval) << "rate " << c.rate;
    EXPECT_EQ(wait, c.waitKept ? 1234 : 0) << "rate " << c.rate;
  }
}

TEST_F(GraphicsPacing, SixtyFramesASecondArePresentedOneFrameTimeApart) {
  // The output needs a window; the test's display stands in for it.
  GR_GetPacing().sleepFallback = false;
  std::vector<int64_t> presents;
  for (int i = 0; i < 12; ++i) presents.push_back(Frame(60, 3000));
  EXPECT_EQ(console.text.find("reverting"), std::string::npos) << console.text;
  for (size_t i = 4; i < presents.size(); ++i) EXPECT_EQ(presents[i] - presents[i - 1], 16666) << "frame " << i;
}

TEST_F(GraphicsPacing, TenLongWaitsInSixtyRevertToSleepTiming) {
  VBlankExtra() = 20000;   // every wait overshoots 1.1 refresh periods
  for (int i = 0; i < 4; ++i) Frame(60, 1000);
  EXPECT_EQ(console.text.find("Vsync wait times out of bounds"), std::string::npos);
  EXPECT_FALSE(GR_GetPacing().sleepFallback);
  for (int i = 0; i < 40 && !GR_GetPacing().sleepFallback; ++i) Frame(60, 1000);
  EXPECT_NE(console.text.find("Vsync wait times out of bounds - reverting to sleep based timing\n"), std::string::npos);
  EXPECT_TRUE(GR_GetPacing().sleepFallback);
  // From then on the frame loop sleeps itself: the plan changes nothing.
  int64_t wait = 777;
  GR_PlanFrameWait(60, true, &wait);
  EXPECT_EQ(wait, 777);
}

TEST_F(GraphicsPacing, HeadlessHasNoOutputAndSaysSoOnce) {
  GR_ShellServices s = GR_GetShellServices();
  s.waitForVBlank = nullptr;
  GR_SetShellServices(s);
  for (int i = 0; i < 3; ++i) Frame(60, 1000);
  const std::string line = "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n";
  const size_t at = console.text.find(line);
  ASSERT_NE(at, std::string::npos) << console.text;
  EXPECT_EQ(console.text.find(line, at + 1), std::string::npos);
  EXPECT_TRUE(GR_GetPacing().sleepFallback);
  GR_GetPacing().sleepFallback = false;   // a display reset clears it; the line is not repeated
  Frame(60, 1000);
  EXPECT_EQ(console.text.find(line, at + 1), std::string::npos);
}

TEST_F(GraphicsPacing, AFrameInTheCountdownsLastStepIsNotPresented) {
  Frame(60, 0);
  const uint64_t presented = GR_D3D_SwapChain()->PresentCount();
  g_DisplayResetCountdown = 1;
  Frame(60, 0);
  EXPECT_EQ(GR_D3D_SwapChain()->PresentCount(), presented);
  g_DisplayResetCountdown = 0;
  Frame(60, 0);
  EXPECT_EQ(GR_D3D_SwapChain()->PresentCount(), presented + 1);
}
}  // namespace
