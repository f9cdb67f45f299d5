// Stands in for the performance counter and waitable timers.
#include "Host/System/Host_Clock.h"

#include <cerrno>
#include <time.h>

int64_t Host_MonotonicNanoseconds() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool Host_SleepNanoseconds(int64_t ns) {
  if (ns <= 0) return true;
  struct timespec req;
  req.tv_sec = static_cast<time_t>(ns / 1000000000);
  req.tv_nsec = static_cast<long>(ns % 1000000000);
  // Resumes after signals so the whole time passes.
  while (nanosleep(&req, &req) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}
