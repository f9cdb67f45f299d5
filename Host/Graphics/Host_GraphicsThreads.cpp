// Worker threads of the software device: a fixed pool that runs the pieces of a large draw
// (vertex shading and record building in fixed chunks, clears in slices) and its bands of
// rows, and the rule for when a draw is large enough to pay for them. Bands never share pixels, and each band draws every primitive that reaches its rows
// in submission order, so the image is the same with any number of threads.
// Depends on: the C++ standard library.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Host/Graphics/Host_GraphicsInternal.h"

namespace hostgfx {

struct TilePool::State {
  std::mutex m;
  std::condition_variable wake, done;
  const std::function<void(int)>* job = nullptr;
  int next = 0, count = 0, pending = 0;
  uint64_t generation = 0;
  bool quit = false;
  std::vector<std::thread> workers;
  std::mutex runLock;   // one draw at a time uses the pool
};

namespace {
std::atomic<bool> g_splitAlways{false};
}  // namespace

void TilePool::SetSplitAlways(bool on) { g_splitAlways.store(on); }

bool TilePool::PaysOff(size_t pieces, double work) const {
  if (Threads() <= 1 || pieces < 2) return false;
  return g_splitAlways.load(std::memory_order_relaxed) || work >= kSplitWork;
}

int TilePool::Bands(int32_t rows, double work) const {
  // Bands are whole pairs of rows (the general path shades 2 x 2 quads) and 32 rows or more.
  const int byRows = std::min(Threads(), rows / 32);
  if (byRows < 2) return 1;
  if (g_splitAlways.load(std::memory_order_relaxed)) return byRows;
  const double byWork = work / (kSplitWork / 2);
  return byWork >= 2.0 ? static_cast<int>(std::min<double>(byRows, byWork)) : 1;
}

TilePool& TilePool::Get() {
  static TilePool pool;
  return pool;
}

TilePool::TilePool() : st_(std::make_unique<State>()) {
  int n = static_cast<int>(std::thread::hardware_concurrency());
  n = n > 2 ? std::min(n - 1, 4) : 1;
  if (const char* e = std::getenv("KV_GFX_THREADS")) {
    int v = std::atoi(e);
    if (v >= 1 && v <= 64) n = v;
  }
  threads_ = n;
  for (int i = 1; i < n; ++i) st_->workers.emplace_back([this] { Worker(); });
}

TilePool::~TilePool() {
  {
    std::lock_guard<std::mutex> l(st_->m);
    st_->quit = true;
  }
  st_->wake.notify_all();
  for (auto& t : st_->workers) t.join();
}

void TilePool::Worker() {
  State& s = *st_;
  uint64_t seen = 0;
  std::unique_lock<std::mutex> l(s.m);
  for (;;) {
    s.wake.wait(l, [&] { return s.quit || (s.generation != seen && s.next < s.count); });
    if (s.quit) return;
    seen = s.generation;
    while (s.next < s.count) {
      int i = s.next++;
      const std::function<void(int)>* job = s.job;
      l.unlock();
      (*job)(i);
      l.lock();
      if (--s.pending == 0) s.done.notify_all();
    }
  }
}

void TilePool::Run(int n, const std::function<void(int)>& job) {
  if (n <= 1 || Threads() <= 1) {
    for (int i = 0; i < n; ++i) job(i);
    return;
  }
  State& s = *st_;
  std::lock_guard<std::mutex> runGuard(s.runLock);
  parallelRuns_.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock<std::mutex> l(s.m);
  s.job = &job;
  s.next = 0;
  s.count = n;
  s.pending = n;
  ++s.generation;
  s.wake.notify_all();
  while (s.next < s.count) {
    int i = s.next++;
    l.unlock();
    job(i);
    l.lock();
    --s.pending;
  }
  s.done.wait(l, [&] { return s.pending == 0; });
  s.job = nullptr;
}

}  // namespace hostgfx
