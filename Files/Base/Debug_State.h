// What the interpreter needs of the remote debugger: its state (attached, stepping, pause
// request, tick pacing) and its hooks (tick, paused loop). Without a debugger link the
// state stays detached and the hooks do nothing.
#pragma once
#include <cstdint>

struct DebuggerState {
  bool attached = false;            // selects the interpreter's debugger loop
  bool tickDuringScripts = false;   // long scripts keep the link serviced
  int64_t lastTickMicros = 0;
  int32_t stepMode = -1;            // -1 none, 0 into, 1 over, 2 out
  int32_t stepLine = -1;            // saved when the step began
  const void* stepSource = nullptr;
  int32_t stepDepth = 0;
  bool pauseRequested = false;
  bool conditions = true;           // breakpoint conditions are evaluated (second-generation data)
};
extern DebuggerState g_DebuggerState;

struct DebuggerHooks {
  void (*tick)() = nullptr;         // services the link
  void (*pausedLoop)() = nullptr;   // runs until the debugger resumes or steps
  int64_t (*clockMicros)() = nullptr;  // null: the monotonic clock
};
extern DebuggerHooks g_DebuggerHooks;

bool Debug_IsConnected();
int64_t Debug_NowMicros();
// The per-frame step; also called from long scripts. Records the tick time.
void Debug_Tick();
// Keeps the game paused until the debugger resumes (returns at once without a link).
void Debug_PausedLoop();
