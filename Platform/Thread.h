// Engine threads: a record per thread, started with a descriptive name and a priority
// (0 below normal, 1 normal, 2 time critical, anything else the default; best effort).
// Owner's shutdown: RequestStop(), Thread_WaitForExit(), then free the record.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "Platform/Mutex.h"

struct CThread {
  CThread() = default;
  ~CThread();  // waits for a thread still running: the record must outlive it
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  void RequestStop();
  bool StopRequested();  // polled by the thread function

  uint32_t lastError = 0;             // set when the thread could not be created
  bool stopRequested = false;         // under lock
  std::atomic<bool> running{false};   // from the start request until the function returned
  void* userData = nullptr;
  uint32_t (*function)(CThread* self) = nullptr;
  Mutex lock{"TermMutex"};
  uint32_t exitCode = 0;
  std::thread handle;
};

bool Thread_Start(CThread* thread, uint32_t (*function)(CThread* self), void* data, const char* name, int priority);
// Called on a thread that others wake for background work: its wake-ups then never preempt
// the thread that woke it (best effort; false when the system refuses).
bool Thread_SetCurrentBackground();
// Waits without a time-out for the thread to end; 0 when it has ended, -1 when the
// record has no thread to wait for.
int Thread_WaitForExit(CThread* thread);

// The value of an environment variable as a new block (MemoryManager::Free it), or null
// when the variable is not set.
char* Env_GetVariableUTF8(const char* name);
