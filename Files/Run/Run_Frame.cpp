// Frame pacing, the frame body, the update phases, deferred changes and room changes.
#include "Files/Run/Run_Frame.h"
#include "Files/Code/Code_Profile.h"
#include "Files/Run/Run_GameSave.h"

#include "Files/Draw/Draw_DebugOverlay.h"
#include "Files/Graphics/Graphics_TextureGroups.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_Varn.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Option/Option.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Run/Run_Profiler.h"
#include "Files/Run/Run_TimeSource.h"
#include "Host/System/Host_Memory.h"
#include "Platform/JobManager.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

// Drives one iteration of the main loop. Run_Frame works out how long to wait, spends that time
// releasing pooled objects and sleeping, then takes the frame lock and runs the frame body. The
// body reads input, runs the update phases, draws and collects garbage. Game code only requests a
// room change through g_RoomChange; the remaining phases are skipped, and the change is carried
// out after the body, when no phase is walking the room any more. Activation, object and depth
// changes are queued likewise and applied between phases.
int32_t g_RoomChange = kRoomChangeNone;
FrameTimer g_FrameTimer;
FrameStats g_FrameStats;
FrameHooks g_FrameHooks;

namespace {
int64_t RealNow() { return Timing_GetMicroseconds(); }
void RealSleep(int64_t us) {
  if (us > 0) Timing_Sleep(us, false);
}
RunClockFn s_now = RealNow;
RunSleepFn s_sleep = RealSleep;
PoolReleaseFn s_poolRelease = nullptr;
// The frame rate as other threads may read it (the collector's thread paces itself by it).
std::atomic<double> s_publishedRate{30.0};
Mutex s_frameLock("g_pBufferMutex");

// Call this once per frame, since it advances the frame timer for newer archives; NextRate gives
// the rate without that effect. When pacing comes back false, the 60 is only a nominal rate and
// Run_Frame plans no wait from it.
int CurrentRate(bool* pacing) {
  if (g_ArchiveMajorVersion >= 2) {
    FrameTimer_Tick();
    if (g_FrameTimer.fps > 0) {
      *pacing = true;
      return static_cast<int>(FrameTimer_GetFPS());
    }
    *pacing = false;
    return 60;
  }
  *pacing = true;
  if (!g_RunRoom) return 60;
  // The room's own speed is corrected, because Run_Frame divides by the rate.
  if (g_RunRoom->speed < 1) g_RunRoom->speed = 1;
  return g_RunRoom->speed;
}

int NextRate() {
  if (g_ArchiveMajorVersion >= 2) return g_FrameTimer.fps > 0 ? static_cast<int>(FrameTimer_GetFPS()) : 60;
  if (!g_RunRoom) return 60;
  return std::max(1, g_RunRoom->speed);
}

// Phases after which deferred changes are applied and a pending room change stops the update.
bool FlushAndCheck() {
  Run_ProcessDeferredChanges();
  return g_RoomChange != kRoomChangeNone;
}
}  // namespace

void Run_SetClock(RunClockFn now, RunSleepFn sleep) {
  s_now = now ? now : RealNow;
  s_sleep = sleep ? sleep : RealSleep;
}

int64_t Run_Now() { return s_now(); }
void Run_Sleep(int64_t microseconds) { s_sleep(microseconds); }

void Run_SetPoolRelease(PoolReleaseFn release) { s_poolRelease = release; }

Mutex& Run_GetFrameLock() { return s_frameLock; }

int64_t Run_DeleteDeferredObjects(int64_t budget) {
  // With nothing to release, the whole budget goes back to the caller to sleep through.
  if (!s_poolRelease || budget <= 0) return std::max<int64_t>(0, budget);
  const int64_t start = s_now();
  bool stop = false;
  for (int pool = 0; pool < kObjectPoolKinds && !stop; ++pool) {
    for (int n = 0; s_poolRelease(pool);) {
      // Reading the clock only at every eighth release keeps its cost low, but the budget can be
      // overrun a little; the result is therefore held at 0 or more. If 1200 of 5000 microseconds
      // are used, 3800 are returned.
      if (++n % 8 == 0 && s_now() - start > budget) {
        stop = true;
        break;
      }
    }
  }
  return std::max<int64_t>(0, budget - (s_now() - start));
}

// A set rate comes first, then the rate measured from the last tick (20000 microseconds gives 50),
// and 30 before there is any measurement.
double FrameTimer_GetFPS() {
  if (g_FrameTimer.fps > 0) return g_FrameTimer.fps;
  if (g_FrameTimer.lastDelta > 0) return 1000000.0 / static_cast<double>(g_FrameTimer.lastDelta);
  return 30;
}

void FrameTimer_Reset() {
  g_FrameTimer.accumulated = 0;
  g_FrameTimer.lastTime = g_FrameTimer.fps > 0 ? s_now() : 0;
  g_FrameTimer.lastDelta = 0;
  g_FrameTimer.paused = false;
}

double Run_GetPublishedFrameRate() { return s_publishedRate.load(std::memory_order_relaxed); }

void FrameTimer_SetFPS(double fps) {
  g_FrameTimer.fps = fps;
  // Only a positive rate is published, so other threads keep the last usable one when the fixed
  // rate is turned off.
  if (fps > 0) s_publishedRate.store(fps, std::memory_order_relaxed);
  FrameTimer_Reset();
}

void FrameTimer_Tick() {
  // At a fixed rate the timer moves by the nominal step instead of the real clock: at 60 each tick
  // adds 16666 microseconds, however long the frame took.
  int64_t t = g_FrameTimer.fps > 0 ? g_FrameTimer.lastTime + static_cast<int64_t>(1000000.0 / g_FrameTimer.fps)
                                   : s_now();
  g_FrameTimer.lastDelta = t - g_FrameTimer.lastTime;
  g_FrameTimer.lastTime = t;
  // While paused, lastTime still moves on, so the paused time is not added in one jump afterwards.
  if (!g_FrameTimer.paused) g_FrameTimer.accumulated += g_FrameTimer.lastDelta;
}

// All starting points get the same clock value, so time spent before the call is not counted as
// part of the next frame.
void Run_ResetFrameTiming() {
  int64_t now = s_now();
  g_FrameStats.frameStart = now;
  g_FrameStats.previousIteration = now;
  g_FrameStats.windowStart = now;
  g_FrameStats.framesInWindow = 0;
  g_FrameStats.fpsReal = 0;
  g_FrameStats.bodyStart = now;
}

int Run_Frame() {
  TempArena_Reset();
  CProfiler::BeginFrame();
  // Every way out of the iteration closes the profiler's frame.
  struct FrameEnd {
    ~FrameEnd() { CProfiler::EndFrame(); }
  } frameEnd;
  // Errors raised on the collector or job threads since the last frame are handled here.
  Error_FlushQueued();
  FrameStats& st = g_FrameStats;
  int64_t now = s_now();
  // Real time feeds the real-time and call_later roots once per iteration.
  if (now > st.previousIteration && st.previousIteration > 0)
    TimeSources_AdvanceReal(static_cast<uint64_t>(now - st.previousIteration));
  st.previousIteration = now;
  // Keeps the busy time below from going negative if the clock reads earlier than the stored
  // start.
  st.frameStart = std::min(st.frameStart, now);

  bool pacing = true;
  int rate = CurrentRate(&pacing);
  st.lastRate = rate;
  s_publishedRate.store(rate, std::memory_order_relaxed);
  int64_t wait = 0;
  if (pacing) {
    // frameStart was set after the last wait, so this is the time the last frame's work took. At
    // rate 60 a frame has about 16666 microseconds; with 6000 busy, 10666 remain. A frame that
    // overran gets 0, and no wait exceeds one second.
    int64_t busy = st.previousIteration - st.frameStart;
    if (g_ProfilerActive) busy -= CProfiler::PublishedOverhead();
    float w = 1000000.0f / static_cast<float>(rate) - static_cast<float>(busy);
    wait = std::clamp<int64_t>(static_cast<int64_t>(w), 0, 1000000);
  }
  if (g_FrameHooks.planWait) g_FrameHooks.planWait(rate, pacing, &wait);
  if (g_pJobManager) wait = JobManager_AdjustWait(wait);
  // This records the planned wait, before releasing pooled objects takes its share of it.
  st.lastWait = wait;
  if (wait > 0) {
    wait = Run_DeleteDeferredObjects(wait);
    s_sleep(wait);
  }
  // Checked after the sleep, so a game stopped by then does not run another frame body.
  if (!g_Run.running) return 60;

  st.frameStart = std::max(st.frameStart, s_now());
  st.windowStart = std::min(st.windowStart, st.frameStart);
  // Whole seconds are compared: a window begun at 2010000 ends with the first frame at or past
  // 3000000. That frame belongs to the new second, so the count restarts at 1.
  if (st.frameStart / 1000000 > st.windowStart / 1000000) {
    st.fpsReal = st.framesInWindow;
    st.windowStart = st.frameStart;
    st.framesInWindow = 1;
  } else {
    ++st.framesInWindow;
  }

  // Taken only after the wait, so other threads can hold the lock while this one sleeps.
  std::lock_guard<Mutex> frame(s_frameLock);
  Host_AdviseHeapGrowth();
  if (g_FrameHooks.audioTick) {
    ProfileScope profile(kProfileEngine, kProfSoundTick);
    g_FrameHooks.audioTick();
  }
  // From 10, nine frames apply the window size and the tenth resets the display. A further size
  // change sets the countdown back to 10, so the reset comes once the size has settled.
  if (g_DisplayResetCountdown > 1) {
    if (g_FrameHooks.applyWindowSize) g_FrameHooks.applyWindowSize();
    --g_DisplayResetCountdown;
  } else if (g_DisplayResetCountdown == 1) {
    if (g_FrameHooks.resetDisplay) g_FrameHooks.resetDisplay();
    g_DisplayResetCountdown = 0;
  }
  if (g_FrameHooks.startFrame) g_FrameHooks.startFrame();
  // Remembered because the frame body may switch the profiler on or off; EndStep runs only for a
  // step that was begun.
  const bool profiling = g_ProfilerActive;
  if (profiling) CProfiler::BeginStep();
  Run_FrameBody();
  if (profiling && g_ProfilerActive) CProfiler::EndStep();
  // A value of 0 or more is a room to switch to, and then the frame is not presented; the negative
  // codes still present it.
  if (g_FrameHooks.endFrame) g_FrameHooks.endFrame(g_RoomChange < 0);
  if (Run_ProcessRoomChange()) return rate;
  ++st.iterations;
  return NextRate();
}

void Run_FrameBody() {
  FrameStats& st = g_FrameStats;
  int64_t now = s_now();
  st.bodyDelta = now - st.bodyStart;
  st.bodyStart = now;
  if (g_FrameHooks.flushStates) g_FrameHooks.flushStates();
  // A queued game load is applied before anything of this frame reads the game.
  Game_ProcessPendingLoad();
  // The debug overlay's markers time each phase.
  DebugOverlay_PushTiming(0xFF00FF00u, "IO&Varn");
  if (g_FrameHooks.ioUpdate) g_FrameHooks.ioUpdate();
  else IO_Update();
  OS_UpdatePauseEvent();
  DebugOverlay_PopTiming();
  // A game that freezes while inactive reads its input and stops here until focus returns.
  if (g_GameOptions.freezeWhenInactive && Win32_MainWindowInactive()) return;
  DebugOverlay_PushTiming(0xFF0000FFu, "Update");
  Run_Update();
  DebugOverlay_PopTiming();
  // After a change was requested, the old room is neither drawn nor scrolled.
  if (g_RoomChange == kRoomChangeNone) {
    DebugOverlay_PushTiming(0xFF00FFFFu, "Draw");
    TextureLoadManager_Update();
    // Destroyed instances leave the room before the draw pass walks it.
    if (g_RunRoom) g_RunRoom->RemoveDestroyedInstances(false);
    {
      ProfileScope profile(kProfileEngine, kProfDrawRoom);
      if (g_FrameHooks.drawFrame) g_FrameHooks.drawFrame();
      else HandleDrawEvents();
    }
    if (g_FrameHooks.videoTick) g_FrameHooks.videoTick();
    Run_ProcessDeferredChanges();
    DebugOverlay_PopTiming();
    DebugOverlay_PushTiming(0xFF008080u, "Scroll");
    if (g_RunRoom) g_RunRoom->ScrollBackgrounds();
    Run_ProcessDeferredChanges();
    ++st.drawFrames;
    DebugOverlay_PopTiming();
  }
  // Tested again because draw events can request a room change too.
  if (g_RoomChange == kRoomChangeNone) {
    DebugOverlay_PushTiming(0xFFFF0000u, "Garbage Collector");
    if (g_FrameHooks.collect) g_FrameHooks.collect();
    else GC_Collect(-1);
    DebugOverlay_PopTiming();
  }
}

// The order of the phases is part of the game's behaviour. The room pointer stays in use
// throughout, which works because rooms are switched only after the frame body.
void Run_Update() {
  CRoom* room = g_RunRoom;
  if (!room) return;
  // 1: previous positions and image advance.
  bool anyTimeline = false;
  for (CInstance* inst = room->active.head; inst;) {
    CInstance* next = inst->nextInRoom;
    // Stored before any event or motion of this frame; the collision pass puts instances back here
    // when a solid is involved.
    inst->xprevious = inst->x;
    inst->yprevious = inst->y;
    if (inst->pathState) inst->pathState->previousPosition = inst->pathState->position;
    if (inst->AdvanceImage(FrameTimer_GetFPS()) && inst->object && inst->object->hasAnimationEnd)
      Instance_PerformEvent(inst, inst, kEventOther, kOtherAnimationEnd);
    // This flag is gathered before the Begin Step events. If no timeline was running by then, one
    // started there first advances in the next frame.
    if (inst->flags & kInstTimelineRunning) anyTimeline = true;
    inst = next;
  }
  Layer_UpdateRoom(room, FrameTimer_GetFPS());    // 2
  // 3: sequences are not built yet (nothing to update).
  HandleStepEvents(kStepBegin);                   // 4
  if (FlushAndCheck()) return;
  if (FlushAndCheck()) return;                    // 5: network (no sockets exist)
  if (anyTimeline) HandleTimelines();             // 6
  if (FlushAndCheck()) return;
  TickTimeSources();                              // 7
  if (FlushAndCheck()) return;
  HandleAlarmEvents();                            // 8
  if (FlushAndCheck()) return;
  HandleKeyboardEvents();                         // 9
  if (FlushAndCheck()) return;
  HandleJoystickEvents();                         // 10
  if (FlushAndCheck()) return;
  HandleMouseEvents();                            // 11
  if (FlushAndCheck()) return;
  if (Layer_SystemActive()) EffectsManager::Step(room);   // 12 (sequences are not built yet)
  HandleStepEvents(kStepNormal);                  // 13
  if (FlushAndCheck()) return;
  // 14: no sequence sprite messages without sequences.
  {                                               // 15: motion (no physics worlds yet)
    ProfileScope profile(kProfileEngine, kProfHandleInstanceMovement);
    // Instances made by an end-of-path event during this walk are newer than s and do not move
    // until the next frame.
    const int64_t s = g_StepCounter++;
    for (CInstance* inst = room->active.head; inst;) {
      CInstance* next = inst->nextInRoom;
      if (inst->IsLive() && !Instance_MadeAfter(inst, s)) {
        // Friction and gravity come first, so the changed speed already counts in this frame's
        // move.
        inst->ApplyFrictionGravity();
        if (inst->UpdatePath() && !Instance_MadeAfter(inst, s))
          Instance_PerformEvent(inst, inst, kEventOther, kOtherEndOfPath);
        inst->SetPosition(inst->x + inst->hspeed, inst->y + inst->vspeed);
      }
      inst = next;
    }
  }
  if (FlushAndCheck()) return;
  HandleOtherEvents();                            // 16
  if (FlushAndCheck()) return;
  HandleAsyncHttpEvents();                        // 17
  if (FlushAndCheck()) return;
  HandleCollisionEvents();                        // 18
  if (FlushAndCheck()) return;
  // 19: no sequences.
  HandleStepEvents(kStepEnd);                     // 20
  if (FlushAndCheck()) return;
  // 21: no particle systems exist yet.
}

void Run_ProcessDeferredChanges() {
  if (!g_Pending.activation.empty()) {
    if (g_RunRoom) g_RunRoom->ApplyActivationChanges();
    g_Pending.activation.clear();
  }
  // The loop goes by index and reads the size each time, so entries added while one is being
  // applied are handled as well and cannot invalidate an iterator.
  for (size_t i = 0; i < g_Pending.objectChange.size(); ++i) {
    CInstance* inst = g_Pending.objectChange[i];
    inst->MoveToObjectLists();
    // Clearing the mark lets the instance be queued again for a later change.
    inst->flags &= ~kInstObjectChangeQueued;
  }
  g_Pending.objectChange.clear();
  for (size_t i = 0; i < g_Pending.depthChange.size(); ++i) Layer_UpdateInstanceDepth(g_RunRoom, g_Pending.depthChange[i]);
  g_Pending.depthChange.clear();
  g_Pending.particleDepth.clear();
  if (g_FrameHooks.pollStreams) g_FrameHooks.pollStreams();
}

// True means the game has ended and the main loop should stop; Run_Frame then leaves without
// counting the iteration.
bool Run_ProcessRoomChange() {
  switch (g_RoomChange) {
    case kRoomChangeEndGame:
    case kRoomChangeEndAfterError:
      g_Run.running = false;
      return true;
    case kRoomChangeLoad:
      // Reset before loading, so a request made by the load itself would not be overwritten.
      g_RoomChange = kRoomChangeNone;
      IO_Clear();
      if (!Game_PendingLoadFile().empty()) Game_Load(Game_PendingLoadFile().c_str());
      return false;
    case kRoomChangeRestart:
      Run_EndGame();
      Run_StartGame();
      Gamepad_PostConnectedEvents();
      return false;
    case kRoomChangeNone:
      return false;
    default:
      SwitchRoom(g_RoomChange);
      return false;
  }
}

