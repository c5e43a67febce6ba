// bench/bench_state.h - prepared model states and helpers shared by the benchmarks.
//
// Every benchmark starts from one of these states, built once outside the
// timed region. The states live on the heap: at the large benchmark grid a
// ModelState is several megabytes.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>

#include "core/grids.h"
#include "core/model_state.h"
#include "solver/distribution.h"
#include "solver/frame.h"
#include "solver/value_iteration.h"
#include "solver/wage_iteration.h"

namespace firm::bench {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The state right after start-up: grids and tra built, values and
// distribution cleared, wage 1. The programs run with flush-to-zero on, so
// the benchmarks do too (it changes both the results and the speed once
// masses become tiny).
inline std::unique_ptr<ModelState> StartedState() {
  SetFlushToZero();
  auto s = std::make_unique<ModelState>();
  BuildGrids(*s);
  BuildTransition(*s);
  ClearValues(*s);
  ClearDistribution(*s);
  s->wage = 1.0;
  return s;
}

// A state `sweeps` value sweeps into the solve at wage 1: WOld = W = that
// iterate, so a sweep from here is a sweep in the middle of the solve.
inline std::unique_ptr<ModelState> MidSolveState(int sweeps) {
  auto s = StartedState();
  s->p.maxitV = sweeps;
  SolveValueFunction(*s);
  s->p = Parameters{};
  return s;
}

// Converged policy at wage 1 and `steps` distribution steps from an empty
// industry: MuOld = Mu = the distribution after those steps.
inline std::unique_ptr<ModelState> MidDistributionState(int steps) {
  auto s = StartedState();
  SolveValueFunction(*s);
  s->p.maxitMu = steps;
  SolveDistribution(*s);
  s->p = Parameters{};
  return s;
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

template <class T, size_t N>
bool SameBits(const std::array<T, N>& x, const std::array<T, N>& y) {
  return std::memcmp(x.data(), y.data(), sizeof(T) * N) == 0;
}

}  // namespace firm::bench
