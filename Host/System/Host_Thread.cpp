// Stands in for SetThreadPriority over the Linux scheduler.
#include "Host/System/Host_Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

// Adjusts and measures threads through Linux's per-thread nice values, pthread scheduling policies
// and CPU clocks. No state is kept between calls, and no function needs another to have run first.
// What the kernel refuses comes back as false or -1; only naming reports nothing.
bool Host_SetCurrentThreadPriority(int priority) {
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  switch (priority) {
    case 0:  // below normal: a higher nice value for this thread only
      return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 5) == 0;
    case 1:
      return true;
    case 2: {  // time critical: real-time round robin when allowed, else the lowest nice value allowed
      struct sched_param sp;
      std::memset(&sp, 0, sizeof sp);
      sp.sched_priority = sched_get_priority_max(SCHED_RR);
      if (pthread_setschedparam(pthread_self(), SCHED_RR, &sp) == 0) return true;
      return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -10) == 0;
    }
    default:
      return true;
  }
}

bool Host_SetCurrentThreadBackground() {
  struct sched_param sp;
  // The zeroed fields matter: 0 is the one priority Linux accepts for the batch class.
  std::memset(&sp, 0, sizeof sp);
  return pthread_setschedparam(pthread_self(), SCHED_BATCH, &sp) == 0;
}

void Host_SetCurrentThreadName(const char* name) {
  if (name == nullptr) return;
  char buf[16];
  // Linux takes 16 bytes at most, terminator included, and refuses a longer name. strncpy adds no
  // terminator when it cuts.
  std::strncpy(buf, name, sizeof buf - 1);
  buf[sizeof buf - 1] = '\0';
  pthread_setname_np(pthread_self(), buf);
}

int64_t Host_ThreadCpuNanoseconds(std::thread& thread) {
  clockid_t clock;
  // A thread already joined or detached has no handle to ask, hence joinable first.
  if (!thread.joinable() || pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return -1;
  struct timespec ts;
  if (clock_gettime(clock, &ts) != 0) return -1;
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t Host_CurrentThreadCpuNanoseconds() {
  struct timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return -1;
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
