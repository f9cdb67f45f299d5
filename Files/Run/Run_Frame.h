// One frame of the main loop: pacing to the target rate (pooled objects are released while
// waiting), the frame body with the update phases in their fixed order, deferred changes,
// the draw pass and the room-change step. The clock and the sleep are replaceable so tests
// can run frames with a made-up clock and no waiting.
#pragma once
#include <cstdint>

// Room-change codes.
enum RoomChange : int32_t {
  kRoomChangeNone = -1,
  kRoomChangeEndGame = -100,
  kRoomChangeRestart = -200,
  kRoomChangeLoad = -300,
  kRoomChangeEndAfterError = -400,
};
extern int32_t g_RoomChange;

// Game frame timer.
struct FrameTimer {
  int64_t accumulated = 0;
  int64_t lastTime = 0;
  bool paused = false;
  double fps = 0;
  int64_t lastDelta = 0;
};
extern FrameTimer g_FrameTimer;
void FrameTimer_Tick();
// The last frame's target rate, safe to read from any thread.
double Run_GetPublishedFrameRate();
double FrameTimer_GetFPS();
void FrameTimer_SetFPS(double fps);
void FrameTimer_Reset();

// Clock and sleep (microseconds).
using RunClockFn = int64_t (*)();
using RunSleepFn = void (*)(int64_t microseconds);
void Run_SetClock(RunClockFn now, RunSleepFn sleep);   // null restores the real ones
int64_t Run_Now();
void Run_Sleep(int64_t microseconds);   // the replaceable sleep

// Releases one pooled object of the given pool kind (0..25); false when that pool is empty.
using PoolReleaseFn = bool (*)(int poolKind);
void Run_SetPoolRelease(PoolReleaseFn release);
constexpr int kObjectPoolKinds = 26;
// Releases pooled objects until the budget is spent (clock read after every 8 per pool);
// returns the budget left.
int64_t Run_DeleteDeferredObjects(int64_t budgetMicroseconds);

struct FrameStats {
  uint64_t iterations = 0;        // completed frames
  int64_t lastWait = 0;           // microseconds waited before the last frame
  int lastRate = 0;               // target rate of the last frame
  int fpsReal = 0;                // frames in the last complete second
  int64_t frameStart = 0, previousIteration = 0, windowStart = 0;
  int framesInWindow = 0;
  int64_t bodyStart = 0, bodyDelta = 0;
  uint64_t drawFrames = 0;
};
extern FrameStats g_FrameStats;
void Run_ResetFrameTiming();

// The frame lock ("g_pBufferMutex"): held from the audio tick to the end of the room change.
class Mutex;
Mutex& Run_GetFrameLock();

int Run_Frame();
void Run_FrameBody();
void Run_Update();
void Run_ProcessDeferredChanges();
bool Run_ProcessRoomChange();
// Per-frame pieces that neighbouring areas hook into; each is empty until its area exists.
struct FrameHooks {
  void (*audioTick)() = nullptr;
  void (*pollStreams)() = nullptr;           // after each event phase's deferred changes
  void (*ioUpdate)() = nullptr;              // null: the message-recorded input (IO_Update)
  void (*startFrame)() = nullptr;            // graphics frame start
  void (*endFrame)(bool present) = nullptr;  // graphics frame end and present
  void (*drawFrame)() = nullptr;             // replaces the plain Draw-event pass
  void (*videoTick)() = nullptr;             // after the draw pass
  void (*collect)() = nullptr;               // replaces the collector step (GC_Collect(-1))
  void (*applyWindowSize)() = nullptr;       // while the display-reset countdown runs
  void (*resetDisplay)() = nullptr;          // when it reaches 1
  void (*flushStates)() = nullptr;           // first step of the frame body: every render state re-sent
  // Frame pacing with the display: may leave this frame's wait to the present (sets it to 0).
  void (*planWait)(int rate, bool pacing, int64_t* wait) = nullptr;
};
extern FrameHooks g_FrameHooks;
// The display-change countdown (kept by the graphics layer); the window procedure sets it to
// 10 when the window's size changed.
extern int g_DisplayResetCountdown;
// True while the main window exists without focus (a game may freeze then); the window
// procedure answers it (Win32_Window.cpp).
bool Win32_MainWindowInactive();
