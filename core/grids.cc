// core/grids.cc - grids and transition matrix, in the fixed order of operations.
#include "core/grids.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace firm {

void BuildProductivityGrid(ModelState& s) {
  const int na = s.na;
  const GridSpan g = ProductivitySpan(s.p);
  s.agrid[0] = g.first;
  for (int k = 1; k < na; ++k) s.agrid[k] = s.agrid[k - 1] + g.step;
  for (int a = 0; a < na; ++a) s.expagrid[a] = std::exp(s.agrid[a]);
}

void BuildEmploymentGrid(ModelState& s) {
  const int nl = s.nl;
  s.ellgrid[0] = 0.0;
  s.ellgrid[1] = 1.0;
  // Both logarithms are evaluated, as the step is defined from them.
  const double lstep = (std::log(s.p.ell_max) - std::log(1.0)) / (nl - 2);
  for (int k = 2; k < nl; ++k) {
    s.ellgrid[k] = std::exp(std::log(s.ellgrid[k - 1]) + lstep);
  }
  for (int k = 0; k < nl; ++k)
    s.ellpow[k] = std::pow(s.ellgrid[k], s.p.alpha);  // pow(0, alpha) = 0
}

GridSpan ProductivitySpan(const Parameters& p) {
  const double mean = p.abar / (1.0 - p.rho);
  const double sd = p.sigma / std::sqrt(1.0 - p.rho * p.rho);
  if (p.grid_method == GridMethod::kRouwenhorst) {
    const double w = std::sqrt(static_cast<double>(p.na - 1)) * sd;
    return {mean - w, (2.0 * w) / (p.na - 1)};
  }
  // At tauchen_m = 3: mean - 3.0 sd and 6.0 sd / (na - 1), the original grid's bits.
  return {mean - p.tauchen_m * sd, (2.0 * p.tauchen_m) * sd / (p.na - 1)};
}

namespace {

bool Stopped(const std::atomic<bool>* stop) {
  return stop && stop->load(std::memory_order_relaxed);
}

// Rouwenhorst's matrix by the recursion of the header, in place: P(n) is
// held row-major with stride na in the first n rows and columns of tra, the
// rest +0. Step n writes its rows from the last up, each from rows i and
// i - 1 of P(n - 1), which are still whole. A block's element that falls
// outside P(n - 1) is one of the zeros around it, and adding its product
// (+0) leaves every sum as the recursion's, which adds nothing there; a
// factor 1 on the outer rows likewise. So each element gets its four terms
// in the header's order, the same bits, with one matrix and no copies.
// False when stopped (tra is then unfinished).
bool RouwenhorstTransition(ModelState& s, const std::atomic<bool>* stop) {
  const size_t na = static_cast<size_t>(s.na);
  const double p = (1.0 + s.p.rho) / 2.0, q = p;
  const double p1 = 1.0 - p, q1 = 1.0 - q;
  std::vector<double>& t = s.tra;
  std::fill(t.begin(), t.end(), 0.0);
  t[0] = p;
  t[1] = p1;
  t[na] = q1;
  t[na + 1] = q;
  std::vector<double> row(na), zeros(na + 1, 0.0);
  for (size_t n = 3; n <= na; ++n) {
    if (Stopped(stop)) return false;
    for (size_t i = n; i-- > 0;) {
      const double* here = &t[i * na];                          // row i of P(n - 1), or +0
      const double* up = i > 0 ? &t[(i - 1) * na] : &zeros[0];  // row i - 1, or +0
      const double half = i > 0 && i < n - 1 ? 0.5 : 1.0;
      row[0] = (((0.0 + p * here[0]) + p1 * 0.0) + q1 * up[0]) + q * 0.0;
      for (size_t j = 1; j < n; ++j) {
        row[j] = (((0.0 + p * here[j]) + p1 * here[j - 1]) + q1 * up[j]) + q * up[j - 1];
      }
      double* out = &t[i * na];
      for (size_t j = 0; j < n; ++j) out[j] = row[j] * half;
    }
  }
  // tra(a, a') is at (a - 1) + na (a' - 1): the transpose of row-major P.
  for (size_t i = 0; i < na; ++i) {
    for (size_t j = i + 1; j < na; ++j) std::swap(t[i * na + j], t[j * na + i]);
  }
  return true;
}

}  // namespace

double ErfcApprox(double x) {
  // Coefficients are single-precision values widened to double.
  constexpr double c0 = Widen(1.26551223f);
  constexpr double c[10] = {0.0,
                            Widen(1.00002368f),
                            Widen(0.37409196f),
                            Widen(0.09678418f),
                            Widen(-0.18628806f),
                            Widen(0.27886807f),
                            Widen(-1.13520398f),
                            Widen(1.48851587f),
                            Widen(-0.82215223f),
                            Widen(0.17087277f)};
  const double z = std::fabs(x);
  // Far in the negative tail the result is 2 - ans with ans below e^-42
  // (z^2 > 42.25, t < 0.24, |p| < 5.6 t < 1.4), which rounds to 2: the
  // exponential is not needed.
  if (x < 0.0 && z > 6.5) return 2.0;
  const double t = 1.0 / (0.5 * z + 1.0);
  double p = c[9] * t;
  for (int i = 8; i >= 1; --i) p = (p + c[i]) * t;
  const double arg = ((0.0 - z * z) - c0) + p;
  const double ans = std::exp(arg) * t;
  return x < 0.0 ? 2.0 - ans : ans;
}

double NormalCdf(double x) { return 0.5 * ErfcApprox(x / (-sqrt2s)); }

bool BuildTransition(ModelState& s, const std::atomic<bool>* stop) {
  if (s.p.grid_method == GridMethod::kRouwenhorst) return RouwenhorstTransition(s, stop);
  const int na = s.na;
  const auto ag = [&](int a) { return s.agrid[a - 1]; };
  const double h = (ag(na) - ag(na - 1)) * 0.5;
  const double sigma = s.p.sigma;  // every division is a true division
  // The lower bound of interval b is most often, though not always, the
  // same double as the upper bound of interval b - 1 (about 9 in 10 at
  // na = 160): its distribution function is then taken from there.
  const auto same = [](double x, double y) {
    return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
  };
  for (int a = 1; a <= na; ++a) {
    if (Stopped(stop)) return false;
    const double m = ag(a) * s.p.rho + s.p.abar;
    double last_x = ((ag(1) + h) - m) / sigma, last_cdf = NormalCdf(last_x);
    s.tra[s.Idx(a, 1)] = last_cdf;
    const auto cdf = [&](double x) { return same(x, last_x) ? last_cdf : NormalCdf(x); };
    for (int b = 2; b < na; ++b) {
      const double upper_x = (ag(b) + (h - m)) / sigma;
      const double upper = NormalCdf(upper_x);
      const double lower = cdf(((ag(b) - h) - m) / sigma);
      s.tra[s.Idx(a, b)] = upper - lower;
      last_x = upper_x;
      last_cdf = upper;
    }
    s.tra[s.Idx(a, na)] = 1.0 - cdf(((ag(na) - h) - m) / sigma);
  }
  return true;
}

}  // namespace firm
