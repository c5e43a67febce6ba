// bench/run_bench.cc - the phases of a whole run without file I/O: both
// solves, the statistics report and the result files.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_state.h"
#include "io/result_files.h"
#include "io/text_sink.h"
#include "stats/report.h"
#include "stats/statistics.h"

namespace firm::bench {
namespace {

// fixed_wage without I/O: value solve at wage 1, then the distribution.
void BM_SolveFixedWage(benchmark::State& state) {
  auto start = StartedState();
  auto s = std::make_unique<ModelState>();
  int sweeps = 0, steps = 0;
  for (auto _ : state) {
    *s = *start;
    TimeRegion(state, [&] {
      s->wage = 1.0;
      sweeps = SolveValueFunction(*s).iterations;
      steps = SolveDistribution(*s).iterations;
      benchmark::DoNotOptimize(s->Mu.data());
      benchmark::ClobberMemory();
    });
  }
  state.counters["sweeps"] = sweeps;
  state.counters["steps"] = steps;
}

// wage_equilibrium without I/O: the free-entry wage, then the distribution.
void BM_SolveWageEquilibrium(benchmark::State& state) {
  auto start = StartedState();
  auto s = std::make_unique<ModelState>();
  NoWageLines observer;
  int wages = 0, steps = 0;
  for (auto _ : state) {
    *s = *start;
    TimeRegion(state, [&] {
      s->wage = 1.0;
      wages = SolveWage(*s, observer).iterations;
      steps = SolveDistribution(*s).iterations;
      benchmark::DoNotOptimize(s->Mu.data());
      benchmark::ClobberMemory();
    });
  }
  state.counters["wage_iterations"] = wages;
  state.counters["steps"] = steps;
}

// A solved fixed_wage state, ready for the report.
std::unique_ptr<ModelState> SolvedState() {
  auto s = StartedState();
  SolveValueFunction(*s);
  SolveDistribution(*s);
  return s;
}

// The statistics and their console and log lines, written to /dev/null.
void BM_ReportStatistics(benchmark::State& state) {
  auto s = SolvedState();
  auto st = std::make_unique<Statistics>();
  TextSink console("console"), log("log");
  console.Open("/dev/null");
  log.Open("/dev/null");
  for (auto _ : state) {
    ReportStatistics(*s, *st, Program::kFixedWage, console, log);
    console.Flush();
    log.Flush();
    benchmark::ClobberMemory();
  }
}

// The twelve result files, each "Output/<name>" a link to /dev/null in a
// scratch folder: formatting and write calls, no file system cost. Fresh
// sinks for every run are made outside the timed region.
void BM_WriteResultFiles(benchmark::State& state) {
  auto s = SolvedState();
  auto st = std::make_unique<Statistics>();
  {
    TextSink null("null");
    null.Open("/dev/null");
    ReportStatistics(*s, *st, Program::kFixedWage, null, null);
  }
  std::string dir = (std::filesystem::temp_directory_path() / "firm_bench_XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("cannot make a scratch folder");
    return;
  }
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::create_directory(dir + "/Output");
  for (int f = 0; f < kResultFileCount; ++f) {
    std::filesystem::create_symlink("/dev/null", dir + "/" + ResultFilePath(ResultFile(f)));
  }
  std::filesystem::current_path(dir);
  for (auto _ : state) {
    auto files = std::make_unique<ResultFiles>();
    TimeRegion(state, [&] {
      WriteResultFiles(*s, *st, *files);
      for (TextSink& sink : files->sinks) sink.Close();
    });
  }
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_SolveFixedWage)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SolveWageEquilibrium)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ReportStatistics)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteResultFiles)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace firm::bench
