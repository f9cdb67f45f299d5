// The remote debugger's state and hooks as the interpreter sees them.
#include "Files/Base/Debug_State.h"

#include "Host/System/Host_Clock.h"

// Holds the debugger's shared state and hook table; a null hook is skipped or replaced by a
// default.
DebuggerState g_DebuggerState;
DebuggerHooks g_DebuggerHooks;

bool Debug_IsConnected() { return g_DebuggerState.attached; }

int64_t Debug_NowMicros() {
  if (g_DebuggerHooks.clockMicros) return g_DebuggerHooks.clockMicros();
  return Host_MonotonicNanoseconds() / 1000;
}

void Debug_Tick() {
  // The time is stored before the hook runs, so the hook already sees the new value.
  g_DebuggerState.lastTickMicros = Debug_NowMicros();
  if (g_DebuggerHooks.tick) g_DebuggerHooks.tick();
}

void Debug_PausedLoop() {
  if (g_DebuggerState.attached && g_DebuggerHooks.pausedLoop) g_DebuggerHooks.pausedLoop();
}
