// String counts change on the collector thread as well as the main thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Files/Code/RefString.h"

TEST(ValueThreads, StringCountsSurviveAReleasingThread) {
  RValue s;
  RValue_InitString(&s, "shared");
  RefString* r = s.pRefString;
  constexpr int kN = 20000;
  std::vector<RValue> copies(kN);
  for (auto& c : copies) RValue_CopyTo(&c, &s);
  std::thread releaser([&] {
    for (int i = 0; i < kN / 2; ++i) RValue_Free(&copies[i]);
  });
  // Meanwhile the main thread both copies and releases.
  for (int i = kN / 2; i < kN; ++i) {
    RValue extra;
    RValue_CopyTo(&extra, &s);
    RValue_Free(&copies[i]);
    RValue_Free(&extra);
  }
  releaser.join();
  EXPECT_EQ(r->m_refCount, 1);
  RValue_Free(&s);
}

TEST(ValueThreads, LastReleaseOnEitherThreadFreesEachStringOnce) {
  // Each string has two holders, one per thread; whichever drops last frees it. A double
  // free or a leak here shows up under the sanitizers.
  constexpr int kN = 5000;
  std::vector<RValue> mine(kN), theirs(kN);
  for (int i = 0; i < kN; ++i) {
    RValue_InitString(&mine[i], "text held twice");
    RValue_CopyTo(&theirs[i], &mine[i]);
  }
  std::thread other([&] {
    for (int i = 0; i < kN; ++i) RValue_Free(&theirs[i]);
  });
  for (int i = 0; i < kN; ++i) RValue_Free(&mine[i]);
  other.join();
  for (int i = 0; i < kN; ++i) {
    EXPECT_EQ(mine[i].pRefString, nullptr);
    EXPECT_EQ(theirs[i].pRefString, nullptr);
  }
}
