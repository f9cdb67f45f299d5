// The worker-job pool: "Job Worker Thread" workers, task tokens and dependencies.
#include "Platform/JobManager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform/Report.h"
#include "Platform/MemoryManager.h"

// Runs submitted functions on a fixed set of worker threads, each with its own ring of jobs.
// SubmitJob queues a job on one ring and wakes that worker, which takes the first job whose
// dependencies are gone and runs it outside the lock. Tokens are reference counts in one shared
// table; a job releases its own after its function returns, which may let others run. Where both
// locks are needed, a worker's lock is taken before m_lock, not the other way round.
JobManager* g_pJobManager = nullptr;

namespace {
std::atomic<int64_t> s_nextJobId{0};
std::atomic<int32_t> s_nextToken{0};
}  // namespace

JobManager::JobManager() { m_tokens.Init(128); }

// The threads are joined first, so the rings need no lock here. Jobs still queued are freed
// without being run.
JobManager::~JobManager() {
  StopWorkers();
  for (int32_t w = 0; w < m_workerCount; ++w) {
    JobWorker* worker = m_workers[w];
    for (int32_t i = worker->head; worker->queued.load() > 0; i = (i + 1) % worker->capacity) {
      Job* job = worker->ring[i];
      MemFree(job->dependencies);
      MemFree(job);
      worker->queued.fetch_sub(1);
    }
    MemFree(worker->ring);
    delete worker;
  }
  MemFree(m_workers);
}

// Leaves two processors free where it can: 8 gives 6, while 2, 1 and 0 all give one worker.
int32_t JobManager::WorkerCountFor(int processors) { return std::max(processors - 2, 1); }

void JobManager::Init(int processors) {
  if (processors <= 0) processors = (int)std::thread::hardware_concurrency();
  m_workerCount = WorkerCountFor(processors);
  m_workers = (JobWorker**)MemAlloc(sizeof(JobWorker*) * m_workerCount);
  for (int32_t i = 0; i < m_workerCount; ++i) {
    JobWorker* w = new JobWorker();
    w->index = i;
    w->manager = this;
    w->capacity = 8;
    w->ring = (Job**)MemAlloc(sizeof(Job*) * w->capacity);
    m_workers[i] = w;
  }
  std::lock_guard<Mutex> hold(m_lock);
  m_tokens.Init(128);
}

void JobManager::StartWorkers() {
  if (m_started) return;
  m_started = true;
  for (int32_t i = 0; i < m_workerCount; ++i) {
    JobWorker* w = m_workers[i];
    Thread_Start(&w->thread, WorkerThreadProc, w, "Job Worker Thread", 1);
  }
}

// All workers are asked before the first is waited for, so they wind down together. A running job
// finishes; queued ones stay on their rings.
void JobManager::StopWorkers() {
  if (!m_started) return;
  for (int32_t i = 0; i < m_workerCount; ++i) {
    JobWorker* w = m_workers[i];
    w->thread.RequestStop();
    // Under the worker's lock: it either sees the request before it waits or is woken.
    std::lock_guard<Mutex> hold(w->lock);
    w->wake.notify_all();
  }
  for (int32_t i = 0; i < m_workerCount; ++i) Thread_WaitForExit(&m_workers[i]->thread);
  m_started = false;
}

int64_t JobManager::SubmitJob(JobFunction function, uint64_t firstValue, void* argument,
                              int32_t heldToken, const int32_t* dependencies,
                              int32_t dependencyCount) {
  if (m_workerCount <= 0 || function == nullptr) return -1;

  // Choose a worker: an idle one at once, else the least loaded of those probed.
  int32_t n = m_workerCount;
  // Up to 8 workers are looked at in turn; a larger pool is sampled by 8 random picks, which may
  // repeat. Counts of 3, 1 and 2 choose the second. They are read without a lock, so the choice is
  // only a good guess.
  int32_t probes = std::min(n, 8);
  JobWorker* chosen = nullptr;
  int32_t best = 0;
  for (int32_t p = 0; p < probes; ++p) {
    JobWorker* w = m_workers[n <= 8 ? p : std::rand() % n];
    int32_t q = w->queued.load();
    if (q == 0) { chosen = w; break; }
    if (chosen == nullptr || q < best) { chosen = w; best = q; }
  }

  Job* job = (Job*)MemAlloc(sizeof(Job));
  job->id = s_nextJobId.fetch_add(1) + 1;
  job->function = function;
  job->firstValue = firstValue;
  job->argument = argument;
  job->heldToken = heldToken;
  job->dependencies = nullptr;
  job->dependencyCount = 0;
  // Taken before the job is queued, since the worker may run it and release the token at once.
  if (heldToken >= 0) AcquireTaskToken(heldToken);
  if (dependencies != nullptr && dependencyCount > 0) {
    job->dependencies = (int32_t*)MemAlloc(sizeof(int32_t) * dependencyCount);
    std::memcpy(job->dependencies, dependencies, sizeof(int32_t) * dependencyCount);
    job->dependencyCount = dependencyCount;
  }

  int64_t id = job->id;  // the job may have run and gone once it is queued
  {
    std::lock_guard<Mutex> hold(chosen->lock);
    JobWorker* w = chosen;
    // One slot stays free, so a ring of 8 grows when 7 are queued. With head 5 and tail 4 it
    // becomes 16, slots 0 to 3 are copied to 8 to 11 and tail becomes 12.
    if (w->queued.load() >= w->capacity - 1) {
      int32_t oldCapacity = w->capacity;
      w->capacity = oldCapacity == 0 ? 2 : oldCapacity * 2;
      w->ring = (Job**)MemReAlloc(w->ring, sizeof(Job*) * w->capacity);
      if (w->tail < w->head) {
        // The wrapped part moves to just past the old end so the order is kept.
        std::memcpy(w->ring + oldCapacity, w->ring, sizeof(Job*) * w->tail);
        w->tail += oldCapacity;
      }
    }
    w->ring[w->tail] = job;
    w->tail = (w->tail + 1) % w->capacity;
    int32_t q = w->queued.fetch_add(1) + 1;
    if (q > w->highestQueued) w->highestQueued = q;
    w->wake.notify_one();
  }
  return id;
}

// The count starts at 1 for the creator, who must release it as well as the jobs that hold it;
// until then dependent jobs wait.
int32_t JobManager::CreateTaskToken() {
  int32_t token = s_nextToken.fetch_add(1) + 1;
  std::lock_guard<Mutex> hold(m_lock);
  m_tokens.Insert(token, 1);
  return token;
}

void JobManager::AcquireTaskToken(int32_t token) {
  std::unique_lock<Mutex> hold(m_lock);
  CHashMapIntInt::Element* e = m_tokens.Find(token);
  if (e == nullptr) {
    hold.unlock();
    Platform_RaiseError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
    return;
  }
  ++e->value;
}

// Removing the entry is what lets dependent jobs run. m_lock is dropped before the workers are
// woken, because a worker checks tokens while holding its own lock and the opposite order could
// deadlock.
void JobManager::ReleaseTaskToken(int32_t token) {
  std::unique_lock<Mutex> hold(m_lock);
  CHashMapIntInt::Element* e = m_tokens.Find(token);
  if (e == nullptr) {
    hold.unlock();
    Platform_RaiseError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
    return;
  }
  int32_t count = e->value;
  if (count == 1) {
    m_tokens.Remove(token);
    hold.unlock();
    WakeWaitingWorkers();  // a job held back by this token may run now
  } else if (count <= 0) {
    hold.unlock();
    Platform_RaiseError("JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you "
                "missed an acquire?\n", token, count - 1);
  } else {
    e->value = count - 1;
  }
}

bool JobManager::TokenExists(int32_t token) {
  std::lock_guard<Mutex> hold(m_lock);
  return m_tokens.FindIndex(token) >= 0;
}

bool JobManager::AnyJobMayRun(JobWorker* w) {
  int32_t count = w->queued.load();
  for (int32_t k = 0; k < count; ++k)
    if (JobMayRun(w->ring[(w->head + k) % w->capacity])) return true;
  return false;
}

void JobManager::WakeWaitingWorkers() {
  for (int32_t i = 0; i < m_workerCount; ++i) {
    JobWorker* w = m_workers[i];
    if (w->queued.load() == 0) continue;
    std::lock_guard<Mutex> hold(w->lock);
    w->wake.notify_one();
  }
}

// A token missing from the table counts as finished, the same as one that has been released.
bool JobManager::JobMayRun(const Job* job) {
  if (job->dependencies == nullptr) return true;
  for (int32_t i = 0; i < job->dependencyCount; ++i)
    if (TokenExists(job->dependencies[i])) return false;
  return true;
}

bool JobManager::RunOneJob(JobWorker* w) {
  Job* job = nullptr;
  {
    std::lock_guard<Mutex> hold(w->lock);
    int32_t count = w->queued.load();
    for (int32_t k = 0; k < count; ++k) {
      int32_t i = (w->head + k) % w->capacity;
      if (!JobMayRun(w->ring[i])) continue;
      job = w->ring[i];
      // The job at the head fills the gap, so nothing is shifted, but waiting jobs can change
      // order: with A and B held back and C ready, C is taken and B then comes before A.
      if (i != w->head) w->ring[i] = w->ring[w->head];
      w->head = (w->head + 1) % w->capacity;
      w->queued.fetch_sub(1);
      break;
    }
  }
  if (job == nullptr) return false;
  w->runningJob.store(job->id);
  job->function(job->argument);
  // Released after the call, so jobs that depend on the token cannot start before this work is
  // done.
  if (job->heldToken >= 0) ReleaseTaskToken(job->heldToken);
  w->runningJob.store(-1);
  MemFree(job->dependencies);
  MemFree(job);
  return true;
}

uint32_t JobManager::WorkerThreadProc(CThread* thread) {
  JobWorker* w = static_cast<JobWorker*>(thread->userData);
  for (;;) {
    if (thread->StopRequested()) return 0;
    if (w->queued.load() > 0) {
      w->state.store(1);
      if (w->manager->RunOneJob(w)) continue;
    }
    // The stop request and the count are checked again under the lock, which SubmitJob and
    // StopWorkers hold when they notify. A wake-up therefore cannot fall between the check and the
    // wait.
    std::unique_lock<Mutex> hold(w->lock);
    if (thread->StopRequested()) return 0;
    if (w->queued.load() == 0) {
      w->state.store(2);
      // Nothing queued: sleep until a job is submitted or the worker is stopped.
      w->wake.wait(hold);
    } else if (!w->manager->AnyJobMayRun(w)) {
      // Every queued job waits for a token; the release of the last reference wakes us.
      w->wake.wait_for(hold, std::chrono::milliseconds(10));
    }
  }
}

void JobManager_Start() {
  if (g_pJobManager) return;
  g_pJobManager = new JobManager();
  g_pJobManager->Init();
  g_pJobManager->StartWorkers();
}

void JobManager_Stop() {
  // The pointer stays set until the workers have been joined, so a job still running can use it.
  delete g_pJobManager;  // stops and joins the workers
  g_pJobManager = nullptr;
}

int64_t JobManager_AdjustWait(int64_t microseconds) { return microseconds < 0 ? 0 : microseconds; }
