// The report hooks of the platform layer and their plain fallbacks.
#include "Platform/Report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
// Constant-initialised: the memory manager may report before any static initialiser ran.
constinit std::atomic<void (*)(const char*)> s_debug{nullptr};
constinit std::atomic<void (*)(const char*)> s_output{nullptr};
constinit std::atomic<void (*)(const char*)> s_error{nullptr};

// The text is cut at 4095 characters plus the terminator.
void Send(const std::atomic<void (*)(const char*)>& hook, FILE* fallback, const char* format, va_list args) {
  char text[4096];
  std::vsnprintf(text, sizeof text, format, args);
  // The hook is loaded once, so a swap on another thread cannot make it null between the test and
  // the call.
  if (auto fn = hook.load(std::memory_order_acquire)) {
    fn(text);
    return;
  }
  // The text is already formatted, so a percent sign still in it is written as it is.
  std::fputs(text, fallback);
  std::fflush(fallback);
}
}  // namespace

// The three stores are separate, so a concurrent report may meet the new debug hook beside the old
// error hook. A null member brings back that channel's fallback.
void Platform_SetReportHooks(const PlatformReportHooks& hooks) {
  s_debug.store(hooks.debug, std::memory_order_release);
  s_output.store(hooks.output, std::memory_order_release);
  s_error.store(hooks.error, std::memory_order_release);
}

void Platform_ReportDebug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Send(s_debug, stdout, format, args);
  va_end(args);
}

void Platform_ReportOutput(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Send(s_output, stdout, format, args);
  va_end(args);
}

void Platform_RaiseError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Send(s_error, stderr, format, args);
  va_end(args);
}
