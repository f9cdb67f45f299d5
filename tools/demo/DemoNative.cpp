// The demo's native library: a wave the sign's extension line follows, and an initialise
// export that notes the runner interface table it was handed. Built beside the demo archive.
#include <cmath>

#include "Files/Extension/KvRunnerInterface.h"

#define DEMO_EXPORT extern "C" __attribute__((visibility("default")))

DEMO_EXPORT void KvExtensionInitialise(const KvRunnerInterface* runner, size_t size) {
  if (runner && size >= sizeof(KvRunnerInterface)) runner->printDebug("Demo extension: %u-byte runner table\n",
                                                                      static_cast<unsigned>(size));
}

// amplitude * sin(step / 20): one swing every ~126 frames.
DEMO_EXPORT double demo_wave(double step, double amplitude) { return amplitude * std::sin(step / 20.0); }
