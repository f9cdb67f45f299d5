// Small adapters native libraries are handed (through "RegisterCallbacks" and the runner
// interface table): plain C-shaped entry points over runtime operations.
#pragma once
#include <cstdint>

// Fires the asynchronous event `kind` with the map in async_load next frame.
void KvAsyncQueueMap(int32_t map, int32_t kind);
// A new map from `count` entries, each given as key (const char*), real (double), text
// (const char*, null: the real is the value).
int32_t KvDsMapCreateFrom(int count, ...);
