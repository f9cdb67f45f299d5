// The collector checks of GC_Model_test with the collector thread freeing in the background.
#include <gtest/gtest.h>

#include "../GCStoreModel.h"

namespace {

TEST(GCStorePathsThreaded, YoungArrayStoredIntoAnOlderObjectSurvivesEveryDepth) {
  gcmodel::CheckEveryStorePath(true);
}

TEST(GCDisposalThreaded, MemberOfADeadOlderHolderIsDisposedOnceAndBothAreFreed) {
  gcmodel::CheckDisposableWithOlderHolder(true);
}

TEST(GCDisposalThreaded, DeadHolderStillRememberedIsDisposedOnce) { gcmodel::CheckDisposedHolderStillRemembered(true); }

// The seeds are fixed, so a failing program can be run again, and the trace names the one that
// failed.
TEST(GCModelThreaded, SeededRandomProgramsMatchTheReachabilityModel) {
  for (uint32_t seed : {3u, 4242u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    gcmodel::ReachabilityModel(seed).Run(2000, true);
    // A fatal assertion leaves only the function it stands in, so without this check the next seed
    // would still run.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
