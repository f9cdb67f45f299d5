// The alarm over a timerfd (monotonic clock) and an eventfd that closing writes.
#include "Host/System/Host_Alarm.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

struct HostAlarm {
  int timer = -1, wake = -1;
  std::atomic<bool> closed{false};
};

HostAlarm* HostAlarm_Open() {
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer < 0) return nullptr;
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    close(timer);
    return nullptr;
  }
  HostAlarm* a = new HostAlarm();
  a->timer = timer;
  a->wake = wake;
  return a;
}

void HostAlarm_Set(HostAlarm* a, int64_t microseconds) {
  if (microseconds < 1) microseconds = 1;   // zero would disarm it
  itimerspec due{};
  due.it_value.tv_sec = static_cast<time_t>(microseconds / 1000000);
  due.it_value.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
  timerfd_settime(a->timer, 0, &due, nullptr);
}

bool HostAlarm_Wait(HostAlarm* a) {
  while (!a->closed.load(std::memory_order_acquire)) {
    pollfd fds[2] = {{a->timer, POLLIN, 0}, {a->wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;   // nothing to wait with: the caller's loop goes on as if closed
    }
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) {
      // Taking the expiry; a setting made since poll may have taken it already (EAGAIN).
      uint64_t expiries = 0;
      (void)!read(a->timer, &expiries, sizeof expiries);
      return !a->closed.load(std::memory_order_acquire);
    }
  }
  return false;
}

void HostAlarm_Close(HostAlarm* a) {
  a->closed.store(true, std::memory_order_release);
  const uint64_t one = 1;
  (void)!write(a->wake, &one, sizeof one);
}

void HostAlarm_Free(HostAlarm* a) {
  if (!a) return;
  close(a->timer);
  close(a->wake);
  delete a;
}
