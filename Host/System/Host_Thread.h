// Thread priorities and names of the calling thread.
#pragma once
#include <cstdint>
#include <thread>

// priority: 0 below normal, 1 normal, 2 time critical. Best effort: an unprivileged
// process may not raise priorities; returns false then and leaves the thread as it was.
bool Host_SetCurrentThreadPriority(int priority);
// Makes the calling thread background work (the batch class): waking it never preempts the
// thread that woke it, which keeps running until the scheduler's tick. False when refused.
bool Host_SetCurrentThreadBackground();
// Names the calling thread for debuggers and tools (cut to 15 characters).
void Host_SetCurrentThreadName(const char* name);
// CPU time the thread has used, in nanoseconds (-1 when it cannot be read).
int64_t Host_ThreadCpuNanoseconds(std::thread& thread);
int64_t Host_CurrentThreadCpuNanoseconds();
