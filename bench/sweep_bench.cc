// bench/sweep_bench.cc - one value sweep and one distribution step, fast path
// against the literal routines, and the whole loops per sweep and per step.
//
// Built twice: at the shipped grid (firm_bench) and at the large benchmark
// grid (firm_bench_large, FIRM_BENCH_LARGE defined), where the literal sweep
// runs once and the gather step, far too slow there, is left out.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_state.h"
#include "tests/reference/literal.h"

namespace firm::bench {
namespace {

constexpr int kSweepsIn = 5;  // the sweep timed is the sixth of the solve
constexpr int kStepsIn = 20;  // the step timed is the twenty-first

// One sweep through the solver's public entry point, per-solve tables included.
void BM_ValueSweepFast(benchmark::State& state) {
  auto s = MidSolveState(kSweepsIn);
  OneSweep(*s);
  for (auto _ : state) {
    SolveValueFunction(*s);
    benchmark::DoNotOptimize(s->W.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kStates);
}

// The same sweep written out: EV for every (a, n, k), exp and pow inside.
// It leaves WOld alone, so every call starts from the same state.
void BM_ValueSweepLiteral(benchmark::State& state) {
  auto s = MidSolveState(kSweepsIn);
  for (auto _ : state) {
    literal::ValueSweep(*s);
    benchmark::DoNotOptimize(s->W.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kStates);
  // Both benchmarks must do the same work: the fast sweep's arrays, bit for bit.
  auto f = MidSolveState(kSweepsIn);
  OneSweep(*f);
  SolveValueFunction(*f);
  if (!SameBits(f->W, s->W) || !SameBits(f->DecN, s->DecN) || !SameBits(f->DecX, s->DecX)) {
    state.SkipWithError("fast and literal sweeps differ");
  }
}

// A whole solve at wage 1 from zero values; ns_per_sweep is the solve's
// time divided by its sweeps.
void BM_ValueSolve(benchmark::State& state) {
  auto start = StartedState();
  auto s = std::make_unique<ModelState>();
  int sweeps = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    *s = *start;
    seconds += TimeRegion(state, [&] {
      sweeps = SolveValueFunction(*s).iterations;
      benchmark::DoNotOptimize(s->W.data());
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
void BM_DistributionStepFast(benchmark::State& state) {
  auto s = MidDistributionState(kStepsIn);
  OneStep(*s);
  for (auto _ : state) {
    s->Mu.fill(0.0);
    benchmark::ClobberMemory();
    TimeRegion(state, [&] {
      SolveDistribution(*s);
      benchmark::DoNotOptimize(s->Mu.data());
      benchmark::ClobberMemory();
    });
  }
}

// The whole distribution loop from an empty industry under a converged
// policy; ns_per_step is its time divided by its steps.
void BM_DistributionSolve(benchmark::State& state) {
  auto start = StartedState();
  SolveValueFunction(*start);
  auto s = std::make_unique<ModelState>();
  int steps = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    *s = *start;
    seconds += TimeRegion(state, [&] {
      steps = SolveDistribution(*s).iterations;
      benchmark::DoNotOptimize(s->Mu.data());
      benchmark::ClobberMemory();
    });
  }
  state.counters["steps"] = steps;
  if (state.iterations() > 0 && steps > 0) {
    state.counters["ns_per_step"] = 1e9 * seconds / (double(state.iterations()) * steps);
  }
}

#ifndef FIRM_BENCH_LARGE
// The same step gathered: every source compared for every target.
void BM_DistributionStepGather(benchmark::State& state) {
  auto s = MidDistributionState(kStepsIn);
  for (auto _ : state) {
    s->Mu.fill(0.0);
    benchmark::ClobberMemory();
    TimeRegion(state, [&] {
      literal::DistributionStep(*s);
      benchmark::DoNotOptimize(s->Mu.data());
      benchmark::ClobberMemory();
    });
  }
  auto f = MidDistributionState(kStepsIn);
  OneStep(*f);
  f->Mu.fill(0.0);
  SolveDistribution(*f);
  if (!SameBits(f->Mu, s->Mu)) state.SkipWithError("fast and gather steps differ");
}
#endif

}  // namespace

BENCHMARK(BM_ValueSweepFast)->Unit(benchmark::kMicrosecond);
#ifdef FIRM_BENCH_LARGE
// About 50 * 2500 * 2500 grouped sums of 50 terms: one run takes seconds.
BENCHMARK(BM_ValueSweepLiteral)->Unit(benchmark::kMillisecond)->Iterations(1);
#else
BENCHMARK(BM_ValueSweepLiteral)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_ValueSolve)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_DistributionStepFast)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_DistributionSolve)->Unit(benchmark::kMicrosecond)->UseManualTime();
#ifndef FIRM_BENCH_LARGE
BENCHMARK(BM_DistributionStepGather)->Unit(benchmark::kMillisecond)->UseManualTime();
#endif

}  // namespace firm::bench
