// bench/research_bench.cc - a solve at a research grid (na = 160, nl = 500),
// whole and by phase, in fixed mode and in wage mode (bracket), without and
// with a cost of firing (fire_cost = 0.1).
//
// The phases are those of a quiet solve: the grids and tra, the value solve
// (the wage iteration in wage mode), the distribution and the statistics
// record. Each is timed alone from the state the phase before it leaves;
// BM_ResearchSolve times them together as a sweep point or firmdyn.solve()
// runs them, with the grids kept between calls as a run kept for the same
// parameters keeps them; BM_ResearchSplit the same solve on a worker of a
// pool of N whose spare workers help its steps (N = 1: the solve alone).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_state.h"
#include "core/grids.h"
#include "program/flows.h"
#include "stats/statistics.h"
#include "tasks/pool.h"

namespace firm::bench {
namespace {

struct Case {
  Mode mode;
  double fire_cost;
  DistMethod dist_method = DistMethod::kIterate;
};

Parameters ResearchGrid(const Case& c) {
  Parameters p = AtSize(160, 500);
  p.fire_cost = c.fire_cost;
  p.wage_method = WageMethod::kBracket;
  p.dist_method = c.dist_method;
  return p;
}

// The value phase of `mode` from the started run's cleared values.
int SolveValues(Mode mode, Run& r) {
  if (mode == Mode::kFixed) return SolveValueFunction(r.s, r.ws).iterations;
  NoWageLines observer;
  return SolveWage(r.s, r.ws, observer).iterations;
}

// The grids and tra, built anew (a sweep point with a new productivity process).
void BM_ResearchGrids(benchmark::State& state, Case c) {
  const FlushToZeroScope flush_to_zero;
  auto r = StartedRun(ResearchGrid(c));
  for (auto _ : state) {
    BuildProductivityGrid(r->s);
    BuildEmploymentGrid(r->s);
    BuildTransition(r->s);
    benchmark::DoNotOptimize(r->s.tra.data());
    benchmark::ClobberMemory();
  }
}

// The value solve (fixed mode) or the wage iteration from cleared values.
void BM_ResearchValues(benchmark::State& state, Case c) {
  const FlushToZeroScope flush_to_zero;
  auto r = StartedRun(ResearchGrid(c));
  const ModelState start = r->s;
  int count = 0;
  for (auto _ : state) {
    r->s = start;
    TimeRegion(state, [&] {
      count = SolveValues(c.mode, *r);
      benchmark::DoNotOptimize(r->s.W.data());
      benchmark::ClobberMemory();
    });
  }
  state.counters[c.mode == Mode::kFixed ? "sweeps" : "wage_iterations"] = count;
}

// The distribution under the converged policy, from an empty industry.
void BM_ResearchDistribution(benchmark::State& state, Case c) {
  const FlushToZeroScope flush_to_zero;
  auto r = StartedRun(ResearchGrid(c));
  SolveValues(c.mode, *r);
  const int steps = TimeDistributions(state, *r).steps;
  state.counters["steps"] = steps;
}

// The statistics record of the solved model.
void BM_ResearchStatistics(benchmark::State& state, Case c) {
  const FlushToZeroScope flush_to_zero;
  auto r = StartedRun(ResearchGrid(c));
  SolveValues(c.mode, *r);
  SolveDistribution(r->s, r->ws);
  for (auto _ : state) {
    ComputeStatistics(r->s, c.mode, r->st);
    benchmark::DoNotOptimize(r->st.output);
    benchmark::ClobberMemory();
  }
}

// The whole quiet solve: Reset (grids kept), the solve, the distribution and
// the statistics.
void BM_ResearchSolve(benchmark::State& state, Case c) {
  const FlushToZeroScope flush_to_zero;
  const Parameters p = ResearchGrid(c);
  auto r = StartedRun(p);
  Flow flow{*r, nullptr, "firm_bench"};
  for (auto _ : state) {
    TimeRegion(state, [&] {
      r->Reset(p);
      SolveFlow(c.mode, flow);
      benchmark::DoNotOptimize(r->st.output);
      benchmark::ClobberMemory();
    });
  }
  state.counters["sweeps"] = static_cast<double>(r->counts.bellman_steps);
  state.counters["steps"] = r->counts.dist_steps;
  if (!r->counts.converged) state.SkipWithError("the solve did not converge");
}

// The whole solve on a worker of a pool of state.range(0) workers, at the
// research grid or (state.range(1), state.range(2)).
void BM_ResearchSplit(benchmark::State& state, Case c) {
  Parameters p = ResearchGrid(c);
  if (state.range(1) > 0) {
    p.na = static_cast<int>(state.range(1));
    p.nl = static_cast<int>(state.range(2));
  }
  const int workers = static_cast<int>(state.range(0));
  tasks::RunTasks(
      1, workers,
      [&](tasks::Worker& worker, int64_t) {
        auto r = StartedRun(p);
        r->ws.split = &worker.Splitter();
        Flow flow{*r, nullptr, "firm_bench"};
        for (auto _ : state) {
          TimeRegion(state, [&] {
            r->Reset(p);
            SolveFlow(c.mode, flow);
            benchmark::DoNotOptimize(r->st.output);
            benchmark::ClobberMemory();
          });
        }
      },
      {}, true);
}

constexpr Case kFixed{Mode::kFixed, 0.0}, kFixedFire{Mode::kFixed, 0.1};
constexpr Case kWage{Mode::kWage, 0.0}, kWageFire{Mode::kWage, 0.1};

#define RESEARCH_CASES(bm, unit, ...)                                         \
  BENCHMARK_CAPTURE(bm, fixed, kFixed)->Unit(unit) __VA_ARGS__;               \
  BENCHMARK_CAPTURE(bm, fixed_fire_cost, kFixedFire)->Unit(unit) __VA_ARGS__; \
  BENCHMARK_CAPTURE(bm, wage, kWage)->Unit(unit) __VA_ARGS__;                 \
  BENCHMARK_CAPTURE(bm, wage_fire_cost, kWageFire)->Unit(unit) __VA_ARGS__

BENCHMARK_CAPTURE(BM_ResearchGrids, any, kFixed)->Unit(benchmark::kMillisecond);
RESEARCH_CASES(BM_ResearchValues, benchmark::kMillisecond, ->UseManualTime());
RESEARCH_CASES(BM_ResearchDistribution, benchmark::kMillisecond, ->UseManualTime());
RESEARCH_CASES(BM_ResearchStatistics, benchmark::kMicrosecond, );
RESEARCH_CASES(BM_ResearchSolve, benchmark::kMillisecond, ->UseManualTime());
// Without costs, the distribution's methods that do not keep the original order.
constexpr Case kFixedGrouped{Mode::kFixed, 0.0, DistMethod::kGrouped};
constexpr Case kFixedSolve{Mode::kFixed, 0.0, DistMethod::kSolve};
#define SPLIT_CASE(name, c)                    \
  BENCHMARK_CAPTURE(BM_ResearchSplit, name, c) \
      ->Unit(benchmark::kMillisecond)          \
      ->UseManualTime()                        \
      ->Args({1, 0, 0})                        \
      ->Args({2, 0, 0})                        \
      ->Args({4, 0, 0})                        \
      ->Args({8, 0, 0})                        \
      ->Args({15, 0, 0})
SPLIT_CASE(fixed, kFixed);
SPLIT_CASE(fixed_fire_cost, kFixedFire);
SPLIT_CASE(wage_fire_cost, kWageFire);
// Where splitting starts to pay: the solve with costs at smaller grids, on
// one worker and on every core (the grids' steps split from na^2 nl =
// kSplitWork).
BENCHMARK_CAPTURE(BM_ResearchSplit, crossover, kFixedFire)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->ArgsProduct({{1, 4, 15}, {20, 40, 64, 100, 160}, {250, 500}});
BENCHMARK_CAPTURE(BM_ResearchSolve, fixed_grouped, kFixedGrouped)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ResearchSolve, fixed_solve, kFixedSolve)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
}  // namespace firm::bench
