// SDL events through the message translation and the main window procedure into the input
// state, the pointer table and the run state.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Main.h"
#include "Host/Audio/Host_Audio.h"
#include "Host/System/Host_Signal.h"
#include "Host/Window/Host_Messages.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Win32/Win32_Window.h"

namespace {
void PushKey(SDL_Scancode sc, bool down, bool repeat = false, Uint16 mod = KMOD_NONE) {
  SDL_SetModState(static_cast<SDL_Keymod>(mod));
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = sc;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat ? 1 : 0;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
  Win32_ProcessMessages();
}

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Host_Messages_Init());
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    IO_Clear();
    std::memset(g_PointerTable, 0, sizeof g_PointerTable);
    g_Run = RunState{};
    g_Run.running = true;
    g_MainWindow = MainWindowState{};
  }
  void TearDown() override { SDL_SetModState(KMOD_NONE); }
};
}  // namespace

TEST_F(MessagesTest, LeftAltAndRightCtrlGiveTheGenericAndTheSidedKey) {
  PushKey(SDL_SCANCODE_LALT, true);
  PushKey(SDL_SCANCODE_RCTRL, true);
  IO_Update();
  EXPECT_TRUE(IO_KeyPressed(hostmsg::VK_MENU));
  EXPECT_TRUE(IO_KeyPressed(hostmsg::VK_LMENU));
  EXPECT_FALSE(IO_KeyDown(hostmsg::VK_RMENU));
  EXPECT_TRUE(IO_KeyPressed(hostmsg::VK_CONTROL));
  EXPECT_TRUE(IO_KeyPressed(hostmsg::VK_RCONTROL));
  EXPECT_FALSE(IO_KeyDown(hostmsg::VK_LCONTROL));
  PushKey(SDL_SCANCODE_RCTRL, false);
  IO_Update();
  EXPECT_TRUE(IO_KeyReleased(hostmsg::VK_RCONTROL));
  EXPECT_FALSE(IO_KeyDown(hostmsg::VK_CONTROL));
  EXPECT_TRUE(IO_KeyDown(hostmsg::VK_LMENU));
}

TEST_F(MessagesTest, KeyCodesAndTheRepeatFlag) {
  struct Case {
    SDL_Scancode sc;
    int vk;
  } cases[] = {{SDL_SCANCODE_A, 'A'},      {SDL_SCANCODE_0, '0'},       {SDL_SCANCODE_F1, 0x70},
               {SDL_SCANCODE_LEFT, 0x25},  {SDL_SCANCODE_RETURN, 13},   {SDL_SCANCODE_KP_5, 0x65},
               {SDL_SCANCODE_SPACE, 32},   {SDL_SCANCODE_ESCAPE, 27},   {SDL_SCANCODE_LSHIFT, 16}};
  for (const Case& c : cases) {
    IO_Clear();
    PushKey(c.sc, true);
    IO_Update();
    EXPECT_TRUE(IO_KeyPressed(c.vk)) << SDL_GetScancodeName(c.sc);
    PushKey(c.sc, false);
    IO_Update();
  }
  // An auto-repeat of a key that is not held makes it held but is no new press.
  IO_Clear();
  PushKey(SDL_SCANCODE_B, true, true);
  IO_Update();
  EXPECT_TRUE(IO_KeyDown('B'));
  EXPECT_FALSE(IO_KeyPressed('B'));
}

TEST_F(MessagesTest, AltF4ClosesTheWindowWhileF4AloneReachesTheGame) {
  testing::internal::CaptureStdout();
  PushKey(SDL_SCANCODE_F4, true);
  IO_Update();
  EXPECT_TRUE(IO_KeyPressed(0x73));
  EXPECT_TRUE(g_Run.running);
  PushKey(SDL_SCANCODE_F4, true, false, KMOD_LALT);
  Win32_ProcessMessages();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("###game_end###254\n"), std::string::npos);
  EXPECT_FALSE(g_Run.running);
  EXPECT_TRUE(g_Run.endedByQuit);
  EXPECT_EQ(g_Run.exitCode, 254);
}

TEST_F(MessagesTest, CloseRequestEndsTheLoopWith254) {
  testing::internal::CaptureStdout();
  Host_Messages_PushClose();
  Win32_ProcessMessages();
  Win32_ProcessMessages();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("###game_end###254\n"), std::string::npos);
  EXPECT_FALSE(g_Run.running);
  EXPECT_EQ(g_Run.exitCode, 254);
}

TEST_F(MessagesTest, CharactersMouseWheelAndTouchPointers) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strcpy(e.text.text, "\xc3\xa9");
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = 5;
  e.button.y = 6;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = -1;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_FINGERDOWN;
  e.tfinger.fingerId = 77;
  SDL_PushEvent(&e);
  Win32_ProcessMessages();
  IO_Update();
  EXPECT_EQ(IO_LastChar(), 0xE9u);
  EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
  EXPECT_EQ(g_MainWindow.captureCount, 1);
  EXPECT_TRUE(IO_MouseWheelDown(0));
  EXPECT_EQ(g_PointerTable[0].state, static_cast<int32_t>(0x80000003u));   // mouse button 1
  EXPECT_EQ(g_PointerTable[0].x, 5);
  EXPECT_EQ(g_PointerTable[1].state, static_cast<int32_t>(0x80000003u));   // the finger
  int fingerId = g_PointerTable[1].id;
  e = SDL_Event{};
  e.type = SDL_FINGERUP;
  e.tfinger.fingerId = 77;
  SDL_PushEvent(&e);
  Win32_ProcessMessages();
  EXPECT_NE(fingerId, 0);
  EXPECT_EQ(g_PointerTable[1].state, 0);
}

TEST_F(MessagesTest, OnlyLaterResizesStartTheDisplayReset) {
  g_DisplayResetCountdown = 0;
  MainWndProc(hostmsg::WM_SIZE, hostmsg::SIZE_RESTORED, (480 << 16) | 640);
  EXPECT_EQ(g_DisplayResetCountdown, 0);
  MainWndProc(hostmsg::WM_SIZE, hostmsg::SIZE_MAXIMIZED, (600 << 16) | 800);
  EXPECT_EQ(g_DisplayResetCountdown, 10);
  EXPECT_EQ(GR_Display().pendingWidth, 800);
  EXPECT_EQ(GR_Display().pendingHeight, 600);
  g_DisplayResetCountdown = 0;
}

TEST_F(MessagesTest, WindowCloseFollowedByQuitEndsTheGameOnce) {
  testing::internal::CaptureStdout();
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
  Win32_ProcessMessages();
  Win32_ProcessMessages();
  std::string out = testing::internal::GetCapturedStdout();
  size_t first = out.find("###game_end###254\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("###game_end###254\n", first + 1), std::string::npos);
  EXPECT_FALSE(g_Run.running);
}

namespace {
std::vector<uint32_t> s_seen;
int64_t Record(uint32_t message, uint64_t, int64_t) {
  s_seen.push_back(message);
  return 0;
}
bool Saw(uint32_t message) { return std::find(s_seen.begin(), s_seen.end(), message) != s_seen.end(); }
}  // namespace

// Without video a pump between the looks leaves SDL alone unless something was pushed:
// whatever is pushed, from this thread or another, is still taken by the next pump, and a
// SIGINT or SIGTERM ends the run at the next pump.
TEST_F(MessagesTest, WithoutVideoPushedEventsReachTheNextPumpAndASignalEndsTheRunAtIt) {
  ASSERT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));
  enum Push { kKeyHere, kKeyFromAnotherThread, kQuit, kTwoKeysOverTwoPumps };
  const struct {
    const char* what;
    Push push;
  } cases[] = {{"a key pushed here", kKeyHere},
               {"a key pushed by another thread", kKeyFromAnotherThread},
               {"the quit posted", kQuit},
               {"a key after a pump that took one", kTwoKeysOverTwoPumps}};
  auto key = [] {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    e.key.state = SDL_PRESSED;
    SDL_PushEvent(&e);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host_Messages_Shutdown();
    ASSERT_TRUE(Host_Messages_Init());
    s_seen.clear();
    ASSERT_TRUE(Host_Messages_Pump(Record));   // a look: the next pumps come within its interval
    ASSERT_TRUE(Host_Messages_Pump(Record));
    if (c.push == kTwoKeysOverTwoPumps) {
      key();
      ASSERT_TRUE(Host_Messages_Pump(Record));
      ASSERT_TRUE(Saw(hostmsg::WM_KEYDOWN));
      s_seen.clear();
      ASSERT_TRUE(Host_Messages_Pump(Record));
    }
    if (c.push == kKeyHere || c.push == kTwoKeysOverTwoPumps) key();
    if (c.push == kKeyFromAnotherThread) std::thread(key).join();
    if (c.push == kQuit) Host_Messages_PostQuit();
    const bool going = Host_Messages_Pump(Record);
    EXPECT_EQ(going, c.push != kQuit);
    if (c.push != kQuit) {
      EXPECT_TRUE(Saw(hostmsg::WM_KEYDOWN));
    }
  }

  // SIGINT and SIGTERM are the host's own, not SDL's: the next pump, look or not, reports the
  // end of the run (a quit, not a window close), and keeps doing so.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    ASSERT_NE(current.sa_handler, SIG_DFL) << "the host's handler records the request";
    Host_Messages_Shutdown();
    ASSERT_TRUE(Host_Messages_Init());
    s_seen.clear();
    ASSERT_TRUE(Host_Messages_Pump(Record));
    ASSERT_TRUE(Host_Messages_Pump(Record));   // within the look's interval
    std::raise(sig);
    EXPECT_EQ(Host_Signal_Termination(), sig);
    EXPECT_FALSE(Host_Messages_Pump(Record));
    EXPECT_FALSE(Host_Messages_Pump(Record));
    EXPECT_FALSE(Saw(hostmsg::WM_CLOSE));
    Host_Signal_ResetTermination();
    EXPECT_TRUE(Host_Messages_Pump(Record));
  }
}

namespace {
// A driver release held until the test lets it go (bounded, so a shutdown that waited for it
// fails instead of hanging), as ALSA's device watcher holds one for up to 100 ms.
std::atomic<bool> s_holdRelease{true};
std::atomic<bool> s_released{false};
void HeldRelease() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (s_holdRelease.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  SDL_AudioQuit();
  s_released = true;
}
void MixSilence(void*, float* out, int32_t frames) { std::fill(out, out + frames * 2, 0.0f); }
}  // namespace

// The runner's last shutdown leaves SDL to the process's exit rather than wait for an audio
// driver still being given back; a shutdown the process outlives waits for it, as before.
TEST(MessagesShutdown, OnlyAShutdownTheProcessOutlivesWaitsForTheAudioDriversRelease) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  HostAudio_SetDriverRelease(HeldRelease);
  for (const bool ends : {true, false}) {
    SCOPED_TRACE(ends ? "the process ends" : "the process goes on");
    ASSERT_TRUE(Host_Messages_Init());
    s_holdRelease = true;
    s_released = false;
    int32_t rate = 0, channels = 0;
    HostAudioOutput* out = HostAudio_OpenOutput(MixSilence, nullptr, &rate, &channels);
    ASSERT_NE(out, nullptr);
    HostAudio_CloseOutput(out);   // the release starts, held
    EXPECT_FALSE(HostAudio_Settled());
    Host_Messages_EndWithProcess(ends);
    // Let go from another thread only where the shutdown should wait for it.
    std::thread let([ends] {
      if (ends) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      s_holdRelease = false;
    });
    Host_Messages_Shutdown();
    EXPECT_EQ(s_released.load(), !ends);
    let.join();
    s_holdRelease = false;
    EXPECT_TRUE(HostAudio_Settle());
    EXPECT_TRUE(s_released.load());
    Host_Messages_EndWithProcess(false);
    Host_Messages_Shutdown();   // what the early return left, now settled
  }
  HostAudio_SetDriverRelease(nullptr);
  unsetenv("SDL_AUDIODRIVER");
}
