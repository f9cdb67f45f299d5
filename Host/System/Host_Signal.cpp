// Fatal-signal handler over sigaction and sigaltstack.
#include "Host/System/Host_Signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {
// Turns fatal signals into a report followed by exit, and requests to end into a recorded number.
// OnFatal serves the first kind and calls the installed report; OnTerminate serves the second and
// leaves the signal for Host_Signal_Termination to be polled.
HostCrashReport s_report = nullptr;
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction s_previous[sizeof kSignals / sizeof kSignals[0]];
bool s_installed = false;
alignas(16) char s_stack[64 * 1024];
volatile sig_atomic_t s_inHandler = 0;

std::atomic<int> s_termination{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

void OnTerminate(int sig) {
  int none = 0;
  // The exchange succeeds only while 0 is stored. A second SIGINT (2) therefore exits with 130.
  if (!s_termination.compare_exchange_strong(none, sig)) _exit(128 + sig);   // asked twice: no more waiting
}

void OnFatal(int sig) {
  if (s_inHandler) _exit(1);   // a fault inside the report: give up at once
  s_inHandler = 1;
  if (s_report) s_report(sig);
  // _exit runs no exit handlers or destructors, which could touch state broken by the fault.
  _exit(1);
}
}  // namespace

void Host_Signal_Write(const char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, text, n);
    // write may take only part of the text, so the loop continues with the rest; an error drops
    // it.
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void Host_Signal_Install(HostCrashReport report) {
  s_report = report;
  // A repeated call changes only the report. Saving the handlers again would record OnFatal as the
  // previous one, and uninstalling would then restore it.
  if (s_installed) return;
  stack_t ss{};
  ss.ss_sp = s_stack;
  ss.ss_size = sizeof s_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_handler = OnFatal;
  sigemptyset(&sa.sa_mask);
  // SA_ONSTACK lets the handler run even when the normal stack is exhausted.
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &sa, &s_previous[i]);
  s_installed = true;
}

void Host_Signal_Uninstall() {
  if (!s_installed) return;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &s_previous[i], nullptr);
  s_installed = false;
  s_report = nullptr;
}

void Host_Signal_InstallTermination() {
  struct sigaction sa{};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

int Host_Signal_Termination() { return s_termination.load(std::memory_order_relaxed); }
void Host_Signal_ResetTermination() { s_termination.store(0); }
