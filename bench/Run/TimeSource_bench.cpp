// call_later beside libuv's timers: 10,000 one-shots made and fired in one tick against
// uv_timer_start x10,000 at timeout 0 and one uv_run; and a tick with 10,000 sources pending.
#include <benchmark/benchmark.h>
#include <uv.h>

#include <vector>

#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Run/Run_TimeSource.h"
#include "tests/Files/Code/ObjectTestSupport.h"

namespace {
// Runs one-shot callbacks in batches of 10,000 through the engine's time sources and through
// libuv. Both firing benchmarks zero s_fired, let the callbacks count in it and compare it with
// iterations times kCount, so a lost or doubled callback gives an error, not a good time. The
// engine benchmarks share the method that Callback() builds on first use, before their timed
// loops.
constexpr int kCount = 10000;
int64_t s_fired = 0;

void Fired(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  ++s_fired;
  RValue_SetReal(&result, 0);
}

// A script callback as games pass it: one method object shared by every source.
RValue& Callback() {
  static RValue method = [] {
    objtest::Setup();
    Function_Add("bench_fired", Fired, -1);
    int index = -1;
    Function_Find("bench_fired", &index);
    RValue m;
    RValue_InitUnset(&m);
    Method_CreateFromFunctionId(&m, index);
    // The method is used again after the collections below, so it is made a root first.
    GC_AddRootObject(m.pObj);
    return m;
  }();
  return method;
}

void BM_CallLaterMadeAndFiredInOneTick(benchmark::State& state) {
  RValue& cb = Callback();
  s_fired = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) TimeSource_CallLater(1, kTSFrames, &cb, false);
    TimeSources_Tick(16666);
    state.PauseTiming();
    GC_Collect(1);  // the dropped proxies, as the frame's collection would
    state.ResumeTiming();
  }
  if (s_fired != static_cast<int64_t>(state.iterations()) * kCount || TimeSources_GetCount() != 0)
    state.SkipWithError("not every one-shot fired once");
  state.counters["ns/timer"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCount,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TickWithTenThousandPending(benchmark::State& state) {
  RValue& cb = Callback();
  // A delay of 1e9 seconds keeps the sources from coming due, so the loop times ticks that fire
  // nothing.
  for (int i = 0; i < kCount; ++i) TimeSource_CallLater(1e9, kTSSeconds, &cb, false);
  for (auto _ : state) TimeSources_Tick(16666);
  // The framework may call this function again; sources left behind would make 20,000 pending.
  TimeSources_DeleteAll();
  GC_Collect(4);
}

void UvFired(uv_timer_t*) { ++s_fired; }

void BM_LibuvTimersStartedAndRunOnce(benchmark::State& state) {
  uv_loop_t loop;
  uv_loop_init(&loop);
  std::vector<uv_timer_t> timers(kCount);
  for (uv_timer_t& t : timers) uv_timer_init(&loop, &t);
  s_fired = 0;
  for (auto _ : state) {
    // Timeout 0 is due at once, and repeat 0 leaves the timer stopped after firing, ready for the
    // next start.
    for (uv_timer_t& t : timers) uv_timer_start(&t, UvFired, 0, 0);
    uv_run(&loop, UV_RUN_NOWAIT);
  }
  if (s_fired != static_cast<int64_t>(state.iterations()) * kCount) state.SkipWithError("not every timer fired once");
  state.counters["ns/timer"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCount,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // uv_close only requests the close; the run below completes it, which must happen before the
  // loop closes and the vector frees the handles.
  for (uv_timer_t& t : timers) uv_close(reinterpret_cast<uv_handle_t*>(&t), nullptr);
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
}

BENCHMARK(BM_CallLaterMadeAndFiredInOneTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibuvTimersStartedAndRunOnce)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickWithTenThousandPending)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
