// The collector on the main thread against stores into older objects, disposal with a dead
// older holder, and seeded random programs checked against a reachability model.
#include <gtest/gtest.h>

#include "GCStoreModel.h"

namespace {

TEST(GCStorePaths, YoungArrayStoredIntoAnOlderObjectSurvivesEveryDepth) { gcmodel::CheckEveryStorePath(false); }

TEST(GCDisposal, MemberOfADeadOlderHolderIsDisposedOnceAndBothAreFreed) {
  gcmodel::CheckDisposableWithOlderHolder(false);
}

TEST(GCDisposal, DeadHolderStillRememberedIsDisposedOnce) { gcmodel::CheckDisposedHolderStillRemembered(false); }

TEST(GCModel, SeededRandomProgramsMatchTheReachabilityModel) {
  for (uint32_t seed : {1u, 7u, 2024u, 99991u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    gcmodel::ReachabilityModel(seed).Run(3000, false);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
