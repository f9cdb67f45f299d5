// Thread records over std::thread; priorities and names through the host.
#include "Platform/Thread.h"

#include <cstring>
#include <string>
#include <system_error>

#include "Host/System/Host_Env.h"
#include "Host/System/Host_Thread.h"
#include "Platform/MemoryManager.h"

namespace {
// Runs an engine function on its own thread and records the outcome in the CThread. Thread_Start
// fills the record and launches this entry point, which stores exitCode before clearing running,
// so a reader that acquires running as false also sees the code. Stopping is cooperative:
// RequestStop sets a flag under the lock, and the function has to poll StopRequested and return
// before a join can finish.
void Thread_EntryPoint(CThread* thread, std::string name, int priority) {
  Host_SetCurrentThreadName(name.c_str());
  Host_SetCurrentThreadPriority(priority);
  uint32_t code = thread->function(thread);
  thread->exitCode = code;
  thread->running.store(false, std::memory_order_release);
}
}  // namespace

CThread::~CThread() {
  if (handle.joinable()) handle.join();
}

void CThread::RequestStop() {
  std::lock_guard<Mutex> guard(lock);
  stopRequested = true;
}

bool CThread::StopRequested() {
  std::lock_guard<Mutex> guard(lock);
  return stopRequested;
}

bool Thread_SetCurrentBackground() { return Host_SetCurrentThreadBackground(); }

bool Thread_Start(CThread* thread, uint32_t (*function)(CThread* self), void* data, const char* name, int priority) {
  // A finished thread stays joinable until it is joined, so a record can be started again only
  // after Thread_WaitForExit.
  if (thread == nullptr || function == nullptr || thread->handle.joinable()) return false;
  thread->userData = data;
  thread->function = function;
  // Set before the launch; set afterwards, it could overwrite the false of a thread that had
  // already finished.
  thread->running.store(true, std::memory_order_release);
  try {
    // The name is copied into a string, so the caller's buffer need not outlive this call.
    thread->handle = std::thread(Thread_EntryPoint, thread, std::string(name ? name : ""), priority);
  } catch (const std::system_error& e) {
    thread->lastError = static_cast<uint32_t>(e.code().value());
    thread->running.store(false);
    return false;
  }
  return true;
}

int Thread_WaitForExit(CThread* thread) {
  if (thread == nullptr || !thread->handle.joinable()) return -1;
  if (thread->handle.get_id() == std::this_thread::get_id()) return -1;  // would wait forever
  thread->handle.join();
  return 0;
}

char* Env_GetVariableUTF8(const char* name) {
  std::string value;
  if (!Host_GetEnvironmentVariable(name, &value)) return nullptr;
  // The extra byte holds the terminator, which the copy below includes.
  char* out = static_cast<char*>(MemoryManager::Alloc(value.size() + 1, __FILE__, __LINE__, false));
  if (out == nullptr) return nullptr;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return out;
}
