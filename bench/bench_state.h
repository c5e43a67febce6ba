// bench/bench_state.h - prepared runs and helpers shared by the benchmarks.
//
// Every benchmark starts from a run built once outside the timed region, for
// the shipped model or for a larger grid of the same model. Runs live on the
// heap: at the large grids their arrays take megabytes.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/float_mode.h"
#include "core/model_state.h"
#include "program/run.h"
#include "solver/distribution.h"
#include "solver/value_iteration.h"
#include "solver/wage_iteration.h"

namespace firm::bench {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The shipped model at another grid size.
inline Parameters AtSize(int na, int nl) {
  Parameters p;
  p.na = na;
  p.nl = nl;
  return p;
}

// The run right after start-up: grids and tra built, values and
// distribution cleared, at the wage p.wage. The programs run with
// flush-to-zero on, so every benchmark holds a FlushToZeroScope while it
// builds and times (it changes both the results and the speed once masses
// become tiny).
inline std::unique_ptr<Run> StartedRun(const Parameters& p) { return std::make_unique<Run>(p); }

// A run `sweeps` value sweeps into the solve: WOld = W = that iterate, so a
// sweep from here is a sweep in the middle of the solve.
inline std::unique_ptr<Run> MidSolveRun(const Parameters& p, int sweeps) {
  auto r = StartedRun(p);
  r->s.p.maxitV = sweeps;
  SolveValueFunction(r->s, r->ws);
  r->s.p.maxitV = p.maxitV;
  return r;
}

// Converged policy and `steps` distribution steps from an empty industry:
// MuOld = Mu = the distribution after those steps.
inline std::unique_ptr<Run> MidDistributionRun(const Parameters& p, int steps) {
  auto r = StartedRun(p);
  SolveValueFunction(r->s, r->ws);
  r->s.p.maxitMu = steps;
  SolveDistribution(r->s, r->ws);
  r->s.p.maxitMu = p.maxitMu;
  return r;
}

// Makes SolveValueFunction run exactly one sweep and treat it as the
// converging one, so WOld is left as it was: every call then starts from the
// same state and needs no reset.
inline void OneSweep(ModelState& s) {
  s.p.maxitV = 1;
  s.p.tolV = kInf;
}

// The same for SolveDistribution: one step, MuOld untouched. Mu must be
// cleared before each step, as the solver does between steps.
inline void OneStep(ModelState& s) {
  s.p.maxitMu = 1;
  s.p.tolMu = kInf;
}

class NoWageLines : public WageObserver {
 public:
  void BeforeWageIteration(int) override {}
  void AfterValueSolve(int, const LoopOutcome&) override {}
  void NotConverged(double, const ModelState&) override {}
  void Converged(const ModelState&) override {}
};

// Manual timing of one region, so that setup outside it stays out of the
// figure. Returns the seconds it took.
template <class F>
double TimeRegion(benchmark::State& state, F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const auto t1 = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(t1 - t0).count();
  state.SetIterationTime(seconds);
  return seconds;
}

// The whole distribution loop, timed from the same start (the run's
// converged policy and its empty industry) in every iteration: its steps
// and the seconds of all iterations.
struct DistributionTimes {
  int steps = 0;
  double seconds = 0.0;
};
inline DistributionTimes TimeDistributions(benchmark::State& state, Run& r) {
  const ModelState start = r.s;
  DistributionTimes t;
  for (auto _ : state) {
    r.s = start;
    t.seconds += TimeRegion(state, [&] {
      t.steps = SolveDistribution(r.s, r.ws).iterations;
      benchmark::DoNotOptimize(r.s.Mu.data());
      benchmark::ClobberMemory();
    });
  }
  return t;
}

template <class T>
bool SameBits(const std::vector<T>& x, const std::vector<T>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), sizeof(T) * x.size()) == 0;
}

}  // namespace firm::bench
