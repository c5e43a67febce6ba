// bench/simulate_bench.cc - firm-periods per second of simulated panels.
//
// The default fixed-wage model, solved once; 10^5 slots over 100 periods
// (10^7 rows, after 200 periods of burn-in) written as the CSV file firmdyn
// simulate writes, to a file in the temporary folder, on one worker and on
// every core; to /dev/null (and 1000 periods there, for the memory: the
// peak resident size does not grow with T); and the rows without their
// text, to separate the draws from the writing.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "studies/simulate.h"
#include "studies/solved_models.h"
#include "tasks/pool.h"

namespace firm::bench {
namespace {

studies::PanelSpec Spec(int64_t periods) {
  studies::PanelSpec spec;
  spec.firms = 100000;
  spec.periods = periods;
  spec.burn_in = 200;
  spec.seed = 1;
  return spec;
}

int Jobs(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0)) : tasks::AvailableCores();
}

void BM_SimulateCsv(benchmark::State& state) {
  ModelSpec model;
  model.SetMode("fixed");
  const studies::PanelSpec spec = Spec(state.range(1));
  const bool null = state.range(2) != 0;
  const std::string path = null ? "/dev/null"
                                : (std::filesystem::temp_directory_path() /
                                   ("simulate_bench." + std::to_string(::getpid()) + ".csv"))
                                      .string();
  for (auto _ : state) {
    benchmark::DoNotOptimize(studies::WritePanel(model, spec, Jobs(state), path, {}).rows);
  }
  if (!null) {
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
  }
  state.SetItemsProcessed(state.iterations() * spec.rows());
  state.counters["jobs"] = Jobs(state);
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["max_rss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_SimulateRows(benchmark::State& state) {
  ModelSpec model;
  model.SetMode("fixed");
  const studies::PanelSpec spec = Spec(state.range(1));
  const std::optional<std::vector<studies::SolvedModel>> solved =
      studies::SolveModels({model}, 1, {});
  const ModelState* s = &solved->front().s;
  std::atomic<int64_t> exits{0};
  for (auto _ : state) {
    studies::SimulatePanel(*s, spec, Jobs(state),
                           [&](int64_t, int64_t, std::span<const studies::PanelRow> rows) {
                             int64_t x = 0;
                             for (const auto& r : rows) x += r.exit;
                             exits.fetch_add(x, std::memory_order_relaxed);
                           });
  }
  benchmark::DoNotOptimize(exits.load());
  state.SetItemsProcessed(state.iterations() * spec.rows());
  state.counters["jobs"] = Jobs(state);
}

}  // namespace

// Arguments: workers (0: every core the process may use), periods, and 1 to
// write to /dev/null (the text without the file system).
BENCHMARK(BM_SimulateCsv)
    ->Args({1, 100, 0})
    ->Args({0, 100, 0})
    ->Args({0, 100, 1})
    ->Args({0, 1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SimulateRows)
    ->Args({1, 100})
    ->Args({0, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace firm::bench
