// The job pool: workers, tokens, dependencies and errors from jobs.
#include "Platform/JobManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Files/Base/Error.h"

namespace {

std::vector<int> g_order;
void Record(void* arg) { g_order.push_back((int)(intptr_t)arg); }

struct ErrorCatch {
  ErrorCatch() { g_Error.suppressed = true; g_Error.occurred = false; }
  ~ErrorCatch() { g_Error.suppressed = false; g_Error.occurred = false; }
  bool Raised() { bool r = g_Error.occurred; g_Error.occurred = false; return r; }
};

TEST(JobManager, WorkerCountFollowsProcessors) {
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
  while (jm.RunOneJob(jm.Worker(1))) {}
  EXPECT_EQ(jm.Worker(1)->queued.load(), 0);
  jm.SubmitJob(Record, 0, (void*)(intptr_t)9, -1, nullptr, 0);
  EXPECT_EQ(jm.Worker(0)->queued.load(), 3);
  EXPECT_EQ(jm.Worker(1)->queued.load(), 1);
}

TEST(JobManager, RejectsMissingFunctionOrWorkers) {
  JobManager none;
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
  jm.SubmitJob(Record, 0, (void*)1, -1, &token, 1);
  jm.SubmitJob(Record, 0, (void*)2, -1, nullptr, 0);
  JobWorker* w = jm.Worker(0);
  EXPECT_TRUE(jm.RunOneJob(w));   // the job without dependencies runs first
  EXPECT_FALSE(jm.RunOneJob(w));  // the other is passed over
  jm.ReleaseTaskToken(token);
  EXPECT_FALSE(jm.RunOneJob(w));
  EXPECT_TRUE(jm.TokenExists(token));
  jm.ReleaseTaskToken(token);
  EXPECT_FALSE(jm.TokenExists(token));
  EXPECT_TRUE(jm.RunOneJob(w));
  EXPECT_EQ(g_order, (std::vector<int>{2, 1}));
}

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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g_ran.load() < 200 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(g_ran.load(), 200);
  jm.ReleaseTaskToken(token);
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

TEST(JobManager, AdjustWaitNeverNegative) {
  EXPECT_EQ(JobManager_AdjustWait(-5), 0);
  EXPECT_EQ(JobManager_AdjustWait(1234), 1234);
}

}  // namespace
