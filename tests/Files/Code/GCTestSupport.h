// The collector's test fixture: the collector as a running game has it, for each test.
#pragma once
#include <gtest/gtest.h>

#include "ObjectTestSupport.h"

class GCTest : public ::testing::Test {
 protected:
  void SetUp() override { objtest::SetupCollector(); }
  void TearDown() override { GC_SetScriptsMayRun(false); }
};
