// The runner's start-up and idle cost, measured from outside: `runner -headless` on the game's
// archive, and the demo program on the demo's, each spawned alternately with a program that
// links the same libraries and does nothing, and the demo left idling with its CPU time read
// from /proc.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
// The runner, its archive and runner_empty beside this bench: a copy of the bench measures the
// build it was copied with, not the tree it was built in.
std::string RunnerDir() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return KV_RUNNER_DIR;
  std::string dir(path, static_cast<size_t>(n));
  const size_t slash = dir.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string(KV_RUNNER_DIR) : dir.substr(0, slash);
}
const std::string kDir = RunnerDir();

// The environment with DISPLAY and WAYLAND_DISPLAY removed and KV_HEADLESS=1: the runner
// then runs its frames with no window, as on a server.
std::vector<std::string> HeadlessEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0 ||
        std::strncmp(*e, "KV_HEADLESS=", 12) == 0)
      continue;
    env.emplace_back(*e);
  }
  env.emplace_back("KV_HEADLESS=1");
  return env;
}

// Starts a program with its output thrown away, or its standard output written to outPath;
// -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  static std::vector<std::string> envStrings = HeadlessEnvironment();
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// Wall time in milliseconds from the spawn to the exit; negative when it failed.
double TimeRun(const std::vector<std::string>& args) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = Spawn(args);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// program: the runner with the game's data.win beside it, or the demo in its folder.
void BM_StartupAgainstEmptyProgram(benchmark::State& state, const std::string& program) {
  const int rounds = static_cast<int>(state.range(0));
  const std::string dir = program == "runner" ? kDir : kDir + "/demo";
  const std::vector<std::string> runner = {dir + "/" + program, "-game", dir + "/data.win", "-headless"};
  const std::vector<std::string> empty = {kDir + "/runner_empty"};
  std::vector<double> runnerMs, emptyMs;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      // Alternate which goes first, so neither always finds the caches the other warmed.
      double a = r % 2 ? TimeRun(empty) : TimeRun(runner);
      double b = r % 2 ? TimeRun(runner) : TimeRun(empty);
      double runnerTime = r % 2 ? b : a, emptyTime = r % 2 ? a : b;
      if (runnerTime < 0 || emptyTime < 0) {
        state.SkipWithError("a program did not start or did not exit with 0");
        return;
      }
      runnerMs.push_back(runnerTime);
      emptyMs.push_back(emptyTime);
    }
  }
  double rMin = *std::min_element(runnerMs.begin(), runnerMs.end());
  double eMin = *std::min_element(emptyMs.begin(), emptyMs.end());
  state.counters["runner_min_ms"] = rMin;
  state.counters["runner_median_ms"] = Median(runnerMs);
  state.counters["empty_min_ms"] = eMin;
  state.counters["empty_median_ms"] = Median(emptyMs);
  state.counters["ratio_min"] = rMin / eMin;
  state.counters["ratio_median"] = Median(runnerMs) / Median(emptyMs);
}
BENCHMARK_CAPTURE(BM_StartupAgainstEmptyProgram, game, std::string("runner"))->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StartupAgainstEmptyProgram, demo, std::string("demo"))->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// User plus system clock ticks so far from a stat file of /proc (a process's or a thread's).
long CpuTicksOf(const std::string& statPath) {
  std::ifstream f(statPath);
  std::string line;
  std::getline(f, line);
  size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}
long CpuTicks(pid_t pid) { return CpuTicksOf("/proc/" + std::to_string(pid) + "/stat"); }
// The main thread's alone (its thread id is the process id): the frame loop and drawing,
// apart from the audio, streaming and collector threads.
long MainThreadCpuTicks(pid_t pid) {
  return CpuTicksOf("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
}

// Whether the file holds the given text; it is read whole, as the runner's output before its
// main loop is a few hundred bytes.
bool FileHolds(const std::string& path, const std::string& text) {
  std::ifstream f(path);
  std::stringstream all;
  all << f.rdbuf();
  return all.str().find(text) != std::string::npos;
}

// CPU ticks of the process and of its main thread, read at one moment.
struct Ticks {
  long process = -1, main = -1;
  std::chrono::steady_clock::time_point at;
};
Ticks TicksNow(pid_t pid) { return {CpuTicks(pid), MainThreadCpuTicks(pid), std::chrono::steady_clock::now()}; }

// The demo program on the demo archive with no window, left at its frame rate: the share of one core
// it uses over the given seconds of idling, from one second after it entered its main loop
// (the splash and the game's load are start-up, measured above). The older window, the same
// seconds from one second after the spawn, is kept beside it as "from_spawn" counters.
void BM_IdleRunnerCpu(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto window = std::chrono::seconds(seconds);
  char outPath[] = "/tmp/kv_idle_runner_XXXXXX";
  int outFd = mkstemp(outPath);
  if (outFd < 0) {
    state.SkipWithError("no temporary file for the runner's output");
    return;
  }
  close(outFd);
  double percent = 0, mainPercent = 0, spawnPercent = 0, spawnMainPercent = 0, enteredAfter = 0;
  const char* error = nullptr;
  for (auto _ : state) {
    auto spawned = std::chrono::steady_clock::now();
    pid_t pid = Spawn({kDir + "/demo/demo", "-game", kDir + "/demo/data.win"}, outPath);
    if (pid < 0) {
      error = "the runner did not start";
      break;
    }
    auto alive = [&] {
      int status = 0;
      return waitpid(pid, &status, WNOHANG) == 0;
    };
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Ticks spawnFrom = TicksNow(pid), spawnTo, from, to;
    // Polled every 20 ms: the window's start moves by at most that, against 10 s.
    while (alive() && !FileHolds(outPath, "Entering main loop.") &&
           std::chrono::steady_clock::now() - spawned < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    enteredAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - spawned).count();
    if (!alive() || !FileHolds(outPath, "Entering main loop.")) error = "the runner did not reach its main loop";
    if (!error) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      from = TicksNow(pid);
      // The older window ends first, as it starts first (its end may already have passed
      // when the runner was slow to load; the share is taken over the time actually spanned).
      std::this_thread::sleep_until(spawnFrom.at + window);
      spawnTo = TicksNow(pid);
      std::this_thread::sleep_until(from.at + window);
      to = TicksNow(pid);
      if (!alive()) error = "the runner ended before the measurement did";
    }
    int status = 0;
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    if (error) break;
    if (spawnFrom.process < 0 || spawnTo.process < 0 || from.process < 0 || to.process < 0) {
      error = "the runner's /proc entries could not be read";
      break;
    }
    auto share = [&](long ticks, const Ticks& a, const Ticks& b) {
      return 100.0 * static_cast<double>(ticks) / tick / std::chrono::duration<double>(b.at - a.at).count();
    };
    percent = share(to.process - from.process, from, to);
    mainPercent = share(to.main - from.main, from, to);
    spawnPercent = share(spawnTo.process - spawnFrom.process, spawnFrom, spawnTo);
    spawnMainPercent = share(spawnTo.main - spawnFrom.main, spawnFrom, spawnTo);
  }
  unlink(outPath);
  if (error) {
    state.SkipWithError(error);
    return;
  }
  state.counters["cpu_percent_of_one_core"] = percent;
  state.counters["main_thread_percent"] = mainPercent;
  state.counters["from_spawn_cpu_percent"] = spawnPercent;
  state.counters["from_spawn_main_percent"] = spawnMainPercent;
  state.counters["main_loop_after_s"] = enteredAfter;
}
BENCHMARK(BM_IdleRunnerCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
