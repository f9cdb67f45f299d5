// The job pool: workers, tokens, dependencies and errors from jobs.
#include "Platform/JobManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/Error.h"

namespace {

// Exercises the job pool in two ways. Tests that call Init without StartWorkers keep jobs queued
// and run them on the test thread with RunOneJob, so placement and order can be checked exactly.
// The JobManagerThreads tests start real workers and poll atomics against a deadline. Record
// appends to g_order without a lock, so it fits only the first kind; Count and Dependent store to
// atomics because worker threads run them. These globals outlive a test, so a test resets the ones
// it checks before submitting.
std::vector<int> g_order;
void Record(void* arg) { g_order.push_back((int)(intptr_t)arg); }

// Raised clears the flag as it reads it, so each check covers only the calls since the previous
// one. The destructor resets both flags so that nothing carries over into later tests.
struct ErrorCatch {
  ErrorCatch() { g_Error.suppressed = true; g_Error.occurred = false; }
  ~ErrorCatch() { g_Error.suppressed = false; g_Error.occurred = false; }
  bool Raised() { bool r = g_Error.occurred; g_Error.occurred = false; return r; }
};

TEST(JobManager, WorkerCountFollowsProcessors) {
  // The expected values fit processors minus two with a floor of one: 16 gives 14, 4 gives 2, and
  // 1 to 3 all give 1.
  struct { int processors, workers; } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {16, 14}};
  for (auto c : cases) EXPECT_EQ(JobManager::WorkerCountFor(c.processors), c.workers) << c.processors;
  JobManager jm;
  jm.Init(16);
  EXPECT_EQ(jm.WorkerCount(), 14);
}

TEST(JobManager, NewJobGoesToIdleWorker) {
  JobManager jm;
  jm.Init(4);  // two workers, not started: jobs stay queued
  g_order.clear();
  for (int i = 0; i < 5; ++i) ASSERT_GE(jm.SubmitJob(Record, 0, (void*)(intptr_t)i, -1, nullptr, 0), 0);
  EXPECT_EQ(jm.Worker(0)->queued.load(), 3);
  EXPECT_EQ(jm.Worker(1)->queued.load(), 2);
  // Empties worker 1 by hand, leaving queue lengths of 3 and 0, so the next job has to land on
  // worker 1.
  while (jm.RunOneJob(jm.Worker(1))) {}
  EXPECT_EQ(jm.Worker(1)->queued.load(), 0);
  jm.SubmitJob(Record, 0, (void*)(intptr_t)9, -1, nullptr, 0);
  EXPECT_EQ(jm.Worker(0)->queued.load(), 3);
  EXPECT_EQ(jm.Worker(1)->queued.load(), 1);
}

TEST(JobManager, RejectsMissingFunctionOrWorkers) {
  JobManager none;
  // Without Init there are no workers to queue on, so even a valid function is refused with -1.
  EXPECT_EQ(none.SubmitJob(Record, 0, nullptr, -1, nullptr, 0), -1);
  JobManager jm;
  jm.Init(1);
  EXPECT_EQ(jm.SubmitJob(nullptr, 0, nullptr, -1, nullptr, 0), -1);
  int64_t a = jm.SubmitJob(Record, 0, nullptr, -1, nullptr, 0);
  int64_t b = jm.SubmitJob(Record, 0, nullptr, -1, nullptr, 0);
  EXPECT_GT(b, a);
}

TEST(JobManager, DependentJobWaitsForLastRelease) {
  JobManager jm;
  jm.Init(1);
  g_order.clear();
  int32_t token = jm.CreateTaskToken();
  jm.AcquireTaskToken(token);  // two references now
  // The fourth argument is a token the job holds until it has run, -1 for none; the last two are
  // the tokens it waits for and their number.
  jm.SubmitJob(Record, 0, (void*)1, -1, &token, 1);
  jm.SubmitJob(Record, 0, (void*)2, -1, nullptr, 0);
  JobWorker* w = jm.Worker(0);
  EXPECT_TRUE(jm.RunOneJob(w));   // the job without dependencies runs first
  EXPECT_FALSE(jm.RunOneJob(w));  // the other is passed over
  jm.ReleaseTaskToken(token);
  // One of the two references is still out, so the token exists and job 1 stays blocked.
  EXPECT_FALSE(jm.RunOneJob(w));
  EXPECT_TRUE(jm.TokenExists(token));
  jm.ReleaseTaskToken(token);
  EXPECT_FALSE(jm.TokenExists(token));
  EXPECT_TRUE(jm.RunOneJob(w));
  EXPECT_EQ(g_order, (std::vector<int>{2, 1}));
}

// The token's references go 1 at creation, 2 when job 6 is queued, 1 when the creator lets go and
// 0 once job 6 has run. If queuing the holder took no reference, the creator's release would free
// job 7, which is first in the queue.
TEST(JobManager, HeldTokenIsReleasedWhenTheJobHasRun) {
  JobManager jm;
  jm.Init(1);
  g_order.clear();
  int32_t token = jm.CreateTaskToken();
  jm.SubmitJob(Record, 0, (void*)7, -1, &token, 1);   // waits for the token
  jm.SubmitJob(Record, 0, (void*)6, token, nullptr, 0);  // holds a second reference
  jm.ReleaseTaskToken(token);                         // creator lets go: one left
  JobWorker* w = jm.Worker(0);
  EXPECT_TRUE(jm.RunOneJob(w));   // the holder runs and gives its reference back
  EXPECT_FALSE(jm.TokenExists(token));
  EXPECT_TRUE(jm.RunOneJob(w));
  EXPECT_EQ(g_order, (std::vector<int>{6, 7}));
}

TEST(JobManager, TokenErrors) {
  JobManager jm;
  jm.Init(1);
  ErrorCatch errors;
  int32_t token = jm.CreateTaskToken();
  jm.ReleaseTaskToken(token);
  EXPECT_FALSE(errors.Raised());
  jm.ReleaseTaskToken(token);
  EXPECT_TRUE(errors.Raised());
  jm.AcquireTaskToken(token + 1000);
  EXPECT_TRUE(errors.Raised());
  // A held token that does not exist still queues the job; its release reports again.
  g_order.clear();
  EXPECT_GE(jm.SubmitJob(Record, 0, (void*)3, token, nullptr, 0), 0);
  // Reading the flag here also clears it, so the check after the run can only see the error from
  // the job's own release.
  EXPECT_TRUE(errors.Raised());
  EXPECT_TRUE(jm.RunOneJob(jm.Worker(0)));
  EXPECT_TRUE(errors.Raised());
  EXPECT_EQ(g_order, (std::vector<int>{3}));
}

TEST(JobManager, RingGrowthKeepsOrderAfterWrap) {
  JobManager jm;
  jm.Init(1);
  JobWorker* w = jm.Worker(0);
  g_order.clear();
  for (int i = 0; i < 6; ++i) jm.SubmitJob(Record, 0, (void*)(intptr_t)i, -1, nullptr, 0);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(jm.RunOneJob(w));
  // Jobs 4 and 5 are still waiting, so eight more make ten. A ring of eight slots has to grow
  // while its oldest entry is not in slot 0, and growth that ignored the wrap would break the
  // order.
  for (int i = 6; i < 14; ++i) jm.SubmitJob(Record, 0, (void*)(intptr_t)i, -1, nullptr, 0);
  EXPECT_GT(w->capacity, 8);
  while (jm.RunOneJob(w)) {}
  std::vector<int> expect;
  for (int i = 0; i < 14; ++i) expect.push_back(i);
  EXPECT_EQ(g_order, expect);
}

std::atomic<int> g_ran{0};
std::atomic<bool> g_dependentRan{false};
void Count(void*) { g_ran.fetch_add(1); }
void Dependent(void*) { g_dependentRan.store(true); }

TEST(JobManagerThreads, WorkersRunJobsAndHonourTokens) {
  JobManager jm;
  jm.Init(4);
  jm.StartWorkers();
  g_ran = 0;
  g_dependentRan = false;
  int32_t token = jm.CreateTaskToken();
  jm.AcquireTaskToken(token);
  jm.SubmitJob(Dependent, 0, nullptr, -1, &token, 1);
  for (int i = 0; i < 200; ++i) jm.SubmitJob(Count, 0, nullptr, -1, nullptr, 0);
  // Both polling loops share this limit, so a stuck worker fails an expectation instead of hanging
  // the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g_ran.load() < 200 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(g_ran.load(), 200);
  jm.ReleaseTaskToken(token);
  // Gives the workers time to start the dependent job wrongly while one reference remains.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(g_dependentRan.load());
  jm.ReleaseTaskToken(token);
  while (!g_dependentRan.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(g_dependentRan.load());
  jm.StopWorkers();
}

TEST(JobManagerThreads, ProcessWideManagerStartsAndStops) {
  JobManager_Start();
  ASSERT_NE(g_pJobManager, nullptr);
  // The count depends on the machine's processors, so only the lower bound is fixed.
  EXPECT_GE(g_pJobManager->WorkerCount(), 1);
  g_ran = 0;
  g_pJobManager->SubmitJob(Count, 0, nullptr, -1, nullptr, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g_ran.load() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(g_ran.load(), 1);
  JobManager_Stop();
  EXPECT_EQ(g_pJobManager, nullptr);
}

// Context switches of this process's job workers, read from /proc: a worker that sleeps
// until it has work adds none while nothing is queued (a polling one adds thousands a second).
int64_t WorkerSwitches(int* workers) {
  int64_t total = 0;
  *workers = 0;
  DIR* dir = opendir("/proc/self/task");
  // The worker count is already 0 here, so the caller's check on it stops the test before the -1
  // is used.
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string task = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    // A thread that ends during the scan leaves the name empty, and the prefix test then skips it.
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm.rfind("Job Worker", 0) != 0) continue;
    ++*workers;
    std::ifstream status(task + "/status");
    // The text matches both the voluntary and the nonvoluntary counter, so the total holds both.
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos) total += std::stoll(line.substr(line.find(':') + 1));
  }
  closedir(dir);
  return total;
}

TEST(JobManagerThreads, IdleWorkersSleepUntilWorkOrATokenComes) {
  JobManager jm;
  jm.Init(4);  // two workers
  jm.StartWorkers();
  g_ran = 0;
  g_dependentRan = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto waitFor = [&](auto done) {
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  // Both workers must have settled before the first count, or their startup switches would be
  // taken for idle wakeups.
  waitFor([&] { return jm.Worker(0)->state.load() == 2 && jm.Worker(1)->state.load() == 2; });
  int workers = 0;
  int64_t before = WorkerSwitches(&workers);
  ASSERT_EQ(workers, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int64_t idle = WorkerSwitches(&workers) - before;
  // The limit is for both workers together; polling once a millisecond would add about 200 for
  // each.
  EXPECT_LE(idle, 2) << "idle workers woke " << idle << " times in 200 ms";

  // A job still wakes a sleeping worker at once, and so does the release of the token a
  // queued job waits for.
  int32_t token = jm.CreateTaskToken();
  // Queued ahead of the Count job, so a worker must pass over a blocked job to reach one that can
  // run.
  jm.SubmitJob(Dependent, 0, nullptr, -1, &token, 1);
  jm.SubmitJob(Count, 0, nullptr, -1, nullptr, 0);
  waitFor([&] { return g_ran.load() == 1; });
  EXPECT_EQ(g_ran.load(), 1);
  EXPECT_FALSE(g_dependentRan.load());
  // Nothing else acquired this token, so one release ends it.
  jm.ReleaseTaskToken(token);
  waitFor([&] { return g_dependentRan.load(); });
  EXPECT_TRUE(g_dependentRan.load());
  jm.StopWorkers();
}

TEST(JobManager, AdjustWaitNeverNegative) {
  // A negative wait is clamped to 0, while a positive one passes through unchanged.
  EXPECT_EQ(JobManager_AdjustWait(-5), 0);
  EXPECT_EQ(JobManager_AdjustWait(1234), 1234);
}

}  // namespace
