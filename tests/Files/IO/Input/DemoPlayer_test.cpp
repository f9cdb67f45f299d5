// The demo's player run by the real program: arrow keys move it four pixels a frame, Space
// makes it jump and it lands back on the ground, and adds a score the table keeps in its file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run_FrameDriver.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Score.h"
#include "Win32/WinMain.h"
#include "tools/demo/DemoGame.h"

namespace {
constexpr int kPlayerId = 100013;
constexpr int kVkRight = 39, kVkSpace = 32;

struct Seen {
  float x, y;
};
std::vector<Seen> s_seen;

// After each frame: note the player, and press or release keys as a user would.
void WatchFrame() {
  CInstance* p = Instance_FindById(kPlayerId);
  s_seen.push_back(p ? Seen{p->x, p->y} : Seen{-1, -1});
  const size_t n = s_seen.size();
  if (n == 3) IO_OnKeyDown(kVkRight, 0, false);
  if (n == 8) IO_OnKeyUp(kVkRight, 0);
  if (n == 10) IO_OnKeyDown(kVkSpace, 0, false);
  if (n == 11) IO_OnKeyUp(kVkSpace, 0);
  if (n == 60) Command_GameEnd(0);
}

TEST(DemoPlayer, ArrowKeysWalkAndSpaceJumps) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kv_demo_player_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  std::string game = (dir / "data.win").string();
  ASSERT_EQ(std::system((std::string(KV_MAKE_ARCHIVE) + " " + KV_DEMO_JSON + " " + game).c_str()), 0);
  s_seen.clear();
  g_RunAfterFrame = WatchFrame;
  const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  const std::string ask = getenv("KV_HEADLESS") ? getenv("KV_HEADLESS") : "";
  const std::string data = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  setenv("XDG_DATA_HOME", (dir / "data").string().c_str(), 1);   // the save area, hiscore.dat with it
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("KV_HEADLESS", "1", 1);
  int code = 0;
  std::string out;
  {
    FrameDriver clock;
    std::string a0 = "runner", a1 = "-game", a3 = "-noerrors";
    char* argv[] = {a0.data(), a1.data(), game.data(), a3.data(), nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    code = WinMain(4, argv, DemoGame_Descriptor());
    out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  }
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (ask.empty()) unsetenv("KV_HEADLESS");
  else setenv("KV_HEADLESS", ask.c_str(), 1);
  if (data.empty()) unsetenv("XDG_DATA_HOME");
  else setenv("XDG_DATA_HOME", data.c_str(), 1);
  g_RunAfterFrame = nullptr;
  bool scoresSaved = false;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir / "data", ec))
    scoresSaved = scoresSaved || e.path().filename() == "hiscore.dat";
  fs::remove_all(dir);
  EXPECT_EQ(code, 0) << out;
  ASSERT_GE(s_seen.size(), 60u) << out;
  // Frames 4..8 saw the right arrow held: four pixels each; before and after it stood still.
  EXPECT_FLOAT_EQ(s_seen[2].x, s_seen[0].x);
  EXPECT_FLOAT_EQ(s_seen[7].x - s_seen[2].x, 20.0f);
  EXPECT_FLOAT_EQ(s_seen[12].x, s_seen[7].x);
  // On the ground until Space, then up (7.5 pixels in the first frame) and back onto the ground.
  EXPECT_FLOAT_EQ(s_seen[9].y, 300.0f);
  EXPECT_FLOAT_EQ(s_seen[10].y, 292.5f);
  EXPECT_LT(s_seen[25].y, 300.0f);
  EXPECT_FLOAT_EQ(s_seen[59].y, 300.0f);
  // The one Space press added 10 at the top of the table, written out when the game ended.
  EXPECT_EQ(std::string(HighScore_GetName(1)), "Space");
  EXPECT_EQ(HighScore_GetValue(1), 10);
  EXPECT_EQ(std::string(HighScore_GetName(2)), "<nobody>");
  EXPECT_TRUE(scoresSaved);
}
}  // namespace
