// Background jobs on a fixed pool of "Job Worker Thread" threads. A job may hold a
// reference on a task token until it has run, and may wait until a list of tokens is gone.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "Platform/Hash.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

using JobFunction = void (*)(void* argument);

struct Job {
  int64_t id;
  JobFunction function;
  uint64_t firstValue;     // carried for the caller, not read here
  void* argument;
  int32_t heldToken;       // -1 none
  int32_t* dependencies;   // owned copy, or null
  int32_t dependencyCount;
};

class JobManager;

struct JobWorker {
  JobManager* manager = nullptr;
  CThread thread;                 // with its "TermMutex" and stop flag
  Job** ring = nullptr;
  int32_t head = 0, tail = 0, capacity = 8;
  std::atomic<int32_t> queued{0};
  int32_t highestQueued = 0;
  int32_t index = 0;
  std::atomic<int32_t> state{1};          // 1 taking or running jobs, 2 ring empty
  std::atomic<int64_t> runningJob{-1};
  Mutex lock{"JobWorker"};
  // Signalled under `lock` when a job is queued, a token goes or the worker is to stop:
  // an idle worker sleeps on it and takes no CPU.
  std::condition_variable_any wake;
};

class JobManager {
 public:
  JobManager();
  ~JobManager();  // stops and joins the workers, frees queued jobs
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // processors <= 0 asks the machine.
  void Init(int processors = 0);
  void StartWorkers();
  void StopWorkers();

  int64_t SubmitJob(JobFunction function, uint64_t firstValue, void* argument, int32_t heldToken,
                    const int32_t* dependencies, int32_t dependencyCount);
  int32_t CreateTaskToken();
  void AcquireTaskToken(int32_t token);
  void ReleaseTaskToken(int32_t token);
  bool TokenExists(int32_t token);

  // Runs the first job of the worker's ring that may run; false when none could.
  bool RunOneJob(JobWorker* worker);
  static uint32_t WorkerThreadProc(CThread* thread);

  int32_t WorkerCount() const { return m_workerCount; }
  JobWorker* Worker(int32_t i) const { return m_workers[i]; }
  static int32_t WorkerCountFor(int processors);

 private:
  bool JobMayRun(const Job* job);
  bool AnyJobMayRun(JobWorker* worker);  // under the worker's lock
  void WakeWaitingWorkers();
  JobWorker** m_workers = nullptr;
  int32_t m_workerCount = 0;
  CHashMapIntInt m_tokens;   // token id -> reference count
  Mutex m_lock{"JobManager"};
  bool m_started = false;
};

extern JobManager* g_pJobManager;

// Game launch: makes g_pJobManager, its workers and starts them; program end stops them.
void JobManager_Start();
void JobManager_Stop();

// The frame loop's remaining wait passes through here before it sleeps.
int64_t JobManager_AdjustWait(int64_t microseconds);
