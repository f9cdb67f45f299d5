// Monotonic clock and thread sleep over the POSIX clock and nanosleep.
#pragma once
#include <cstdint>

// Nanoseconds of a monotonic clock (CLOCK_MONOTONIC); 0 when the clock cannot be read.
int64_t Host_MonotonicNanoseconds();
// Blocks the calling thread for the given time; returns false when the sleep failed.
bool Host_SleepNanoseconds(int64_t ns);
