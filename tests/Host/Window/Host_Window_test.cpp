// The host window: a real window under a private X server shows a presented frame (read
// back through SDL), and headless mode works with no display at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Host/Graphics/Host_Graphics.h"
#include "Host/Window/Host_Window.h"
#include "Host/Window/Host_WindowPrivate.h"
#include "tests/support/PrivateXServer.h"
#include <SDL.h>
// Last: the X headers define short macro names.
#include "tests/support/CloseOnSight.h"

using namespace hostgfx;

// The X and D-Bus client libraries under SDL keep allocations for the life of the process
// (some without a usable stack), so leak checking is off for this program only.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

TEST(HostWindow, PresentsSwapChainFrameIntoRealWindow) {
  PrivateXServer x(90);
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  unsetenv("KV_HEADLESS");
  setenv("SDL_RENDER_DRIVER", "software", 1);
  ASSERT_FALSE(Host_Window_IsHeadless());
  HostWindow* w = Host_Window_Create(64, 48, "hostgfx test", 0);
  ASSERT_NE(w, nullptr) << Host_Window_LastError();
  EXPECT_NE(Host_Window_SDLWindow(w), nullptr);
  int cw = 0, ch = 0;
  ASSERT_TRUE(Host_Window_GetClientSize(w, &cw, &ch));
  EXPECT_EQ(cw, 64);
  EXPECT_EQ(ch, 48);

  Device* dev = nullptr;
  DeviceContext* ctx = nullptr;
  FeatureLevel fl = FeatureLevel::L11_0;
  ASSERT_EQ(CreateDevice(DriverType::Warp, 0, &fl, 1, &dev, nullptr, &ctx), S_OK);
  int dw = 0, dh = 0;
  EXPECT_TRUE(dev->GetOutputSize(&dw, &dh));
  EXPECT_EQ(dw, 640);
  SwapChainDesc sd;
  sd.Width = 32;   // half the window: the present scales it up 2x
  sd.Height = 24;
  sd.window = w;
  SwapChain* sc = nullptr;
  ASSERT_EQ(CreateSwapChain(dev, &sd, &sc), S_OK);
  Texture2D* buf = nullptr;
  ASSERT_EQ(sc->GetBuffer(0, &buf), S_OK);
  RenderTargetView* rtv = nullptr;
  ASSERT_EQ(dev->CreateRenderTargetView(buf, nullptr, &rtv), S_OK);
  float red[4] = {1, 0, 0, 1};
  ctx->ClearRenderTargetView(rtv, red);
  // Left half green through a sub-resource update (B, G, R, A bytes).
  std::vector<uint8_t> green(16 * 24 * 4);
  for (size_t i = 0; i < green.size(); i += 4) { green[i] = 0; green[i + 1] = 255; green[i + 2] = 0; green[i + 3] = 255; }
  Box box{0, 0, 0, 16, 24, 1};
  Texture2DDesc bd;
  buf->GetDesc(&bd);
  EXPECT_EQ(bd.format, Format::B8G8R8A8_UNORM);
  ctx->UpdateSubresource(buf, 0, &box, green.data(), 16 * 4, 0);
  ASSERT_EQ(sc->Present(0, 0), S_OK);

  std::vector<uint8_t> px;
  int rw = 0, rh = 0;
  ASSERT_TRUE(Host_Window_ReadPixels(w, &px, &rw, &rh)) << Host_Window_LastError();
  ASSERT_EQ(rw, 64);
  ASSERT_EQ(rh, 48);
  auto at = [&](int x, int y) { return &px[(static_cast<size_t>(y) * rw + x) * 4]; };
  EXPECT_EQ(at(5, 5)[1], 255);
  EXPECT_EQ(at(5, 5)[0], 0);
  EXPECT_EQ(at(31, 40)[1], 255);
  EXPECT_EQ(at(32, 40)[0], 255) << "the right half is red";
  EXPECT_EQ(at(60, 2)[0], 255);
  EXPECT_EQ(at(60, 2)[1], 0);

  Output* out = nullptr;
  EXPECT_EQ(sc->GetContainingOutput(&out), S_OK);
  if (out) {
    EXPECT_EQ(out->WaitForVBlank(), S_OK);
    out->Release();
  }
  rtv->Release();
  buf->Release();
  sc->Release();
  ctx->Release();
  dev->Release();
  Host_Window_Destroy(w);
}

TEST(HostWindow, HeadlessNeedsNoDisplay) {
  std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_TRUE(Host_Window_IsHeadless());
  EXPECT_EQ(Host_Window_Create(64, 48, "x", 0), nullptr);
  EXPECT_NE(std::string(Host_Window_LastError()).find("headless"), std::string::npos);
  Device* dev = nullptr;
  DeviceContext* ctx = nullptr;
  ASSERT_EQ(CreateDevice(DriverType::Warp, 0, nullptr, 0, &dev, nullptr, &ctx), S_OK);
  SwapChainDesc sd;
  sd.Width = 8;
  sd.Height = 8;
  SwapChain* sc = nullptr;
  ASSERT_EQ(CreateSwapChain(dev, &sd, &sc), S_OK);
  EXPECT_EQ(sc->Present(1, 0), S_OK);
  EXPECT_EQ(sc->PresentCount(), 1u);
  Output* out = nullptr;
  EXPECT_TRUE(Failed(sc->GetContainingOutput(&out))) << "no output to wait on without a display";
  sc->Release();
  ctx->Release();
  dev->Release();
  setenv("DISPLAY", saved.c_str(), 1);
  if (saved.empty()) unsetenv("DISPLAY");
  // Forcing headless wins over a display.
  Host_Window_ForceHeadless(true);
  setenv("DISPLAY", ":0", 1);
  EXPECT_TRUE(Host_Window_IsHeadless());
  Host_Window_ForceHeadless(false);
  // KV_HEADLESS asks for no window even with a display; the display is still there.
  std::string ask = getenv("KV_HEADLESS") ? getenv("KV_HEADLESS") : "";
  struct Case {
    const char* display;
    const char* ask;
    bool headless, noDisplay, asked;
  } cases[] = {{":0", nullptr, false, false, false}, {":0", "1", true, false, true}, {":0", "0", false, false, false},
               {nullptr, nullptr, true, true, false},  {nullptr, "1", true, true, true}};
  for (const Case& c : cases) {
    if (c.display) setenv("DISPLAY", c.display, 1); else unsetenv("DISPLAY");
    if (c.ask) setenv("KV_HEADLESS", c.ask, 1); else unsetenv("KV_HEADLESS");
    EXPECT_EQ(Host_Window_IsHeadless(), c.headless) << (c.display ? c.display : "-") << " " << (c.ask ? c.ask : "-");
    EXPECT_EQ(Host_Window_NoDisplay(), c.noDisplay) << (c.display ? c.display : "-");
    EXPECT_EQ(Host_Window_WindowlessAsked(), c.asked) << (c.ask ? c.ask : "-");
  }
  if (ask.empty()) unsetenv("KV_HEADLESS"); else setenv("KV_HEADLESS", ask.c_str(), 1);
  if (saved.empty()) unsetenv("DISPLAY"); else setenv("DISPLAY", saved.c_str(), 1);
}

// Making the renderer may replace the window with a new one; the window must be shown only
// after that, or a close sent the moment it appears goes to a window that no longer exists.
TEST(HostWindow, TheWindowIsShownOnceWithItsRendererSoACloseAtFirstSightArrives) {
  PrivateXServer x(92);
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  unsetenv("KV_HEADLESS");
  unsetenv("SDL_RENDER_DRIVER");   // the renderer SDL picks by itself (GL on this X server)
  CloseOnSight closer;
  ASSERT_TRUE(closer.Open());
  HostWindow* w = Host_Window_Create(64, 48, "close at sight", 0);
  ASSERT_NE(w, nullptr) << Host_Window_LastError();
  bool closeSeen = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!closeSeen && std::chrono::steady_clock::now() < end) {
    closer.Pump();
    SDL_Event e;
    while (SDL_PollEvent(&e))
      closeSeen = closeSeen || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
  }
  EXPECT_EQ(closer.closed, 1) << "the window was mapped more than once";
  EXPECT_TRUE(closeSeen);
  Host_Window_Destroy(w);
}
