// bench/points_bench.cc - points per second of parameter sweeps.
//
// 1,000 models around the defaults (cf 15..21 x sigma 0.24..0.27), each
// solved quietly and turned into its CSV row: back to back on one Run (the
// floor a sweep can reach on one core), and through the sweep's worker pool
// with 1 worker and with every core. Parallel efficiency is the all-core
// rate over (cores x the one-worker rate). And firmdyn refine's five levels.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/float_mode.h"
#include "program/flows.h"
#include "program/record.h"
#include "studies/refine.h"
#include "tasks/pool.h"

namespace firm::bench {
namespace {

constexpr int kCf = 25, kSigma = 40;  // 1,000 points

Parameters Point(Mode mode, int64_t i) {
  Parameters p;
  p.cf = 15.0 + static_cast<double>(i / kSigma) * (21.0 - 15.0) / (kCf - 1);
  p.sigma = Widen(static_cast<float>(0.24 + static_cast<double>(i % kSigma) * 0.03 / (kSigma - 1)));
  if (mode == Mode::kWage) p.wage_method = WageMethod::kBracket;
  return Resolved(p);
}

void BM_BackToBack(benchmark::State& state, Mode mode) {
  const FlushToZeroScope flush_to_zero;
  std::unique_ptr<Run> run;
  std::vector<std::string> rows(kCf * kSigma);
  for (auto _ : state) {
    for (int64_t i = 0; i < kCf * kSigma; ++i) {
      SolveQuietly(mode, Point(mode, i), run);
      rows[static_cast<size_t>(i)] = std::to_string(i) + "," + RecordRow(RecordOf(*run));
    }
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kCf * kSigma);
}

void BM_Sweep(benchmark::State& state, Mode mode) {
  const int jobs = state.range(0) > 0 ? static_cast<int>(state.range(0)) : tasks::AvailableCores();
  std::vector<std::string> rows(kCf * kSigma);
  for (auto _ : state) {
    tasks::SolveAll(
        kCf * kSigma, jobs, mode, [&](int64_t i) { return Point(mode, i); },
        [&](int64_t i, const Run& run) {
          rows[static_cast<size_t>(i)] = std::to_string(i) + "," + RecordRow(RecordOf(run));
        });
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kCf * kSigma);
  state.counters["jobs"] = jobs;
}

// firmdyn refine at na = 20 ... 320 in fixed mode: five models on the workers.
void BM_Refine(benchmark::State& state) {
  ModelSpec model;
  model.mode = Mode::kFixed;
  const sweep::SweepPlan plan = studies::MakeRefinePlan(
      model, studies::LevelsFromText("na", "20,40,80,160,320"), nullptr, tasks::AvailableCores());
  for (auto _ : state) benchmark::DoNotOptimize(studies::Refine(plan, {}).lines.data());
}

}  // namespace

BENCHMARK(BM_Refine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BackToBack, fixed, Mode::kFixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BackToBack, wage, Mode::kWage)->Unit(benchmark::kMillisecond);
// Argument 0: every core the process may use.
BENCHMARK_CAPTURE(BM_Sweep, fixed, Mode::kFixed)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Sweep, wage, Mode::kWage)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace firm::bench
