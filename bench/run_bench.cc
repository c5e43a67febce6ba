// bench/run_bench.cc - the phases of a whole run without file I/O: both
// solves, the statistics record alone and with the distribution arrays, the
// statistics report and the result files; and a whole quiet solve of a flow
// at the shipped and at a large grid.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_state.h"
#include "io/text_sink.h"
#include "program/flows.h"
#include "program/report.h"
#include "program/result_files.h"
#include "stats/statistics.h"

namespace firm::bench {
namespace {

// fixed_wage without I/O: value solve at wage 1, then the distribution.
void BM_SolveFixedWage(benchmark::State& state) {
  const FlushToZeroScope flush_to_zero;
  auto r = StartedRun(Parameters{});
  const ModelState start = r->s;
  int sweeps = 0, steps = 0;
  for (auto _ : state) {
    r->s = start;
    TimeRegion(state, [&] {
      r->s.wage = 1.0;
      sweeps = SolveValueFunction(r->s, r->ws).iterations;
      steps = SolveDistribution(r->s, r->ws).iterations;
      benchmark::DoNotOptimize(r->s.Mu.data());
      benchmark::ClobberMemory();
    });
  }
  state.counters["sweeps"] = sweeps;
  state.counters["steps"] = steps;
}

// wage_equilibrium without I/O: the free-entry wage, then the distribution.
void BM_SolveWageEquilibrium(benchmark::State& state) {
  const FlushToZeroScope flush_to_zero;
  auto r = StartedRun(Parameters{});
  const ModelState start = r->s;
  NoWageLines observer;
  int wages = 0, steps = 0;
  for (auto _ : state) {
    r->s = start;
    TimeRegion(state, [&] {
      r->s.wage = 1.0;
      wages = SolveWage(r->s, r->ws, observer).iterations;
      steps = SolveDistribution(r->s, r->ws).iterations;
      benchmark::DoNotOptimize(r->s.Mu.data());
      benchmark::ClobberMemory();
    });
  }
  state.counters["wage_iterations"] = wages;
  state.counters["steps"] = steps;
}

// The shipped model with a cost per worker separated.
Parameters WithFireCost(double fire_cost) {
  Parameters p;
  p.fire_cost = fire_cost;
  return p;
}

// A solved fixed_wage run with its statistics and distribution arrays,
// ready for the report and files.
std::unique_ptr<Run> SolvedRun(const Parameters& p = Parameters{}) {
  auto r = StartedRun(p);
  SolveValueFunction(r->s, r->ws);
  SolveDistribution(r->s, r->ws);
  ComputeStatistics(r->s, Mode::kFixed, r->st);
  ComputeDistributionArrays(r->s, r->st);
  return r;
}

// The record alone, as a sweep point or a calibration step computes it.
void BM_RecordStatistics(benchmark::State& state, const Parameters& p) {
  const FlushToZeroScope flush_to_zero;
  auto r = SolvedRun(p);
  for (auto _ : state) {
    ComputeStatistics(r->s, Mode::kFixed, r->st);
    benchmark::DoNotOptimize(r->st.output);
    benchmark::ClobberMemory();
  }
}

// The young firms' moments alone, part of the record: the entrants moved to
// age 4.
void BM_YoungMoments(benchmark::State& state, const Parameters& p) {
  const FlushToZeroScope flush_to_zero;
  auto r = SolvedRun(p);
  AgeCohort cohort;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Young(r->s, cohort, r->st.NFirm, r->st.Emp, r->st.JCSum).exit);
    benchmark::ClobberMemory();
  }
}

// The table of firms by age to 20 (firmdyn solve --ages): 21 steps of a
// cohort and a pass over Mu; compare with BM_RecordStatistics.
void BM_AgeProfile(benchmark::State& state, const Parameters& p) {
  const FlushToZeroScope flush_to_zero;
  auto r = SolvedRun(p);
  for (auto _ : state) benchmark::DoNotOptimize(AgeProfile(r->s, 20).data());
}

// The record and the distribution arrays, as a run that writes its files
// computes them.
void BM_StatisticsWithArrays(benchmark::State& state) {
  const FlushToZeroScope flush_to_zero;
  auto r = SolvedRun();
  for (auto _ : state) {
    ComputeStatistics(r->s, Mode::kFixed, r->st);
    ComputeDistributionArrays(r->s, r->st);
    benchmark::ClobberMemory();
  }
}

// The statistics and their console and log lines, written to /dev/null.
void BM_ReportStatistics(benchmark::State& state) {
  const FlushToZeroScope flush_to_zero;
  auto r = SolvedRun();
  TextSink console("console"), log("log");
  console.Open("/dev/null");
  log.Open("/dev/null");
  for (auto _ : state) {
    ComputeStatistics(r->s, Mode::kFixed, r->st);
    WriteReport(r->st, console, log);
    console.Flush();
    log.Flush();
    benchmark::ClobberMemory();
  }
}

// The twelve result files, each a link to /dev/null in a scratch folder:
// formatting and write calls, no file system cost. Fresh sinks for every
// run are made outside the timed region.
void BM_WriteResultFiles(benchmark::State& state) {
  const FlushToZeroScope flush_to_zero;
  auto r = SolvedRun();
  std::string dir = (std::filesystem::temp_directory_path() / "firm_bench_XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("cannot make a scratch folder");
    return;
  }
  for (int f = 0; f < kResultFileCount; ++f) {
    std::filesystem::create_symlink("/dev/null", dir + "/" + ResultFileName(ResultFile(f)));
  }
  for (auto _ : state) {
    auto files = std::make_unique<ResultFiles>(dir);
    TimeRegion(state, [&] {
      WriteResultFiles(r->s, r->st, *files);
      for (TextSink& sink : files->sinks) sink.Close();
    });
  }
  std::filesystem::remove_all(dir);
}

// A whole flow without destinations, as a sweep point or firmdyn.solve()
// runs it: the model built (grids, tra, cleared arrays, memory reused), the
// solve of `mode`, the distribution and the statistics.
void BM_QuietSolve(benchmark::State& state, Mode mode, const Parameters& p) {
  const FlushToZeroScope flush_to_zero;
  auto r = StartedRun(p);
  Flow flow{*r, nullptr, "firm_bench"};
  for (auto _ : state) {
    TimeRegion(state, [&] {
      r->Reset(p);
      SolveFlow(mode, flow);
      benchmark::DoNotOptimize(r->st.output);
      benchmark::ClobberMemory();
    });
  }
  state.counters["sweeps"] = static_cast<double>(r->counts.bellman_steps);
  state.counters["steps"] = r->counts.dist_steps;
  if (!r->counts.converged) state.SkipWithError("the solve did not converge");
}

}  // namespace

BENCHMARK(BM_SolveFixedWage)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SolveWageEquilibrium)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_RecordStatistics, default, Parameters{})->Unit(benchmark::kMicrosecond);
// Choices depend on current employment: more columns hold mass.
BENCHMARK_CAPTURE(BM_RecordStatistics, fire_cost, WithFireCost(0.1))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_YoungMoments, default, Parameters{})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_YoungMoments, fire_cost, WithFireCost(0.1))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AgeProfile, default, Parameters{})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AgeProfile, fire_cost, WithFireCost(0.1))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatisticsWithArrays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportStatistics)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteResultFiles)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_QuietSolve, fixed, Mode::kFixed, Parameters{})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_QuietSolve, wage, Mode::kWage, Parameters{})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_QuietSolve, fixed_na100_nl5000, Mode::kFixed, AtSize(100, 5000))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
// With a cost of firing current employment matters: every state is solved.
BENCHMARK_CAPTURE(BM_QuietSolve, fixed_fire_cost, Mode::kFixed, WithFireCost(0.1))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace firm::bench
