// Errors raised off the main thread are queued, not thrown.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"

namespace {

// Checks that an error raised on a worker thread waits in a queue until Error_FlushQueued handles
// it on the main thread. Error_SetMainThread marks the calling thread as the main one, so each
// test calls it before starting a worker. The tests share g_Error and the hooks with no fixture,
// so they reset these themselves.
int g_throwCalls = 0;

TEST(ErrorThreads, OffMainThreadIsQueuedNotThrown) {
  g_Error = ErrorState{};
  ErrorHooks hooks;
  hooks.throwAsScriptException = [](const char* m, const char*) {
    ++g_throwCalls;
    throw std::runtime_error(m);
  };
  Error_SetHooks(hooks);
  Error_SetMainThread();
  EXPECT_TRUE(Error_IsMainThread());

  bool threw = false;
  bool onMain = true;
  std::thread worker([&] {
    onMain = Error_IsMainThread();
    // An exception leaving a thread's function would end the process, so it is caught and noted
    // for the check below.
    try {
      Error_Raise("worker failed at %d", 9);
    } catch (...) {
      threw = true;
    }
  });
  // The join must come before the plain bools are read, as it orders the worker's writes before
  // these reads.
  worker.join();
  EXPECT_FALSE(onMain);
  EXPECT_FALSE(threw);
  EXPECT_EQ(g_throwCalls, 0);
  EXPECT_FALSE(g_Error.occurred);  // the main thread's state is untouched until the flush
  EXPECT_EQ(Error_QueuedCount(), 1);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Error_FlushQueued(), 1);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("ERROR!!! :: worker failed at 9\n"), std::string::npos);
  EXPECT_EQ(g_throwCalls, 0);  // handled without throwing into the frame loop
  EXPECT_TRUE(g_Error.fatalShown);
  EXPECT_EQ(Error_QueuedCount(), 0);
  EXPECT_EQ(Error_FlushQueued(), 0);
  Error_SetHooks(ErrorHooks{});
  g_Error = ErrorState{};
}

// Flushes that find the queue empty take nothing; every error queued meanwhile, before,
// between or during flushes, is flushed exactly once.
TEST(ErrorThreads, EveryQueuedErrorIsFlushedOnceWhileFlushesRun) {
  g_Error = ErrorState{};
  Error_SetHooks(ErrorHooks{});
  Error_SetMainThread();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Error_FlushQueued(), 0);
  std::thread([] { Error_Raise("first"); }).join();
  EXPECT_EQ(Error_FlushQueued(), 1);
  EXPECT_EQ(Error_FlushQueued(), 0);
  std::thread([] {
    Error_Raise("second");
    Error_Raise("third");
  }).join();
  EXPECT_EQ(Error_FlushQueued(), 2);

  constexpr int kRaised = 300;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < kRaised; ++i) Error_Raise("worker error %d", i);
    // Set after the last raise, so a main thread that sees it knows that nothing more will be
    // queued.
    done.store(true);
  });
  int flushed = 0;
  while (!done.load()) flushed += Error_FlushQueued();
  worker.join();
  // The loop can end with errors still queued, if they arrived after its last flush. This one
  // takes the rest, and the total must be exactly 300: fewer means a lost error, more a doubled
  // one.
  flushed += Error_FlushQueued();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(flushed, kRaised);
  EXPECT_EQ(Error_QueuedCount(), 0);
  EXPECT_NE(printed.find("worker error 0\n"), std::string::npos);
  EXPECT_NE(printed.find("worker error 299\n"), std::string::npos);
  g_Error = ErrorState{};
}

}  // namespace
