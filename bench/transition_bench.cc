// bench/transition_bench.cc - firmdyn transition at the default grid, on one core,
// and at a research grid on N workers.
//
// The targets: a path with positive entry throughout (fire_cost 0.1) costs
// one backward and one forward pass besides its two stationary solves, at
// most 1.2 times one compare of the same policy; a path whose wage moves
// (hire_cost 0.5) at na = 80, nl = 500 at least 1.5 times faster than with
// the path of stationary solves capped at one step (0.94 s). Both with the
// bracketing wage method, the stationary solves one after the other on one
// worker.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "studies/compare.h"
#include "studies/transition.h"

namespace firm::bench {
namespace {

ModelSpec Baseline(bool research = false) {
  ModelSpec spec;
  spec.Set("wage_method=bracket");
  if (research) {
    spec.Set("na=80");
    spec.Set("nl=500");
  }
  return spec;
}

void BM_Compare(benchmark::State& state, const char* policy) {
  const ModelSpec b = Baseline();
  const ModelSpec p = studies::PolicyModel(b, std::vector<std::string>{policy});
  for (auto _ : state) {
    auto t = studies::Compare(b, p, 1, {});
    benchmark::DoNotOptimize(t);
  }
}

void BM_Transition(benchmark::State& state, const char* policy, bool research = false) {
  const ModelSpec b = Baseline(research);
  const ModelSpec p = studies::PolicyModel(b, std::vector<std::string>{policy});
  studies::TransitionOptions o;
  o.workers = 1;
  int iterations = 0;
  for (auto _ : state) {
    auto r = studies::Transition(b, p, o, {});
    iterations = r->iterations;
    benchmark::DoNotOptimize(r);
  }
  state.counters["path_iterations"] = iterations;
}

// The transition of fire_cost = 0.1 at na = 160, nl = 500 on state.range(0)
// workers: the two solves at once, the spare workers helping, then the
// path's steps split among them all.
void BM_TransitionSplit(benchmark::State& state) {
  ModelSpec b = Baseline();
  b.Set("na=160");
  b.Set("nl=500");
  const ModelSpec p = studies::PolicyModel(b, std::vector<std::string>{"fire_cost=0.1"});
  studies::TransitionOptions o;
  o.workers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto r = studies::Transition(b, p, o, {});
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK_CAPTURE(BM_Compare, fire_cost, "fire_cost=0.1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transition, fire_cost, "fire_cost=0.1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compare, hire_cost, "hire_cost=0.5")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transition, hire_cost, "hire_cost=0.5")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransitionSplit)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4)->Arg(8)->Arg(15);
BENCHMARK_CAPTURE(BM_Transition, hire_cost_80x500, "hire_cost=0.5", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace firm::bench
