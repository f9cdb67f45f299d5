// A collector step with 1,000,000 live objects and 10,000 new short-lived objects a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "Platform/MemoryManager.h"
#include "tests/Files/Code/ObjectTestSupport.h"

namespace {

// This thread's CPU time: a step's wall time on a loaded machine includes time the thread
// was not running.
double ThreadCpuMicros() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

// Page faults this thread took so far: a step that touches fresh memory (a grown stack or
// table) pays for each page on this machine.
long ThreadFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt + u.ru_majflt;
}

void BuildLiveSet() {
  static bool built = false;
  if (built) return;
  built = true;
  // The pools, as the runner has them: objects, member maps and entries are size-class
  // slots there, not C-heap blocks with a header each.
  MemoryManager::Init();
  objtest::Setup();
  // 1,000 holders of 1,000 structs each, all reachable from the global object.
  std::string names[1000];
  for (int i = 0; i < 1000; ++i) names[i] = "m" + std::to_string(i);
  for (int h = 0; h < 1000; ++h) {
    KvObjectBase* holder = JS_NewStruct();
    objtest::Global()->AddObject(("holder" + std::to_string(h)).c_str(), holder);
    for (int i = 0; i < 999; ++i) holder->AddObject(names[i].c_str(), JS_NewStruct());
  }
  // Let the live set age out of the young generation as a running game's would.
  for (int i = 0; i < 4; ++i) GC_Collect(3);
  GC_WaitForThread();
  GC_ProcessFreeLists();
}

// A row starts as a game's first frame would: no collection or compaction left under way by
// the row before it (with interleaved repetitions any row may come first), nothing waiting
// to be freed. Outside the timed steps.
void SettleCollector() {
  GC_SetScriptsMayRun(false);
  GC_Collect(3);
  GC_WaitForThread();
  GC_ProcessFreeLists();
}

// arrays: short-lived arrays made per frame as well; young collections never free them,
// so the depth policy turns to deep collections of the whole live set.
void Frame(int arrays = 0) {
  for (int i = 0; i < 10000; ++i) {
    KvObjectBase* s = JS_NewStruct();
    s->AddReal("v", i);
  }
  for (int i = 0; i < arrays; ++i) {
    RValue a;
    RValue_InitArray(&a, Array_CreateSized(4));
    RValue_FreeIfRef(&a);
  }
}

void RunSteps(benchmark::State& state, const char* name, bool threaded, bool scriptsRunning = false, int arrays = 0) {
  BuildLiveSet();
  SettleCollector();
  GC_SetThreaded(threaded);
  // While a game's main loop runs, dispose methods may be called by a collection.
  GC_SetScriptsMayRun(scriptsRunning);
  g_GCFramesPerSecond = [] { return 60.0; };
  if (threaded) GC_StartThread();
  double worst = 0, total = 0;
  int32_t worstDepth = 0, deepSteps = 0;
  int64_t steps = 0;
  std::vector<double> times, cpuTimes, frameCpu;
  std::vector<long> faults;
  std::vector<GCStepTrace> traces;  // every step's, for GC_BENCH_STEPS
  std::vector<int32_t> lives;
  GCStepTrace worstTrace{};
  for (auto _ : state) {
    auto frameStart = std::chrono::steady_clock::now();
    const double fc0 = ThreadCpuMicros();
    Frame(arrays);
    frameCpu.push_back(ThreadCpuMicros() - fc0);
    int32_t depth = GC_InProgress() ? -1 : GC_GetDepth();  // -1: resuming a collection
    long f0 = ThreadFaults();
    double c0 = ThreadCpuMicros();
    auto t0 = std::chrono::steady_clock::now();
    GC_Collect(-1);
    auto t1 = std::chrono::steady_clock::now();
    cpuTimes.push_back(ThreadCpuMicros() - c0);
    faults.push_back(ThreadFaults() - f0);
    double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    state.SetIterationTime(us / 1e6);
    if (us > worst) {
      worstDepth = depth;
      GC_GetStepTrace(&worstTrace);
    }
    worst = std::max(worst, us);
    if (depth > 0) ++deepSteps;
    total += us;
    ++steps;
    times.push_back(us);
    GCStepTrace t{};
    GC_GetStepTrace(&t);
    t.total = (int64_t)us;
    traces.push_back(t);
    lives.push_back(GC_LiveCount());
    // The rest of a 60 fps frame, so the collector thread is paced as in a game.
    std::this_thread::sleep_until(frameStart + std::chrono::microseconds(16667));
  }
  if (threaded) GC_StopThread();
  GC_SetScriptsMayRun(false);
  // GC_BENCH_STEPS=<file>: one line per step (appended), to see where a slow step went.
  if (const char* path = std::getenv("GC_BENCH_STEPS")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "# %s: step us, depth, completed, start, mark, handBack, dispose, sweep, finish, window, "
                      "entries, estimate, swept, sweptMain, live, cpu us, promoted, page faults, owed\n", name);
      for (size_t i = 0; i < traces.size(); ++i) {
        const GCStepTrace& t = traces[i];
        std::fprintf(f, "%zu %lld %d %d %lld %lld %lld %lld %lld %lld %d %d %d %d %d %d %.0f %d %ld %d\n", i, (long long)t.total,
                     t.depth, t.completed ? 1 : 0, (long long)t.start, (long long)t.mark, (long long)t.handBack,
                     (long long)t.dispose, (long long)t.sweep, (long long)t.finish, t.windowSlots, t.markEntries,
                     t.markEstimate, t.swept, t.sweptOnMainThread, lives[i], cpuTimes[i], t.promoted, faults[i], t.sweepOwed);
      }
      std::fclose(f);
    }
  }
  state.counters["live"] = GC_LiveCount();
  // The run's highest live count: how far garbage piles up while collections run.
  state.counters["live_peak"] = (double)*std::max_element(lives.begin(), lives.end());
  // Steps over the row's 0.5 ms aim, and of those the ones whose time went to marking.
  int overHalf = 0, markOverHalf = 0;
  for (size_t i = 0; i < traces.size(); ++i) {
    if (cpuTimes[i] <= 500) continue;
    ++overHalf;
    const GCStepTrace& t = traces[i];
    if (t.mark * 2 > t.start + t.mark + t.handBack + t.dispose + t.sweep + t.finish) ++markOverHalf;
  }
  // Steps whose sweep stopped at its limit and left part of its quota to the next steps.
  state.counters["steps_owing"] =
      (double)std::count_if(traces.begin(), traces.end(), [](const GCStepTrace& t) { return t.sweepOwed > 0; });
  state.counters["cpu_steps_over_500us"] = overHalf;
  state.counters["mark_steps_over_500us"] = markOverHalf;
  state.counters["step_mean_us"] = total / (double)steps;
  state.counters["step_max_us"] = worst;
  state.counters["step_max_depth"] = worstDepth;  // -1: a resumed collection
  state.counters["deep_collections"] = deepSteps;
  // Where the worst step went: one phase that grew with its work, or time lost to the
  // scheduler (the phases add up to far less than the step, or a constant phase grew).
  state.counters["worst_start_us"] = (double)worstTrace.start;
  state.counters["worst_mark_us"] = (double)worstTrace.mark;
  state.counters["worst_handback_us"] = (double)worstTrace.handBack;
  state.counters["worst_dispose_us"] = (double)worstTrace.dispose;
  state.counters["worst_sweep_us"] = (double)worstTrace.sweep;
  state.counters["worst_finish_us"] = (double)worstTrace.finish;
  state.counters["worst_swept"] = worstTrace.swept;
  state.counters["worst_window"] = worstTrace.windowSlots;
  state.counters["worst_mark_entries"] = worstTrace.markEntries;
  state.counters["worst_mark_estimate"] = worstTrace.markEstimate;
  state.counters["worst_swept_main"] = worstTrace.sweptOnMainThread;
  std::sort(times.begin(), times.end());
  state.counters["step_median_us"] = times[times.size() / 2];
  state.counters["step_p99_us"] = times[times.size() * 99 / 100];
  state.counters["steps_over_2ms"] = (double)std::count_if(times.begin(), times.end(), [](double t) { return t > 2000; });
  // The same in the thread's CPU time: a step over 2 ms here is the collector's own doing.
  std::sort(cpuTimes.begin(), cpuTimes.end());
  state.counters["cpu_median_us"] = cpuTimes[cpuTimes.size() / 2];
  state.counters["cpu_p99_us"] = cpuTimes[cpuTimes.size() * 99 / 100];
  state.counters["cpu_max_us"] = cpuTimes.back();
  state.counters["cpu_steps_over_2ms"] =
      (double)std::count_if(cpuTimes.begin(), cpuTimes.end(), [](double t) { return t > 2000; });
  // The frame's own work (the objects made): what a free leaves to the taker shows here.
  std::sort(frameCpu.begin(), frameCpu.end());
  state.counters["frame_cpu_median_us"] = frameCpu[frameCpu.size() / 2];
  state.counters["faults_max"] = (double)*std::max_element(faults.begin(), faults.end());
}

void BM_GCStep_MainThreadFree(benchmark::State& state) { RunSteps(state, "main thread free", false); }

// Frames that allocate nothing (a room of instances with empty Step events) once the last
// collection is over: the collector's share of such a frame.
void BM_GCStep_IdleFrame(benchmark::State& state) {
  BuildLiveSet();
  GC_SetThreaded(true);
  g_GCFramesPerSecond = [] { return 60.0; };
  GC_StartThread();
  for (int i = 0; i < 8; ++i) GC_Collect(3);  // nothing in progress, nothing pending
  std::vector<double> times;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    GC_Collect(-1);
    auto t1 = std::chrono::steady_clock::now();
    double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    state.SetIterationTime(us / 1e6);
    times.push_back(us);
  }
  GC_StopThread();
  std::sort(times.begin(), times.end());
  state.counters["step_median_us"] = times[times.size() / 2];
  state.counters["step_max_us"] = times.back();
  state.counters["live"] = GC_LiveCount();
}
void BM_GCStep_CollectorThread(benchmark::State& state) { RunSteps(state, "collector thread", true); }
void BM_GCStep_CollectorThreadScriptsRunning(benchmark::State& state) { RunSteps(state, "scripts running", true, true); }
void BM_GCStep_CollectorThreadWithArrays(benchmark::State& state) { RunSteps(state, "with arrays", true, false, 500); }

// A full collection of generations 0..2 over the live set (as the array trigger or the
// depth policy asks for): where its time goes, compaction and promotion included.
void BM_GCDeepCollection(benchmark::State& state) {
  BuildLiveSet();
  SettleCollector();
  GC_SetThreaded(false);
  GCStepTrace trace{};
  double worstFinish = 0, worstMark = 0, worstSweep = 0;
  for (auto _ : state) {
    Frame();
    auto t0 = std::chrono::steady_clock::now();
    GC_Collect(2);
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    GC_GetStepTrace(&trace);
    worstFinish = std::max(worstFinish, (double)trace.finish);
    worstMark = std::max(worstMark, (double)trace.mark);
    worstSweep = std::max(worstSweep, (double)trace.sweep);
  }
  state.counters["worst_finish_us"] = worstFinish;  // promotion, compaction, statistics
  state.counters["worst_mark_us"] = worstMark;
  state.counters["worst_sweep_us"] = worstSweep;
  state.counters["live"] = GC_LiveCount();
}

// The thread CPU clock on a shared virtual machine: fixed pieces of arithmetic (about 0.2 ms
// each, as long in all as the collector's 600 steps take) timed by it and by the wall clock.
// This machine reports no steal time, so a piece the host set aside is charged to the thread
// as CPU time: the outliers here are the share of the collector's CPU-time outliers that no
// budget can remove.
void BM_ThreadClockProbe(benchmark::State& state) {
  std::vector<double> cpu, wall;
  volatile double x = 1;
  for (auto _ : state) {
    double c0 = ThreadCpuMicros();
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 40000; ++k) x = x * 1.0000001 + 1e-9;
    auto t1 = std::chrono::steady_clock::now();
    cpu.push_back(ThreadCpuMicros() - c0);
    double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    wall.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  auto over = [](const std::vector<double>& v) {
    return (double)std::count_if(v.begin(), v.end(), [](double t) { return t > 2000; });
  };
  state.counters["cpu_over_2ms"] = over(cpu);
  state.counters["wall_over_2ms"] = over(wall);
  std::sort(cpu.begin(), cpu.end());
  state.counters["cpu_median_us"] = cpu[cpu.size() / 2];
  state.counters["cpu_max_us"] = cpu.back();
}

BENCHMARK(BM_ThreadClockProbe)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK(BM_GCStep_IdleFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_GCStep_MainThreadFree)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(600);
BENCHMARK(BM_GCStep_CollectorThread)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(600);
BENCHMARK(BM_GCStep_CollectorThreadScriptsRunning)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(600);
// These two leave the collector's statistics, ranges and array counts as a long game would:
// they run after the steady-state measures. The arrays run comes last, being the heavier.
BENCHMARK(BM_GCDeepCollection)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);
BENCHMARK(BM_GCStep_CollectorThreadWithArrays)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(600);

}  // namespace

BENCHMARK_MAIN();
