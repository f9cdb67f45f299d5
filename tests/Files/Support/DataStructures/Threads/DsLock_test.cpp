// "DsMutex" between the game thread, which takes it without a locked instruction, and
// worker threads, which make the game thread queue: increments of one map value, each
// under one hold, lose nothing; nested holds on both sides; the builtins and the pools
// in use on both sides at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "../DsTestSupport.h"
#include "Host/System/Host_Barrier.h"

using namespace dstest;
using objtest::Real;

namespace {

using DsLockThreads = DsTest;

// Adds one to the counter's value under one hold, nested `depth` times.
void Increment(CDS_Map* map, const RValue* key, int depth) {
  std::lock_guard<DsLock> outer(DsMutex());
  if (depth > 1) return Increment(map, key, depth - 1);
  SDsMapEntry* e = map->Find(key);
  ASSERT_NE(e, nullptr);
  RValue next = Real(e->value.val + 1);
  map->Set(key, &next, nullptr);
}

TEST_F(DsLockThreads, GameThreadAndWorkersExcludeEachOther) {
  ASSERT_TRUE(Host_IsMainThread());
  // Without the kernel's barrier every thread takes the mutex: the counts must hold then too.
  EXPECT_EQ(DsLock::OnOwnerThread(), Host_ProcessBarrierReady());
  const int map = int(Num("ds_map_create", {}));
  CDS_Map* counter = DsMap_Get(map);
  const RValue key = Real(0.5), zero = Real(0);
  counter->Set(&key, &zero, nullptr);

  constexpr int kWorkers = 4, kWorkerRounds = 1500, kGameRounds = 20000;
  std::atomic<int> started{0};
  std::atomic<int> workerOwners{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      if (DsLock::OnOwnerThread()) workerOwners.fetch_add(1);
      started.fetch_add(1);
      for (int i = 0; i < kWorkerRounds; ++i) {
        Increment(counter, &key, 1 + (i + w) % 3);
        // A pool change as the engine's threads make one: an event map made and dropped.
        const DsMapPair pair{"worker", double(w), nullptr};
        const int32_t made = DsMap_CreateFromPairs(1, &pair);
        std::lock_guard<DsLock> hold(DsMutex());
        DsMap_Destroy(made);
      }
    });
  while (started.load() < kWorkers) std::this_thread::yield();
  for (int i = 0; i < kGameRounds; ++i) {
    Increment(counter, &key, 1 + i % 2);
    // The builtin path beside it: a set and a find of other keys.
    Num("ds_map_set", {double(map), double(i % 64), double(i)});
    EXPECT_EQ(Num("ds_map_find_value", {double(map), double(i % 64)}), double(i));
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(workerOwners.load(), 0);

  std::lock_guard<DsLock> hold(DsMutex());
  EXPECT_EQ(counter->Find(&key)->value.val, double(kWorkers * kWorkerRounds + kGameRounds));
  EXPECT_EQ(counter->Size(), 65);
  int32_t highest = -1, count = 0;
  EXPECT_EQ(DsMap_CountInUse(&highest, &count), 1);  // every worker map is gone
}

}  // namespace
