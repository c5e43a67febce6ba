// bench/sweep_bench.cc - one value sweep and one distribution step, fast path
// against the literal routines, and the whole loops per sweep and per step.
//
// Each benchmark runs at the shipped grid (its plain name) and at a 50 x 2500
// grid of the same model (name/large), where the literal sweep runs once and
// the gather step, far too slow there, is left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "bench/bench_state.h"
#include "tests/reference/literal.h"

namespace firm::bench {
namespace {

constexpr int kSweepsIn = 5;  // the sweep timed is the sixth of the solve
constexpr int kStepsIn = 20;  // the step timed is the twenty-first

// One sweep through the solver's public entry point, per-solve tables included.
void BM_ValueSweepFast(benchmark::State& state, const Parameters& p) {
  const FlushToZeroScope flush_to_zero;
  auto r = MidSolveRun(p, kSweepsIn);
  OneSweep(r->s);
  for (auto _ : state) {
    SolveValueFunction(r->s, r->ws);
    benchmark::DoNotOptimize(r->s.W.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * r->s.states());
}

// A literal sweep from the state five sweeps into a solve. It leaves WOld
// alone, so every call starts from the same state; both benchmarks must do
// the fast sweep's work, so its arrays are checked bit for bit.
template <class LiteralSweep>
void TimeLiteralSweep(benchmark::State& state, const Parameters& p, LiteralSweep sweep) {
  const FlushToZeroScope flush_to_zero;
  auto r = MidSolveRun(p, kSweepsIn);
  for (auto _ : state) {
    sweep(r->s);
    benchmark::DoNotOptimize(r->s.W.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * r->s.states());
  auto f = MidSolveRun(p, kSweepsIn);
  OneSweep(f->s);
  SolveValueFunction(f->s, f->ws);
  if (!SameBits(f->s.W, r->s.W) || !SameBits(f->s.DecN, r->s.DecN) ||
      !SameBits(f->s.DecX, r->s.DecX)) {
    state.SkipWithError("fast and literal sweeps differ");
  }
}

// The sweep written out: EV for every (a, n, k), exp and pow inside.
void BM_ValueSweepLiteral(benchmark::State& state, const Parameters& p) {
  TimeLiteralSweep(state, p, [](ModelState& s) { literal::BellmanStep(s); });
}

// The sweep of the problem with costs of adjustment: EV, the exit value and
// the cost for every (a, n, k).
void BM_PolicySweepLiteral(benchmark::State& state, const Parameters& p) {
  TimeLiteralSweep(state, p, [](ModelState& s) { literal::PolicyStep(s); });
}

// A whole solve at wage 1 from zero values; ns_per_sweep is the solve's
// time divided by its sweeps.
void BM_ValueSolve(benchmark::State& state, const Parameters& p) {
  const FlushToZeroScope flush_to_zero;
  auto r = StartedRun(p);
  const ModelState start = r->s;
  int sweeps = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    r->s = start;  // the same sizes: copied without allocating
    seconds += TimeRegion(state, [&] {
      sweeps = SolveValueFunction(r->s, r->ws).iterations;
      benchmark::DoNotOptimize(r->s.W.data());
      benchmark::ClobberMemory();
    });
  }
  state.counters["sweeps"] = sweeps;
  if (state.iterations() > 0 && sweeps > 0) {
    state.counters["ns_per_sweep"] = 1e9 * seconds / (double(state.iterations()) * sweeps);
  }
}

// One distribution step from a converged policy; Mu is cleared outside the
// timed region, as the solver clears it between steps.
void BM_DistributionStepFast(benchmark::State& state, const Parameters& p) {
  const FlushToZeroScope flush_to_zero;
  auto r = MidDistributionRun(p, kStepsIn);
  OneStep(r->s);
  for (auto _ : state) {
    std::fill(r->s.Mu.begin(), r->s.Mu.end(), 0.0);
    benchmark::ClobberMemory();
    TimeRegion(state, [&] {
      SolveDistribution(r->s, r->ws);
      benchmark::DoNotOptimize(r->s.Mu.data());
      benchmark::ClobberMemory();
    });
  }
}

// The whole distribution loop from an empty industry under a converged
// policy; ns_per_step is its time divided by its steps.
void BM_DistributionSolve(benchmark::State& state, const Parameters& p) {
  const FlushToZeroScope flush_to_zero;
  auto r = StartedRun(p);
  SolveValueFunction(r->s, r->ws);
  const auto [steps, seconds] = TimeDistributions(state, *r);
  state.counters["steps"] = steps;
  if (state.iterations() > 0 && steps > 0) {
    state.counters["ns_per_step"] = 1e9 * seconds / (double(state.iterations()) * steps);
  }
}

// The same step gathered: every source compared for every target.
void BM_DistributionStepGather(benchmark::State& state, const Parameters& p) {
  const FlushToZeroScope flush_to_zero;
  auto r = MidDistributionRun(p, kStepsIn);
  for (auto _ : state) {
    std::fill(r->s.Mu.begin(), r->s.Mu.end(), 0.0);
    benchmark::ClobberMemory();
    TimeRegion(state, [&] {
      literal::DistributionStep(r->s);
      benchmark::DoNotOptimize(r->s.Mu.data());
      benchmark::ClobberMemory();
    });
  }
  auto f = MidDistributionRun(p, kStepsIn);
  OneStep(f->s);
  std::fill(f->s.Mu.begin(), f->s.Mu.end(), 0.0);
  SolveDistribution(f->s, f->ws);
  if (!SameBits(f->s.Mu, r->s.Mu)) state.SkipWithError("fast and gather steps differ");
}

using Bench = void (*)(benchmark::State&, const Parameters&);

benchmark::internal::Benchmark* Register(const std::string& name, Bench fn, const Parameters& p) {
  return benchmark::RegisterBenchmark(name.c_str(), fn, p);
}

[[maybe_unused]] const bool kRegistered = [] {
  using benchmark::kMicrosecond;
  using benchmark::kMillisecond;
  for (const auto& [suffix, p] :
       {std::pair{"", Parameters{}}, std::pair{"/large", AtSize(50, 2500)}}) {
    const std::string s = suffix;
    Register("BM_ValueSweepFast" + s, BM_ValueSweepFast, p)->Unit(kMicrosecond);
    auto* literal = Register("BM_ValueSweepLiteral" + s, BM_ValueSweepLiteral, p);
    literal->Unit(kMillisecond);
    // At the large grid about 50 * 2500 * 2500 grouped sums of 50 terms: one
    // run takes seconds.
    if (!s.empty()) literal->Iterations(1);
    Register("BM_ValueSolve" + s, BM_ValueSolve, p)->Unit(kMicrosecond)->UseManualTime();
    Register("BM_DistributionStepFast" + s, BM_DistributionStepFast, p)
        ->Unit(kMicrosecond)
        ->UseManualTime();
    Register("BM_DistributionSolve" + s, BM_DistributionSolve, p)
        ->Unit(kMicrosecond)
        ->UseManualTime();
    if (s.empty()) {
      Register("BM_DistributionStepGather", BM_DistributionStepGather, p)
          ->Unit(kMillisecond)
          ->UseManualTime();
    }
  }
  // With a cost of firing: every state is solved, the literal sweep is nl
  // times dearer than without.
  Parameters fire;
  fire.fire_cost = 0.1;
  Register("BM_ValueSweepFast/fire_cost", BM_ValueSweepFast, fire)->Unit(kMicrosecond);
  Register("BM_PolicySweepLiteral/fire_cost", BM_PolicySweepLiteral, fire)->Unit(kMillisecond);
  Register("BM_ValueSolve/fire_cost", BM_ValueSolve, fire)->Unit(kMicrosecond)->UseManualTime();
  return true;
}();

}  // namespace
}  // namespace firm::bench
