// The engine's one time base and its waits. Any thread may read the clock or sleep.
#pragma once
#include <cstdint>

void    Timing_Init();              // once at start-up, before the clock is read
int64_t Timing_GetMicroseconds();   // monotonic microseconds since Timing_Init
int64_t Timing_GetStartReading();   // the clock's start reading (seeds randomise)

// Blocks for the given microseconds (<= 0 returns at once; capped at 3 s). With spin, the
// part of the wait closer than the sleep margin to the end is a busy-wait on the clock
// that keeps calling the process-messages hook, so the deadline is met closely.
void Timing_SleepPrecise(int64_t microseconds, bool spin);
void Timing_Sleep(int64_t microseconds, bool spin);

// Sleep margin in milliseconds (default 10): "-sleepmargin", options, display builtins.
void    Timing_SetSleepMargin(int32_t milliseconds);
int32_t Timing_GetSleepMargin();

// Called on every turn of a spinning wait; the shell installs its message pump, which
// must do nothing on threads other than the main thread.
void Timing_SetProcessMessagesHook(void (*hook)());

// Test seams: a clock in microseconds and an operating-system wait in microseconds, for the
// calling thread only (other threads keep the real ones). Null puts the real ones back.
void Timing_SetClockOverride(int64_t (*clock)());
void Timing_SetSleepOverride(void (*sleep)(int64_t microseconds));
// Whether the calling thread reads a clock override instead of the real clock.
bool Timing_ClockOverridden();
