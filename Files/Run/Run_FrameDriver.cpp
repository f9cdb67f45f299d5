// Made-up clock for in-process frame runs.
#include "Files/Run/Run_FrameDriver.h"

#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"

namespace {
// Lets frames run in-process on a clock that moves only when a frame sleeps or is charged a cost.
// The constructor installs the driver's clock, sleep and input hook, and the destructor removes
// them. The hooks are static and reach the driver through s_active, so one driver can be in use at
// a time.
FrameDriver* s_active = nullptr;
}

FrameDriver::FrameDriver(int64_t start) : m_now(start) {
  s_active = this;
  Run_SetClock(&FrameDriver::Clock, &FrameDriver::Sleep);
  Timing_SetClockOverride(&FrameDriver::Clock);
  Timing_SetSleepOverride(&FrameDriver::Sleep);
  m_savedIo = g_FrameHooks.ioUpdate;
  g_FrameHooks.ioUpdate = &FrameDriver::Cost;
}

FrameDriver::~FrameDriver() {
  g_FrameHooks.ioUpdate = m_savedIo;
  Run_SetClock(nullptr, nullptr);
  Timing_SetClockOverride(nullptr);
  Timing_SetSleepOverride(nullptr);
  s_active = nullptr;
}

int64_t FrameDriver::Clock() { return s_active->m_now; }

void FrameDriver::Sleep(int64_t us) {
  if (us <= 0) return;
  s_active->m_now += us;
  s_active->m_slept += us;
}

void FrameDriver::Cost() {
  // The cost is added inside the frame body, so pacing sees it as work and shortens the next wait.
  s_active->m_now += s_active->m_cost;
  if (s_active->m_savedIo) s_active->m_savedIo();
  else IO_Update();
}

void FrameDriver::Start() {
  if (!g_Run.running) Run_Start();
}

int FrameDriver::RunFrames(int n) {
  int ran = 0;
  while (ran < n && g_Run.running) {
    Run_Frame();
    ++ran;
  }
  return ran;
}

int FrameDriver::RunFor(int64_t us) {
  const int64_t end = m_now + us;
  int ran = 0;
  // A frame begun before the end runs whole, so the clock may finish past it.
  while (m_now < end && g_Run.running) {
    Run_Frame();
    ++ran;
  }
  return ran;
}
