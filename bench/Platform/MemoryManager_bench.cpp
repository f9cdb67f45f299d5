// Pool allocation and free against the C heap, for small block sizes, 1 and 4 threads.
// Each iteration allocates a batch of blocks and frees them again, as engine code does
// with short-lived strings and values.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Platform/MemoryManager.h"

namespace {
constexpr int kBatch = 64;

void BM_PoolAllocFree(benchmark::State& state) {
  static bool init = (MemoryManager::Init(), true);
  (void)init;
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  void* blocks[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) blocks[i] = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < kBatch; ++i) MemoryManager::Free(blocks[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  void* blocks[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) blocks[i] = std::malloc(size);
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < kBatch; ++i) std::free(blocks[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
// One block at a time: the C heap's per-thread cache is at its best here. Both sides keep
// the pointer (DoNotOptimize) and the heap state (ClobberMemory) out of the optimiser's
// reach, so neither the pair nor the cache updates can be folded away.
void BM_PoolPair(benchmark::State& state) {
  static bool init = (MemoryManager::Init(), true);
  (void)init;
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    void* p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
    benchmark::DoNotOptimize(p);
    MemoryManager::Free(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MallocPair(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
}  // namespace

BENCHMARK(BM_PoolPair)->Arg(16)->Arg(64)->Arg(512)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocPair)->Arg(16)->Arg(64)->Arg(512)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolAllocFree)->Arg(16)->Arg(64)->Arg(512)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(64)->Arg(512)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_MAIN();
