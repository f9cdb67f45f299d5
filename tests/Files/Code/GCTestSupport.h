// The collector's test fixture: the collector as a running game has it, for each test.
#pragma once
#include <gtest/gtest.h>

#include "ObjectTestSupport.h"

class GCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objtest::SetupCollector();
    savedBudget_ = GC_GetTargetFrameTime();
  }
  // The budget comes back also when an assertion ended the test where it was 0.
  void TearDown() override {
    GC_SetTargetFrameTime(savedBudget_);
    GC_SetScriptsMayRun(false);
  }
  int64_t savedBudget_ = 0;
};
