// The demo archive with the demo game's compiled code, run by the real program: the code
// table that demo.json names is the one the runner links, and R takes the game between its
// rooms.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "Files/Camera/Camera_Class.h"
#include "Files/Code/Code_Authoring.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Graphics_API/WinMetro/Graphics_PixelsM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_FrameDriver.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/Video_Main.h"
#include "Platform/MemoryManager.h"
#include "Files/Sound/Audio_Voice.h"
#include "Win32/WinMain.h"
#include "tools/demo/DemoGame.h"
#include "tools/media/ClipWriter.h"

KV_EXTERN_VAR(room_starts);
KV_EXTERN_VAR(trips);
KV_EXTERN_VAR(bounces);
KV_EXTERN_VAR(flash);
KV_EXTERN_VAR(frames);

namespace {

TEST(ShellDemo, TheDescriptionNamesTheLinkedCodeTableInItsOrder) {
  json_object* root = json_object_from_file(KV_DEMO_JSON);
  ASSERT_NE(root, nullptr);
  json_object* table = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(root, "codeTable", &table));
  const CompiledGameDescriptor* d = DemoGame_Descriptor();
  ASSERT_EQ(static_cast<int>(json_object_array_length(table)), d->codeCount);
  for (int i = 0; i < d->codeCount; ++i)
    EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(table, i)), d->codeTable[i].name) << i;
  json_object_put(root);
}

// Frames watched: the first 75 for the room walk; the run goes on past the keeper's load.
constexpr size_t kWalkFrames = 75, kRunFrames = 260;
std::vector<int> s_rooms;
std::vector<float> s_walkerX;
// The cave's bat: where it flew and which way it faced, frame by frame, and whether it was
// inside the view its camera shows.
struct BatSeen {
  float x, y, xscale;
  bool inView;
  float vx, vy;
};
std::vector<BatSeen> s_bat;
std::vector<float> s_drifterX;   // the meadow's drifter, whose Step is bytecode
double s_roomStarts = -1, s_meadowTrips = -1;
int s_keepers = -1;
// The balls of the meadow's pen: the furthest any got outside the pen's inside, and bounces.
constexpr float kPenLeft = 416, kPenTop = 136, kPenRight = 608, kPenBottom = 328;
struct Music {
  bool playing = false;
  int32_t type = -1;
  double loopStart = 0, loopEnd = 0;
} s_music;
float s_ballOutside = 0;
int s_ballFramesSeen = 0, s_ballInWall = 0;
double s_bounces[2] = {-1, -1};
// Where both balls were after each frame (NaN while another room runs).
struct BallsSeen {
  float x[2], y[2];
  bool operator==(const BallsSeen& o) const {
    return std::equal(x, x + 2, o.x) && std::equal(y, y + 2, o.y);
  }
};
std::vector<BallsSeen> s_balls;
// The keeper's own frame count and whether its save file was there, after each frame.
std::vector<double> s_keeperFrames;
std::vector<bool> s_saveThere;
std::string s_savePath;
void WatchBalls() {
  BallsSeen seen{{NAN, NAN}, {NAN, NAN}};
  for (int k = 0; k < 2; ++k) {
    CInstance* ball = Instance_FindById(100011 + k);
    if (!ball || g_RunRoomIndex != 0) continue;
    ++s_ballFramesSeen;
    seen.x[k] = ball->x;
    seen.y[k] = ball->y;
    const BBox& b = ball->GetBBox();
    s_ballOutside = std::max({s_ballOutside, kPenLeft - b.left, b.right - kPenRight, kPenTop - b.top, b.bottom - kPenBottom});
    s_bounces[k] = kv::Get(ball, kvv_bounces).Real();
    if (Command_InstancePlace(ball, ball->x, ball->y, 5)) ++s_ballInWall;   // obj_wall
  }
  s_balls.push_back(seen);
}
// A click on the first ball, where it will be when the press is latched; the ball's blend
// colour from then on.
constexpr size_t kTapFrame = 6;
std::vector<uint32_t> s_ballBlend;
void TapBall() {
  CInstance* ball = Instance_FindById(100011);
  if (!ball || g_RunRoomIndex != 0) return;
  if (s_rooms.size() == kTapFrame) {
    const int x = static_cast<int>(std::lround(ball->x + ball->hspeed)), y = static_cast<int>(std::lround(ball->y + ball->vspeed));
    IO_SetMessageMousePosition(x, y);
    IO_OnMouseDown(1, x, y);
  } else if (s_rooms.size() == kTapFrame + 1) {
    IO_OnMouseUp(1, static_cast<int>(ball->x), static_cast<int>(ball->y));
  }
  if (s_rooms.size() >= kTapFrame) s_ballBlend.push_back(ball->imageBlend);
}
// V pressed in the meadow: the player's status after each frame from then on.
constexpr size_t kVideoFrame = 3;
constexpr int kVkV = 86;
std::vector<int> s_videoStatus;
void PressV() {
  if (s_rooms.size() == kVideoFrame) IO_OnKeyDown(kVkV, 0, false);
  if (s_rooms.size() == kVideoFrame + 1) IO_OnKeyUp(kVkV, 0);
  // The decoder opens the clip on its own thread, which a loaded machine may not run before the
  // made-up clock has run every frame: the frame after the open waits (in real time, bounded)
  // until the player has started, taking the session's reports as the frame loop does.
  if (s_rooms.size() == kVideoFrame + 2) {
    for (int waited = 0; Video_GetStatus() == 1 && waited < 3000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Video_Tick();
    }
  }
  if (s_rooms.size() >= kVideoFrame) s_videoStatus.push_back(Video_GetStatus());
}
// The inside of the meadow's panel (grey 0xA0) in frames 1 to 6; T pressed after frames 1
// and 3 turns the panel's tint on (drawn from frame 3, when the step latches it) and off.
uint32_t s_panel[7] = {};
// The vector badge (centred at 370, 56) in frame 1: its red diamond, the white border and teal
// inside of its bitmap, and the orange rim of its radial gradient.
constexpr int kBadgeProbes[4][2] = {{370, 56}, {360, 56}, {366, 50}, {349, 56}};
uint32_t s_badge[4] = {};
uint32_t BackPixel(int x, int y) {
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  uint8_t* p = back ? GR_D3D_ReadTexturePixels(back, x, y, 1, 1) : nullptr;
  if (!p) return 0u;
  const uint32_t c = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  MemFree(p);
  return c;
}
// The panel in the four frames from the one the load was applied in (its room then too); T
// pressed after the first of them, as after frame 1 above.
size_t s_loadedAt = 0;
uint32_t s_panelAfterLoad[4] = {};
int s_roomAfterLoad[4] = {-1, -1, -1, -1};
void WatchPanelAfterLoad() {
  const size_t n = s_saveThere.size();
  if (s_loadedAt == 0 && n >= 2 && s_saveThere[n - 2] && !s_saveThere[n - 1]) s_loadedAt = n;  // the next index
  if (s_loadedAt == 0 || n - 1 < s_loadedAt || n - 1 >= s_loadedAt + 4) return;
  const size_t k = n - 1 - s_loadedAt;
  if (k == 0) IO_OnKeyDown(84, 0, false);
  if (k == 1) IO_OnKeyUp(84, 0);
  s_panelAfterLoad[k] = BackPixel(100, 36);
  s_roomAfterLoad[k] = g_RunRoomIndex;
}
void WatchPanel() {
  const size_t frame = s_rooms.size();
  if (g_RunRoomIndex != 0 || frame > 6) return;
  if (frame == 1 || frame == 3) IO_OnKeyDown(84, 0, false);
  if (frame == 2 || frame == 4) IO_OnKeyUp(84, 0);
  auto pixel = BackPixel;
  s_panel[frame] = pixel(100, 36);
  if (frame == 1)
    for (int k = 0; k < 4; ++k) s_badge[k] = pixel(kBadgeProbes[k][0], kBadgeProbes[k][1]);
}
// R pressed after these frames takes the game to the other room (none of the walkers' alarms,
// at frame 30, does).
constexpr size_t kRoomKeyFrames[] = {35, 70};
constexpr int kVkR = 82;
void PressR() {
  for (size_t f : kRoomKeyFrames) {
    if (s_rooms.size() == f) IO_OnKeyDown(kVkR, 0, false);
    if (s_rooms.size() == f + 1) IO_OnKeyUp(kVkR, 0);
  }
}
void WatchFrame() {
  s_rooms.push_back(g_RunRoomIndex);
  PressR();
  WatchPanel();
  TapBall();
  PressV();
  WatchBalls();
  CInstance* keeper = Instance_FindById(100001);
  s_keeperFrames.push_back(keeper ? kv::Get(keeper, kvv_frames).Real() : -1);
  s_saveThere.push_back(std::filesystem::exists(s_savePath));
  WatchPanelAfterLoad();
  if (s_rooms.size() > kWalkFrames) {
    if (s_rooms.size() == kRunFrames) Command_GameEnd(0);
    return;
  }
  CInstance* walker = Instance_FindById(100004);   // the cave's walker
  s_walkerX.push_back(walker && g_RunRoomIndex == 1 ? walker->x : -1);
  if (CInstance* bat = Instance_FindById(100005); bat && g_RunRoomIndex == 1) {
    const CCamera* c = CCameraManager::ViewCamera(1);
    const bool inView = c && bat->x >= c->viewX && bat->x <= c->viewX + c->viewWidth && bat->y >= c->viewY &&
                        bat->y <= c->viewY + c->viewHeight;
    s_bat.push_back({bat->x, bat->y, bat->imageXScale, inView, c ? c->viewX : -1, c ? c->viewY : -1});
  }
  CInstance* drifter = Instance_FindById(100014);
  s_drifterX.push_back(drifter && g_RunRoomIndex == 0 ? drifter->x : -1);
  if (s_rooms.size() == kWalkFrames) {
    // snd_music streams from "music.ogg" beside the game, looping between 1 s and 3 s.
    s_music = {Audio_IsPlaying(1), Audio_GetType(1), Audio_GetLoopStart(1), Audio_GetLoopEnd(1)};
    s_roomStarts = kv::Global(kvv_room_starts).Read().Real();
    CInstance* meadowWalker = Instance_FindById(100002);
    s_meadowTrips = meadowWalker ? kv::Get(meadowWalker, kvv_trips).Real() : -1;
    s_keepers = static_cast<int>(Object_FindByIndex(3)->instances.size());
  }
}

TEST(ShellDemo, RTakesTheGameFromTheMeadowToTheCaveAndBack) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv_demo_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  std::string game = (dir / "data.win").string();
  ASSERT_EQ(std::system((std::string(KV_MAKE_ARCHIVE) + " " + KV_DEMO_JSON + " " + game).c_str()), 0);
  s_rooms.clear();
  s_music = Music{};
  s_walkerX.clear();
  s_bat.clear();
  s_drifterX.clear();
  s_ballBlend.clear();
  s_ballOutside = 0;
  std::fill(std::begin(s_panel), std::end(s_panel), 0u);
  s_ballFramesSeen = 0;
  s_ballInWall = 0;
  s_balls.clear();
  s_keeperFrames.clear();
  s_saveThere.clear();
  s_loadedAt = 0;
  std::fill(std::begin(s_panelAfterLoad), std::end(s_panelAfterLoad), 0u);
  std::fill(std::begin(s_roomAfterLoad), std::end(s_roomAfterLoad), -1);
  s_videoStatus.clear();
  // The clip the build writes beside the demo's data.win.
  ClipDesc clip;
  clip.width = 160;
  clip.height = 90;
  std::string clipError;
  ASSERT_TRUE(ClipWriter_Write((dir / "demo_clip.mkv").string(), clip, &clipError)) << clipError;
  // The game's save area is inside the test's folder.
  s_savePath = (dir / "VarnDemo" / "demo.sav").string();
  std::string dataHome = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  g_RunAfterFrame = WatchFrame;
  int code = 0;
  std::string out;
  std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  std::string ask = getenv("KV_HEADLESS") ? getenv("KV_HEADLESS") : "";
  unsetenv("DISPLAY");   // the main loop runs with no window
  unsetenv("WAYLAND_DISPLAY");
  setenv("KV_HEADLESS", "1", 1);
  {
    FrameDriver clock;   // the paced frames run on a made-up clock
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
  if (dataHome.empty()) unsetenv("XDG_DATA_HOME");
  else setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
  g_RunAfterFrame = nullptr;
  EXPECT_EQ(code, 0) << out;
  ASSERT_GE(s_rooms.size(), kRunFrames) << out;   // the end takes effect in the next frame
  // The game stays in the meadow until R is pressed; each press changes the room in the next
  // frame (entry f of s_rooms is frame f + 1), whose Step reads it.
  std::vector<int> changes;
  for (size_t i = 1; i < kWalkFrames; ++i)
    if (s_rooms[i] != s_rooms[i - 1]) changes.push_back(static_cast<int>(i));
  EXPECT_EQ(s_rooms.front(), 0);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], static_cast<int>(kRoomKeyFrames[0]));
  EXPECT_EQ(changes[1], static_cast<int>(kRoomKeyFrames[1]));
  EXPECT_EQ(s_rooms[changes[0]], 1);
  EXPECT_EQ(s_rooms[changes[1]], 0);
  // In the cave the walker runs its parent's Step through the script: 2 pixels a frame.
  int inCave = changes[0];
  EXPECT_FLOAT_EQ(s_walkerX[inCave + 1] - s_walkerX[inCave], 2.0f);
  // The bat flies its smooth loop (inside the control points' box, moving every frame) and its
  // timeline turns it about after 20 frames.
  ASSERT_GE(s_bat.size(), 25u);
  int turned = 0;
  for (size_t i = 0; i < s_bat.size(); ++i) EXPECT_TRUE(s_bat[i].inView) << i << " " << s_bat[i].x << "," << s_bat[i].y << " view " << s_bat[i].vx << "," << s_bat[i].vy;   // the camera follows it
  for (size_t i = 1; i < s_bat.size(); ++i) {
    EXPECT_GT(std::hypot(s_bat[i].x - s_bat[i - 1].x, s_bat[i].y - s_bat[i - 1].y), 1.0f) << i;
    EXPECT_TRUE(s_bat[i].x >= 160 && s_bat[i].x <= 560 && s_bat[i].y >= 60 && s_bat[i].y <= 260) << i;
    turned += s_bat[i].xscale < 0;
  }
  EXPECT_EQ(s_bat[0].xscale, 1.0f);
  EXPECT_GE(turned, 1);
  // The drifter's Step is bytecode calling the compiled wrap script: the same 2 pixels a frame.
  ASSERT_GT(changes[0], 3);
  EXPECT_GE(s_drifterX[1], 0.0f);
  EXPECT_FLOAT_EQ(s_drifterX[2] - s_drifterX[1], 2.0f);
  EXPECT_FLOAT_EQ(s_drifterX[3] - s_drifterX[2], 2.0f);
  // The meadow is persistent: back there its walker is the same instance, variables kept and
  // no second Create; the persistent keeper came along both ways, counting three room starts.
  EXPECT_EQ(s_meadowTrips, 1.0);
  EXPECT_EQ(s_roomStarts, 3.0);
  EXPECT_EQ(s_keepers, 1);
  // The balls bounce off the solid walls of their pen and never leave it (or sink into a wall).
  EXPECT_GE(s_ballFramesSeen, 2 * 40);
  EXPECT_LT(s_ballOutside, 0.5f);   // a box may reach into a wall short of its pixel centres
  EXPECT_EQ(s_ballInWall, 0);
  EXPECT_GE(s_bounces[0], 1.0);
  EXPECT_GE(s_bounces[1], 1.0);
  // The tap flashed the ball red for 20 steps (the first in the tap's own frame, whose mouse
  // phase comes before the Step), then it went back to white.
  ASSERT_GE(s_ballBlend.size(), 30u);
  EXPECT_EQ(s_ballBlend[0], 0xFFFFFFu);
  const auto red = std::find(s_ballBlend.begin(), s_ballBlend.end(), 0x0000FFu);
  ASSERT_NE(red, s_ballBlend.end()) << "the tap did not reach the ball";
  EXPECT_LE(red - s_ballBlend.begin(), 3);
  EXPECT_EQ(std::count(s_ballBlend.begin(), s_ballBlend.end(), 0x0000FFu), 19);
  EXPECT_EQ(s_ballBlend.back(), 0xFFFFFFu);
  // The keeper saved the game in its 120th frame and loaded it in its 240th (it does not
  // step in the frame of a room change, so these come a few frames later). The file was there
  // between and is gone. The load is applied as the next frame starts: from there the game
  // runs the frames from the save on again, the balls jumping back to where they were then.
  EXPECT_EQ(out.find("Game load failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("Game save failed"), std::string::npos) << out;
  const size_t saved = std::find(s_saveThere.begin(), s_saveThere.end(), true) - s_saveThere.begin();
  const size_t gone = std::find(s_saveThere.begin() + saved, s_saveThere.end(), false) - s_saveThere.begin();
  ASSERT_LT(gone, kRunFrames - 10);
  EXPECT_EQ(s_keeperFrames[saved], 120.0);
  EXPECT_EQ(s_keeperFrames[gone], 240.0);
  const size_t loaded = gone + 1;
  EXPECT_EQ(s_keeperFrames[loaded], 121.0);
  ASSERT_EQ(s_rooms[loaded], 0);
  EXPECT_FALSE(s_balls[loaded] == s_balls[gone]);
  for (size_t j = 0; loaded + j < kRunFrames; ++j) {
    EXPECT_EQ(s_rooms[loaded + j], s_rooms[saved + j]) << j;
    EXPECT_TRUE(s_balls[loaded + j] == s_balls[saved + j] || s_rooms[loaded + j] != 0) << j;
    EXPECT_FALSE(s_saveThere[loaded + j]) << j;
  }
  // V opened the clip beside the game: it plays before the run ends.
  EXPECT_EQ(out.find("Error opening video"), std::string::npos) << out;
  ASSERT_GT(s_videoStatus.size(), 12u);
  EXPECT_EQ(s_videoStatus[0], 0);
  EXPECT_NE(std::find(s_videoStatus.begin(), s_videoStatus.end(), 2), s_videoStatus.end());
  // T turns the panel's tint effect (1, 0.7, 0.4) on and off: 0xA0 grey turns warm in frames
  // 3 and 4 only.
  EXPECT_EQ(s_badge[0], 0xFF0000FFu);
  EXPECT_EQ(s_badge[1], 0xFFFFFFFFu);
  EXPECT_EQ(s_badge[2], 0xFF806020u);
  EXPECT_EQ(s_badge[3] & 0xFF, 0xFFu);
  EXPECT_LT(s_badge[3] >> 8 & 0xFF, 0xA0u);   // orange, well past the yellow centre
  EXPECT_GT(s_badge[3] >> 8 & 0xFF, 0x50u);
  for (size_t f = 1; f <= 6; ++f) {
    const bool tinted = f == 3 || f == 4;
    EXPECT_EQ(s_panel[f] & 0xFF, 0xA0u) << f;
    EXPECT_NEAR(static_cast<int>(s_panel[f] >> 8 & 0xFF), tinted ? 0x70 : 0xA0, 1) << f;
    EXPECT_NEAR(static_cast<int>(s_panel[f] >> 16 & 0xFF), tinted ? 0x40 : 0xA0, 1) << f;
  }
  // The load kept the tint, off as it was at the save: T turns it on again two frames later.
  ASSERT_EQ(s_loadedAt, loaded);
  for (size_t k = 0; k < 4; ++k) {
    if (s_roomAfterLoad[k] != 0) continue;   // the panel is the meadow's
    const bool tinted = k >= 2;
    EXPECT_NEAR(static_cast<int>(s_panelAfterLoad[k] >> 8 & 0xFF), tinted ? 0x70 : 0xA0, 1) << k;
    EXPECT_NEAR(static_cast<int>(s_panelAfterLoad[k] >> 16 & 0xFF), tinted ? 0x40 : 0xA0, 1) << k;
  }
  EXPECT_EQ(s_roomAfterLoad[2], 0);
  EXPECT_TRUE(s_music.playing);
  EXPECT_EQ(s_music.type, 1);
  EXPECT_EQ(s_music.loopStart, 1.0);
  EXPECT_EQ(s_music.loopEnd, 3.0);
  std::filesystem::remove_all(dir);
}

}  // namespace
