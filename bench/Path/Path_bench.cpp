// GetPosition on a 64-point smooth closed path beside GSL's accelerated linear interpolation
// of x, y and speed over the same lengths: 10,000 lookups a frame, in random order and as a
// sweep along the path (instances following it).
#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_interp.h>

#include <cmath>
#include <random>
#include <vector>

#include "Files/Path/Path_Class.h"

namespace {
constexpr int kCalls = 10000;

// Built on the first call and shared by both benchmarks. The fixed seed makes the wobble repeat,
// so every run of the same build measures the same curve.
CPath& SmoothPath() {
  static CPath* path = [] {
    auto* p = new CPath();
    p->SetKind(1);
    p->SetClosed(true);
    p->SetPrecision(4);
    std::mt19937 rng(64);
    std::uniform_real_distribution<float> wobble(-40, 40);
    for (int i = 0; i < 64; ++i) {
      // 64 equal steps round a full turn: i = 16 is a quarter turn, which puts the point near
      // (400, 500) before the wobble.
      const float a = static_cast<float>(i) / 64 * 6.2831853f;
      // The point speeds cycle through 50, 60 and so on up to 110, then start again at i = 7, so
      // speed has to be interpolated too.
      p->AddPoint(400 + 300 * std::cos(a) + wobble(rng), 300 + 200 * std::sin(a) + wobble(rng), 50 + i % 7 * 10);
    }
    return p;
  }();
  return *path;
}

// Fractions of the path's length. The sweep rises 0, 0.0001, 0.0002 up to 0.9999; the random set
// comes from a fixed seed, so both benchmarks look up the same places.
std::vector<float> Fractions(bool sweep) {
  std::vector<float> f(kCalls);
  std::mt19937 rng(10000);
  std::uniform_real_distribution<float> u(0, 1);
  for (int i = 0; i < kCalls; ++i) f[i] = sweep ? static_cast<float>(i) / kCalls : u(rng);
  return f;
}

void BM_PathGetPosition(benchmark::State& state) {
  const CPath& path = SmoothPath();
  // Filled before the timed loop, so the random generator costs the lookups nothing.
  const std::vector<float> fractions = Fractions(state.range(0) != 0);
  float sum = 0;
  for (auto _ : state) {
    for (float f : fractions) {
      float x, y, s;
      path.GetPosition(f, &x, &y, &s);
      // All three results go into the sum, which is then handed to DoNotOptimize, so no part of
      // the lookup can be dropped as unused.
      sum += x + y + s;
    }
    benchmark::DoNotOptimize(sum);
  }
  // The inverted rate is in seconds per call, and the console reporter adds the prefix: 10,000
  // calls in 0.5 ms show as 50n.
  state.counters["ns/call"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCalls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["points"] = path.GetInternalCount();
}

// The reference: the path's own internal points as three tables over length (spans of no
// length dropped, as GSL needs strictly rising abscissae).
void BM_GslInterpEval(benchmark::State& state) {
  const CPath& path = SmoothPath();
  std::vector<double> len, xs, ys, sp;
  for (int i = 0; i < path.GetInternalCount(); ++i) {
    const PathInternalPoint& p = path.GetInternal()[i];
    // Compared with the last point kept, so of several points at one length the first stays:
    // lengths 0, 5, 5, 9 become 0, 5, 9.
    if (!len.empty() && p.length <= len.back()) continue;
    len.push_back(p.length);
    xs.push_back(p.x);
    ys.push_back(p.y);
    sp.push_back(p.speed);
  }
  const size_t n = len.size();
  gsl_interp* ix = gsl_interp_alloc(gsl_interp_linear, n);
  gsl_interp* iy = gsl_interp_alloc(gsl_interp_linear, n);
  gsl_interp* is = gsl_interp_alloc(gsl_interp_linear, n);
  // GSL does not keep the arrays: they are passed again at each evaluation, so the vectors must
  // stay unchanged until the last one.
  gsl_interp_init(ix, len.data(), xs.data(), n);
  gsl_interp_init(iy, len.data(), ys.data(), n);
  gsl_interp_init(is, len.data(), sp.data(), n);
  // Each accelerator remembers the interval it last found and tries it before searching. The sweep
  // therefore mostly hits the remembered interval, while random order mostly has to search.
  gsl_interp_accel* ax = gsl_interp_accel_alloc();
  gsl_interp_accel* ay = gsl_interp_accel_alloc();
  gsl_interp_accel* as = gsl_interp_accel_alloc();
  const std::vector<float> fractions = Fractions(state.range(0) != 0);
  const double total = len.back();
  double sum = 0;
  for (auto _ : state) {
    for (float f : fractions) {
      // Turns the fraction into a length, as the tables are indexed by it: 0.25 of a 2,000-pixel
      // path is 500. It cannot pass the last abscissa, beyond which GSL raises a domain error.
      const double d = total * f;
      sum += gsl_interp_eval(ix, len.data(), xs.data(), d, ax) + gsl_interp_eval(iy, len.data(), ys.data(), d, ay) +
             gsl_interp_eval(is, len.data(), sp.data(), d, as);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns/call"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCalls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  gsl_interp_accel_free(ax);
  gsl_interp_accel_free(ay);
  gsl_interp_accel_free(as);
  gsl_interp_free(ix);
  gsl_interp_free(iy);
  gsl_interp_free(is);
}

// Argument 0 looks up in random order, 1 sweeps along the path.
BENCHMARK(BM_PathGetPosition)->Arg(0)->Arg(1)->ArgName("sweep")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GslInterpEval)->Arg(0)->Arg(1)->ArgName("sweep")->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
