// The profiler's active flag and installed calls.
#include "Files/Code/Code_Profile.h"

bool g_ProfilerActive = false;
ProfilerCalls g_ProfilerCalls;
