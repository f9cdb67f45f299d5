// Window operations and display modes on a real window of a private X server.
#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_DisplayMode.h"
#include "Host/Window/Host_WindowOps.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tests/support/PrivateXServer.h"

using namespace gfxtest;

namespace {
// Gives each test its own X server, a 320 x 240 window and a graphics device drawing to it, with a
// fake clock in place of real time. Tests change the window through the GR_Window calls, then run
// Frame() so that the reset countdown runs down and the change reaches the device.
class GraphicsWindow : public GraphicsTest {
 protected:
  // The server has to run before the window can be created. A skip or a failed creation leaves
  // window_ null, and the console is swapped only after that point, so TearDown can return early
  // with nothing to restore.
  void SetUp() override {
    if (!x_.Start()) GTEST_SKIP() << "Xvfb is not available";
    window_ = Host_Window_Create(320, 240, "window test", HOST_WINDOW_RESIZABLE);
    ASSERT_NE(window_, nullptr) << Host_Window_LastError();
    saved_ = g_DebugConsole;
    g_DebugConsole = &console;
    Error_SetMainThread();
    Console_SetArchiveMajorVersion(2);
    GR_ShellServices s;
    s.now = [] { return FakeNow(); };
    // A sleep moves the fake clock forward instead of waiting; a negative time adds nothing, so
    // the clock never runs backwards here.
    s.sleep = [](int64_t us) { FakeNow() += us > 0 ? us : 0; };
    GR_SetShellServices(s);
    GR_SetTimingMethodSleep(true);   // no waiting on the display
    GR_DisplayState& d = GR_Display();
    d.clientWidth = d.swapWidth = d.lastWindowedWidth = 320;
    d.clientHeight = d.swapHeight = d.lastWindowedHeight = 240;
    ASSERT_TRUE(GR_D3D_Init(window_, 320, 240, 0));
    // The tests compare exact countdown values, so a count left over from set-up or an earlier
    // test is dropped.
    g_DisplayResetCountdown = 0;
  }
  void TearDown() override {
    if (!window_) return;
    // The refusal goes first, since a failed assertion can leave it installed. The device is shut
    // down while its window still exists, and the console is put back last.
    Host_WindowOps_SetFullscreenRefusal(nullptr);
    GR_Shutdown();
    GR_Window_Reset();
    GR_SetShellServices(GR_ShellServices{});
    Host_Window_Destroy(window_);
    g_DebugConsole = saved_;
  }
  // One frame as the frame loop runs it; true when it was presented.
  bool Frame() {
    // From 10, nine frames apply the size and count down to 1, and the tenth does the reset and
    // ends at 0.
    if (g_DisplayResetCountdown > 1) {
      GR_ApplyWindowSize();
      --g_DisplayResetCountdown;
    } else if (g_DisplayResetCountdown == 1) {
      GR_ResetDisplay();
      g_DisplayResetCountdown = 0;
    }
    // Present calls are counted around the frame, because a frame can run to its end without being
    // shown.
    const uint64_t before = GR_D3D_SwapChain()->PresentCount();
    GR_StartFrame();
    GR_D3D_Clear(0xFF0000FFu, 1.0f, 7);
    GR_EndFrame(true);
    return GR_D3D_SwapChain()->PresentCount() > before;
  }

  // Lives as long as the fixture object, so the server is still there when TearDown destroys the
  // window.
  PrivateXServer x_{230};
  HostWindow* window_ = nullptr;
  tagIConsole* saved_ = nullptr;
};

TEST_F(GraphicsWindow, ASizeRequestAppliesAfterTheCountdownWithoutShowingTheLastCountingFrame) {
  GR_Window_SetSize(320, 240);   // the size it has: no countdown
  EXPECT_EQ(g_DisplayResetCountdown, 0);
  GR_Window_SetSize(800, 600);
  EXPECT_EQ(g_DisplayResetCountdown, 10);
  std::vector<bool> shown;
  while (g_DisplayResetCountdown > 0) {
    // Taken before the call, as Frame() lowers the countdown itself: the frame that starts at 2
    // leaves it at 1 and is not presented.
    const int countdown = g_DisplayResetCountdown;
    shown.push_back(Frame());
    if (countdown == 2) {
      EXPECT_FALSE(shown.back()) << "the frame that leaves the countdown at 1";
    }
  }
  EXPECT_TRUE(Frame());
  ASSERT_EQ(shown.size(), 10u);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), false), 1);
  EXPECT_EQ(GR_Window_GetWidth(), 800);
  EXPECT_EQ(GR_Window_GetHeight(), 600);
  EXPECT_EQ(GR_D3D_GetBackBufferTexture()->width, 800);
  hostgfx::SwapChainDesc d;
  GR_D3D_SwapChain()->GetDesc(&d);
  EXPECT_EQ(d.Width, 800u);
  EXPECT_EQ(d.Height, 600u);
  int w, h;
  GR_GetRenderSize(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  // A request while the countdown is 1 keeps it at 1.
  g_DisplayResetCountdown = 1;
  GR_Window_SetSize(640, 480);
  EXPECT_EQ(g_DisplayResetCountdown, 1);
  // A width of 0 is refused as a whole: the pending width stays 640 from the request before.
  GR_Window_SetSize(0, 100);
  EXPECT_EQ(GR_Display().pendingWidth, 640);
}

TEST_F(GraphicsWindow, PositionsAreTheClientAreasAndBordersKeepIt) {
  GR_Window_SetPosition(100, 100);
  EXPECT_EQ(GR_Window_GetX(), 100);
  EXPECT_EQ(GR_Window_GetY(), 100);
  GR_Window_SetShowBorder(false);
  EXPECT_FALSE(GR_Window_GetShowBorder());
  EXPECT_EQ(GR_Window_GetX(), 100);
  EXPECT_EQ(GR_Window_GetY(), 100);
  EXPECT_EQ(g_DisplayResetCountdown, 10);
  // Monitors: the private server has one display of 640 x 480.
  double* list = nullptr;
  // The asked area starts at x 600 and the display ends at x 640, so the visible part runs from
  // 600 to 640. The list is the caller's to free with MemoryManager.
  const int n = GR_Window_GetVisibleRects(600, 400, 700, 500, &list);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(list[0], 600);
  EXPECT_EQ(list[2], 640);
  EXPECT_EQ(list[6], 640);
  // The rectangle at 2000, 2000 touches no monitor. With the last argument false that gives -1;
  // with true the nearest one is taken, index 0.
  EXPECT_EQ(GR_Window_FindNearestMonitor(2000, 2000, 10, 10, n, list, false), -1);
  EXPECT_EQ(GR_Window_FindNearestMonitor(2000, 2000, 10, 10, n, list, true), 0);
  MemoryManager::Free(list);
}

TEST_F(GraphicsWindow, RefusedFullscreenIsLoggedAndStaysWindowed) {
  Host_WindowOps_SetFullscreenRefusal([] { return true; });
  GR_Window_SetFullscreen(true);
  // The getter reports what was asked for, even while the refusal keeps it from being applied;
  // fullscreenApplied tells the real state.
  EXPECT_TRUE(GR_Window_GetFullscreen());
  // Twelve frames cover the countdown of 10 with two to spare.
  for (int i = 0; i < 12; ++i) Frame();
  EXPECT_NE(console.text.find("Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n"),
            std::string::npos)
      << console.text;
  EXPECT_FALSE(GR_Display().fullscreenApplied);
  EXPECT_TRUE(GR_Display().fullscreenRequested);
  // Allowed again, the next reset applies it.
  Host_WindowOps_SetFullscreenRefusal(nullptr);
  // A countdown of 1 makes the next Frame() go straight to the reset.
  g_DisplayResetCountdown = 1;
  Frame();
  EXPECT_TRUE(GR_Display().fullscreenApplied);
  GR_Window_SetFullscreen(false);
  for (int i = 0; i < 12; ++i) Frame();
  EXPECT_FALSE(GR_Display().fullscreenApplied);
  EXPECT_EQ(GR_Window_GetWidth(), 320);   // back to the size it left
}

TEST_F(GraphicsWindow, CursorIdsAreKeptAndMappedOnlyWhenKnown) {
  struct Case { int id; int cursor; };
  for (Case c : {Case{0, 0}, Case{-1, 1}, Case{-3, 2}, Case{-21, 10}, Case{-16, 11}, Case{-22, 14}}) {
    GR_Window_SetCursor(c.id);
    EXPECT_EQ(GR_Window_GetCursor(), c.id);
    EXPECT_EQ(GR_Window_GetSystemCursor(), c.cursor) << c.id;
  }
  // An id without a mapping is stored, but the system cursor keeps its last value, here the 14 set
  // by id -22.
  GR_Window_SetCursor(-20);
  EXPECT_EQ(GR_Window_GetCursor(), -20);
  EXPECT_EQ(GR_Window_GetSystemCursor(), 14);
  GR_Window_SetColour(0x00FF00);
  EXPECT_EQ(GR_Window_GetColour(), 0x00FF00u);
  GR_Window_SetCaption(nullptr);
  EXPECT_EQ(GR_Window_GetCaption(), "");
  GR_Window_SetMinWidth(200);
  EXPECT_EQ(GR_Window_GetSizeLimits().minWidth, 200);
}
}  // namespace
