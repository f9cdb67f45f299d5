// The main-thread test and the process-wide barrier over the kernel's membarrier call.
#include "Host/System/Host_Barrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

bool Host_IsMainThread() {
  static thread_local const bool main = syscall(SYS_gettid) == getpid();
  return main;
}

bool Host_ProcessBarrierReady() {
  static const bool ready = [] {
    const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  }();
  return ready;
}

void Host_ProcessBarrier() {
  // Registered and queried above: a failure here would leave a lock unsafe, so it stops.
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) std::abort();
}
