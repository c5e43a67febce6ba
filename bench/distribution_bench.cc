// bench/distribution_bench.cc - the stationary distribution by each
// dist_method, from a converged policy, at na = 20, 160 and 400; and the
// sparse factorisation of the solve's system by UMFPACK and by Eigen's
// SparseLU on the same matrix (the measurement behind the choice of UMFPACK).
#include <benchmark/benchmark.h>
#include <suitesparse/umfpack.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#if FIRM_BENCH_EIGEN
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#endif

#include "bench/bench_state.h"

namespace firm::bench {
namespace {

Parameters Grid(int na, int nl, DistMethod method, double fire_cost = 0.0) {
  Parameters p = AtSize(na, nl);
  p.dist_method = method;
  p.fire_cost = fire_cost;
  return p;
}

// The whole distribution from an empty industry; steps and the summed
// change at the end (the residual, for solve) as counters.
void BM_Distribution(benchmark::State& state, const Parameters& p) {
  const FlushToZeroScope flush_to_zero;
  auto r = StartedRun(p);
  SolveValueFunction(r->s, r->ws);
  const int steps = TimeDistributions(state, *r).steps;
  state.counters["steps"] = steps;
  state.counters["change_total"] = r->s.DistChangeTotal;
  // The original order's products: na per surviving source and step.
  state.counters["iterate_products"] =
      static_cast<double>(steps) * r->ws.row_end[r->s.na - 1] * r->s.na;
}

// The machine's rate for the original order's inner loop, Mu(., k) += tra(a, .) m
// (a product and a sum per element, no FMA) on rows of 160 doubles in the
// first-level cache, in the widest lanes: products per second (items).
#if defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void MulAddRows(double* __restrict target, const double* __restrict row, const double* m, int rows,
                int na) {
  for (int r = 0; r < rows; ++r) {
    const double x = m[r];
    for (int b = 0; b < na; ++b) target[b] = (row[b] * x) + target[b];
  }
}

void BM_MulAddRate(benchmark::State& state) {
  const FlushToZeroScope flush_to_zero;
  constexpr int kNa = 160, kRows = 1000;
  std::vector<double> target(kNa, 0.0), row(kNa, 1e-3), m(kRows, 0.5);
  for (auto _ : state) {
    MulAddRows(target.data(), row.data(), m.data(), kRows, kNa);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows * kNa);
}
BENCHMARK(BM_MulAddRate)->Unit(benchmark::kMicrosecond);

// The solve's system, assembled by one solve under a converged policy.
struct System {
  std::unique_ptr<Run> run;
  int P = 0;
  explicit System(Parameters p) {
    p.dist_method = DistMethod::kSolve;
    run = StartedRun(p);
    SolveValueFunction(run->s, run->ws);
    SolveDistribution(run->s, run->ws);
    P = run->ws.dist.pairs;
  }
};

void BM_FactorUmfpack(benchmark::State& state, const Parameters& p) {
  const FlushToZeroScope flush_to_zero;
  System sys(p);
  DistributionScratch& d = sys.run->ws.dist;
  double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
  umfpack_di_defaults(control);
  for (auto _ : state) {
    void *symbolic = nullptr, *numeric = nullptr;
    umfpack_di_symbolic(sys.P, sys.P, d.col_start.data(), d.row.data(), d.value.data(), &symbolic,
                        control, info);
    umfpack_di_numeric(d.col_start.data(), d.row.data(), d.value.data(), symbolic, &numeric,
                       control, info);
    umfpack_di_solve(UMFPACK_A, d.col_start.data(), d.row.data(), d.value.data(), d.z.data(),
                     d.rhs.data(), numeric, control, info);
    umfpack_di_free_symbolic(&symbolic);
    umfpack_di_free_numeric(&numeric);
    benchmark::DoNotOptimize(d.z.data());
  }
  state.counters["pairs"] = sys.P;
  state.counters["nonzeros"] = static_cast<double>(d.row.size());
}

#if FIRM_BENCH_EIGEN
void BM_FactorEigen(benchmark::State& state, const Parameters& p) {
  const FlushToZeroScope flush_to_zero;
  System sys(p);
  DistributionScratch& d = sys.run->ws.dist;
  const Eigen::Map<const Eigen::SparseMatrix<double, Eigen::ColMajor, int32_t>> A(
      sys.P, sys.P, static_cast<int32_t>(d.row.size()), d.col_start.data(), d.row.data(),
      d.value.data());
  const Eigen::Map<const Eigen::VectorXd> rhs(d.rhs.data(), sys.P);
  Eigen::VectorXd z;
  for (auto _ : state) {
    Eigen::SparseLU<Eigen::SparseMatrix<double, Eigen::ColMajor, int32_t>> lu;
    lu.compute(A);
    z = lu.solve(rhs);
    benchmark::DoNotOptimize(z.data());
  }
  // Both factorisations give the same masses but for rounding.
  double worst = 0.0;
  for (int q = 0; q < sys.P; ++q) worst = std::max(worst, std::fabs(z[q] - d.z[q]));
  state.counters["max_diff_to_umfpack"] = worst;
}
#define EIGEN_CASE(NAME, PARAMS) \
  BENCHMARK_CAPTURE(BM_FactorEigen, NAME, PARAMS)->Unit(benchmark::kMillisecond)
#else
#define EIGEN_CASE(NAME, PARAMS) static_assert(true)
#endif

#define DIST_METHODS(NA, NL)                                                                  \
  BENCHMARK_CAPTURE(BM_Distribution, iterate_##NA##x##NL, Grid(NA, NL, DistMethod::kIterate)) \
      ->Unit(benchmark::kMillisecond)                                                         \
      ->UseManualTime();                                                                      \
  BENCHMARK_CAPTURE(BM_Distribution, grouped_##NA##x##NL, Grid(NA, NL, DistMethod::kGrouped)) \
      ->Unit(benchmark::kMillisecond)                                                         \
      ->UseManualTime();                                                                      \
  BENCHMARK_CAPTURE(BM_Distribution, solve_##NA##x##NL, Grid(NA, NL, DistMethod::kSolve))     \
      ->Unit(benchmark::kMillisecond)                                                         \
      ->UseManualTime();                                                                      \
  BENCHMARK_CAPTURE(BM_FactorUmfpack, NA##x##NL, Grid(NA, NL, DistMethod::kSolve))            \
      ->Unit(benchmark::kMillisecond);                                                        \
  EIGEN_CASE(NA##x##NL, Grid(NA, NL, DistMethod::kSolve))

DIST_METHODS(20, 250);
DIST_METHODS(160, 500);
DIST_METHODS(400, 500);

// With a cost of firing the choice depends on n, and the solve's system has
// a pair for every (a, k) that some n chooses.
BENCHMARK_CAPTURE(BM_Distribution, iterate_fire_cost_20x250,
                  Grid(20, 250, DistMethod::kIterate, 0.1))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Distribution, grouped_fire_cost_20x250,
                  Grid(20, 250, DistMethod::kGrouped, 0.1))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Distribution, solve_fire_cost_20x250, Grid(20, 250, DistMethod::kSolve, 0.1))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Distribution, iterate_fire_cost_160x500,
                  Grid(160, 500, DistMethod::kIterate, 0.1))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Distribution, grouped_fire_cost_160x500,
                  Grid(160, 500, DistMethod::kGrouped, 0.1))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Distribution, solve_fire_cost_160x500, Grid(160, 500, DistMethod::kSolve, 0.1))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_FactorUmfpack, fire_cost_160x500, Grid(160, 500, DistMethod::kSolve, 0.1))
    ->Unit(benchmark::kMillisecond);
EIGEN_CASE(fire_cost_160x500, Grid(160, 500, DistMethod::kSolve, 0.1));

// Persistent productivity (rho = 0.98): the iteration runs to its cap of
// 10000 steps, where the solve is exact.
Parameters Persistent(DistMethod method) {
  Parameters p = Grid(160, 500, method);
  p.rho = Widen(0.98f);
  return p;
}
BENCHMARK_CAPTURE(BM_Distribution, iterate_rho_0_98_160x500, Persistent(DistMethod::kIterate))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Distribution, grouped_rho_0_98_160x500, Persistent(DistMethod::kGrouped))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Distribution, solve_rho_0_98_160x500, Persistent(DistMethod::kSolve))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
}  // namespace firm::bench
