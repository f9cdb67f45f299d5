// Errors raised off the main thread are queued, not thrown.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"

namespace {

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
    try {
      Error_Raise("worker failed at %d", 9);
    } catch (...) {
      threw = true;
    }
  });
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

}  // namespace
