// Error_Raise and the error handler: format, decorate, throw or show, record, end.
#include "Files/Base/Error.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "Files/Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Report.h"

ErrorState g_Error;

namespace {
ErrorHooks g_Hooks;
std::atomic<bool> g_MainThreadSet{false};
std::thread::id g_MainThread;  // written once by Error_SetMainThread before other threads exist

std::mutex& QueueLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}
std::deque<std::string>& Queue() {
  static std::deque<std::string>* q = new std::deque<std::string>();
  return *q;
}
// Errors queued and not yet flushed, written under the queue's lock. Read alone by the flush:
// nearly every frame finds none, and would otherwise make and free a deque's blocks for nothing.
std::atomic<size_t> g_Queued{0};
std::string& LastError() {
  static std::string* s = new std::string();
  return *s;
}

// The memory manager and the job manager report through the consoles and Error_Raise.
void PlatformDebug(const char* text) { DebugConsoleOutput("%s", text); }
void PlatformOutput(const char* text) { OutputConsoleOutput("%s", text); }
void PlatformError(const char* text) { Error_Raise("%s", text); }
const bool s_platformReportsInstalled = [] {
  PlatformReportHooks hooks;
  hooks.debug = PlatformDebug;
  hooks.output = PlatformOutput;
  hooks.error = PlatformError;
  Platform_SetReportHooks(hooks);
  return true;
}();
}  // namespace

void Error_SetHooks(const ErrorHooks& hooks) { g_Hooks = hooks; }
const ErrorHooks& Error_GetHooks() { return g_Hooks; }

void Error_SetMainThread() {
  g_MainThread = std::this_thread::get_id();
  g_MainThreadSet.store(true, std::memory_order_release);
}

bool Error_IsMainThread() {
  if (!g_MainThreadSet.load(std::memory_order_acquire)) return true;
  return std::this_thread::get_id() == g_MainThread;
}

void Error_Raise(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Error_RaiseV(format, args);
  va_end(args);
}

void Error_RaiseV(const char* format, va_list args) {
  if (!Error_IsMainThread()) {
    // Workers and the collector must not unwind into their loops or race the main
    // thread's error state: log now, handle on the main thread at the next flush.
    char text[1024];
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    DebugConsoleOutput("Error raised off the main thread (queued): %s\n", text);
    std::lock_guard<std::mutex> guard(QueueLock());
    Queue().emplace_back(text);
    g_Queued.store(Queue().size(), std::memory_order_release);
    return;
  }
  if (g_Error.suppressed) {
    g_Error.occurred = true;
    return;
  }
  char text[1024];
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  Error_Handle(text, true, false);
}

void Error_RaiseText(const char* text) { Error_Raise("%s", text ? text : ""); }

int Error_FlushQueued() {
  // An error queued while this reads nought is flushed next time, as if queued after the swap.
  if (g_Queued.load(std::memory_order_acquire) == 0) return 0;
  std::deque<std::string> pending;
  {
    std::lock_guard<std::mutex> guard(QueueLock());
    pending.swap(Queue());
    g_Queued.store(0, std::memory_order_relaxed);
  }
  for (const std::string& text : pending) {
    if (g_Error.suppressed) {
      g_Error.occurred = true;
      continue;
    }
    Error_Handle(text.c_str(), true, true);
  }
  return static_cast<int>(pending.size());
}

int Error_QueuedCount() {
  std::lock_guard<std::mutex> guard(QueueLock());
  return static_cast<int>(Queue().size());
}

namespace {
const char* s_shaderContext = nullptr;
int s_shaderStage = 0;
}  // namespace

void Error_SetShaderContext(const char* shaderName, int stage) {
  s_shaderContext = shaderName;
  s_shaderStage = stage;
}

void Error_Handle(const char* message, bool fatal, bool noThrow) {
  if (message == nullptr) message = "";
  g_Error.occurred = true;
  std::string full;
  if (s_shaderContext) {
    full = std::string(s_shaderStage == 0 ? "FATAL ERROR in Vertex Shader compilation\n\nShaderName: "
                                          : "FATAL ERROR in Fragment Shader compilation\n\nShaderName: ") +
           s_shaderContext + "\n\n\n" + message + "\n";
  } else {
    full = g_Hooks.describeContext ? g_Hooks.describeContext(message) : std::string(message);
  }
  if (!noThrow && g_Hooks.throwAsScriptException) g_Hooks.throwAsScriptException(message, full.c_str());
  Error_Show(full.c_str(), fatal);
}

void Error_Show(const char* text, bool fatal) {
  if (text == nullptr) text = "";
  if (g_Error.fatalShown) return;
  bool end = fatal || g_Error.errorsFatal;
  if (!g_Error.dialogsOff && g_Error.dialogOn) {
    if (end)
      Error_ShowDialog(text, false);
    else
      end = Error_ShowDialog(text, true);
  }
  if (g_Hooks.clearInput) g_Hooks.clearInput();
  Error_SetLastError(text);
  if (!g_Error.suppressed) OutputConsoleOutput("ERROR!!! :: %s\n", text);
  g_Error.reported = true;
  if (end) {
    g_Error.fatalShown = true;
    g_Error.endRequested = true;
    if (g_Hooks.endGame) g_Hooks.endGame();
  }
}

std::string Error_FormatDialogText(const char* text) {
  std::string out = "\r\n" + std::string(43, '_') + "\r\n";
  std::string line;
  for (const char* p = text ? text : ""; *p; ++p) {
    char c = *p;
    if (c == '\t') {
      line.append(7, ' ');
    } else if (c == '\r' || c == '\n') {
      out += line;
      out += "\r\n";
      line.clear();
      // The other half of a CR LF or LF CR pair belongs to the same break.
      if ((p[1] == '\r' || p[1] == '\n') && p[1] != c) ++p;
    } else {
      line.push_back(c);
    }
  }
  out += line;
  return out;
}

bool Error_ShowDialog(const char* text, bool ignoreAllowed) {
  if (g_Hooks.showDialog == nullptr) return false;
  std::string dialog = Error_FormatDialogText(text);
  return g_Hooks.showDialog(dialog.c_str(), ignoreAllowed);
}

std::string Error_GetLastError() {
  MemoryManager::Lock();
  std::string copy = LastError();
  MemoryManager::Unlock();
  return copy;
}

void Error_SetLastError(const char* text) {
  MemoryManager::Lock();
  LastError() = text ? text : "";
  MemoryManager::Unlock();
}
