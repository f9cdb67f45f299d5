// The worked example in docs/example: its text sources become an archive through make_archive
// (which assembles the bytecode listings), and the runner with no compiled game linked runs
// it headless: the box its Draw event draws moves by its Step's speed and turns at the edge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Graphics_API/WinMetro/Graphics_PixelsM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_FrameDriver.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"
#include "Win32/WinMain.h"

namespace {

constexpr uint32_t kBackground = 0xFF404040u;   // the room's colour 4210752 as read back (ABGR)
constexpr uint32_t kOrange = 0xFF40A0FFu;       // c_orange
constexpr int kRow = 116;                      // through the middle of the 32-pixel box at y 100

// The x of the first and last orange pixel on the probe row after each frame, -1 when none.
struct Span {
  int first = -1, last = -1;
  bool onlyBoxAndBackground = true;
};
std::vector<Span> s_spans;
constexpr size_t kFrames = 110;

void Watch() {
  if (s_spans.size() >= kFrames) return;   // the end takes effect in the next frame
  Span s;
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  uint8_t* p = back ? GR_D3D_ReadTexturePixels(back, 0, kRow, 320, 1) : nullptr;
  if (p) {
    for (int x = 0; x < 320; ++x) {
      const uint8_t* q = p + 4 * x;
      const uint32_t c = q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24;
      if (c == kOrange) {
        if (s.first < 0) s.first = x;
        s.last = x;
      } else if (c != kBackground) {
        s.onlyBoxAndBackground = false;
      }
    }
    MemFree(p);
  }
  s_spans.push_back(s);
  if (s_spans.size() == kFrames) Command_GameEnd(0);
}

TEST(ShellExample, TheDocumentedExampleBuildsFromTextAndItsBoxMovesAndTurns) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv_example_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  const std::string game = (dir / "out" / "data.win").string();   // make_archive makes the folder
  ASSERT_EQ(std::system((std::string(KV_MAKE_ARCHIVE) + " " + KV_DOCS_EXAMPLE + " " + game).c_str()), 0);
  s_spans.clear();
  g_RunAfterFrame = Watch;
  std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  std::string ask = getenv("KV_HEADLESS") ? getenv("KV_HEADLESS") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("KV_HEADLESS", "1", 1);
  int code = 0;
  std::string out;
  {
    FrameDriver clock;
    std::string a0 = "runner", a1 = "-game", a3 = "-noerrors";
    char* argv[] = {a0.data(), a1.data(), const_cast<char*>(game.c_str()), a3.data(), nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Code_SetDescriptor(nullptr);   // no compiled game, whatever ran before in this process
    code = WinMain(4, argv, nullptr);
    out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  }
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (ask.empty()) unsetenv("KV_HEADLESS");
  else setenv("KV_HEADLESS", ask.c_str(), 1);
  g_RunAfterFrame = nullptr;
  std::filesystem::remove_all(dir);
  EXPECT_EQ(code, 0) << out;
  ASSERT_EQ(s_spans.size(), kFrames) << out;   // (an early end would leave fewer)
  // Frame 1 draws the box at its start, moved once: x 19, 32 pixels wide.
  EXPECT_EQ(s_spans[0].first, 19) << out;
  EXPECT_EQ(s_spans[0].last, 19 + 31);
  for (size_t i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(s_spans[i].onlyBoxAndBackground);
    EXPECT_EQ(s_spans[i].last - s_spans[i].first, 31);
  }
  // It moves 3 pixels a frame to the right until x passes 280, then comes back.
  size_t turn = 0;
  for (size_t i = 1; i < kFrames && turn == 0; ++i)
    if (s_spans[i].first < s_spans[i - 1].first) turn = i;
  ASSERT_GT(turn, 0u);
  for (size_t i = 1; i < turn; ++i) EXPECT_EQ(s_spans[i].first - s_spans[i - 1].first, 3) << i;
  EXPECT_GT(s_spans[turn - 1].first, 280);
  EXPECT_EQ(s_spans[turn].first - s_spans[turn - 1].first, -3);
  EXPECT_EQ(s_spans[turn + 1].first - s_spans[turn].first, -3);
}

}  // namespace
