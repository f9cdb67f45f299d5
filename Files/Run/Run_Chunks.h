// The one place that installs every chunk loader of the archive (options, language, objects,
// rooms, scripts, and each later area's), with their chunk conditions and image releases.
#pragma once

// Registers them all (again after Archive_ClearChunkLoaders); the runner, tests, benchmarks
// and the fuzzer call it.
void Run_RegisterChunkLoaders();
