// Thread priorities and names of the calling thread.
#pragma once

// priority: 0 below normal, 1 normal, 2 time critical. Best effort: an unprivileged
// process may not raise priorities; returns false then and leaves the thread as it was.
bool Host_SetCurrentThreadPriority(int priority);
// Names the calling thread for debuggers and tools (cut to 15 characters).
void Host_SetCurrentThreadName(const char* name);
