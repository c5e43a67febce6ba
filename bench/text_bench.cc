// bench/text_bench.cc - formatting cost of the value lines of the result
// files and of the console's number field.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_state.h"
#include "io/text_format.h"

namespace firm::bench {
namespace {

// The values of W.txt and Mu.txt from a fixed_wage solve: values in the
// hundreds and masses down to the smallest the distribution holds, as the
// files see them.
const std::vector<double>& Values() {
  static const std::vector<double> values = [] {
    const FlushToZeroScope flush_to_zero;
    auto r = StartedRun(Parameters{});
    SolveValueFunction(r->s, r->ws);
    SolveDistribution(r->s, r->ws);
    std::vector<double> v(r->s.W.begin(), r->s.W.end());
    v.insert(v.end(), r->s.Mu.begin(), r->s.Mu.end());
    return v;
  }();
  return values;
}

template <class Append>
void FormatAll(benchmark::State& state, Append append) {
  const std::vector<double>& values = Values();
  std::string out;
  out.reserve(values.size() * 32);
  for (auto _ : state) {
    out.clear();
    for (double x : values) append(out, x);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * values.size());
  state.SetBytesProcessed(state.iterations() * out.size());
}

void BM_ValueLine(benchmark::State& state) {
  FormatAll(state, [](std::string& out, double x) { AppendValueLine(out, x); });
}

void BM_NumberField(benchmark::State& state) {
  FormatAll(state, [](std::string& out, double x) { AppendNumberField(out, x); });
}

}  // namespace

BENCHMARK(BM_ValueLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NumberField)->Unit(benchmark::kMicrosecond);

}  // namespace firm::bench
