// Threads: start, stop, wait and the environment.
#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

// Runs a worker through start, stop request and wait at four priorities, then reads environment
// variables as UTF-8. The worker counts its turns through userData and leaves once StopRequested
// is true; its return value comes back as the thread's exitCode.
uint32_t RunUntilStopped(CThread* self) {
  auto* turns = static_cast<std::atomic<int>*>(self->userData);
  while (!self->StopRequested()) {
    turns->fetch_add(1);
    Timing_SleepPrecise(100, false);
  }
  return 7;
}

TEST(Thread, StartStopAndWait) {
  for (int priority : {0, 1, 2, 3}) {
    CThread t;
    // The worker holds a pointer to this counter, so the wait below must finish before the counter
    // leaves scope.
    std::atomic<int> turns{0};
    ASSERT_TRUE(Thread_Start(&t, RunUntilStopped, &turns, "Test Thread", priority)) << priority;
    EXPECT_TRUE(t.running.load());
    while (turns.load() < 3) Timing_SleepPrecise(100, false);
    t.RequestStop();
    EXPECT_EQ(Thread_WaitForExit(&t), 0);
    EXPECT_FALSE(t.running.load());
    EXPECT_EQ(t.exitCode, 7u);
    EXPECT_EQ(t.lastError, 0u);
    EXPECT_EQ(Thread_WaitForExit(&t), -1);  // nothing left to wait for
  }
  CThread idle;
  // Without an entry function nothing starts, so the wait reports -1, as it does for a thread
  // already waited for.
  EXPECT_FALSE(Thread_Start(&idle, nullptr, nullptr, "none", 1));
  EXPECT_EQ(Thread_WaitForExit(&idle), -1);
}

TEST(Thread, EnvironmentAsUtf8) {
  ASSERT_EQ(::setenv("KV_TEST_ENV_VALUE", "caf\xC3\xA9 \xE2\x82\xAC", 1), 0);
  char* v = Env_GetVariableUTF8("KV_TEST_ENV_VALUE");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "caf\xC3\xA9 \xE2\x82\xAC");
  // The returned string belongs to the caller and goes back through MemoryManager::Free.
  MemoryManager::Free(v);
  ::unsetenv("KV_TEST_ENV_UNSET");
  EXPECT_EQ(Env_GetVariableUTF8("KV_TEST_ENV_UNSET"), nullptr);
  ASSERT_EQ(::setenv("KV_TEST_ENV_EMPTY", "", 1), 0);
  char* e = Env_GetVariableUTF8("KV_TEST_ENV_EMPTY");
  ASSERT_NE(e, nullptr);  // set but empty is not unset
  EXPECT_STREQ(e, "");
  MemoryManager::Free(e);
  EXPECT_EQ(Env_GetVariableUTF8(nullptr), nullptr);
}

}  // namespace
