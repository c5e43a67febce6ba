// core/grids.cc - grids and transition matrix, in the fixed order of operations.
#include "core/grids.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace firm {

void BuildGrids(ModelState& s) {
  BuildProductivityGrid(s);
  BuildEmploymentGrid(s);
}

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

// Rouwenhorst's matrix by the recursion of the header, into tra (a fastest).
void RouwenhorstTransition(ModelState& s, std::vector<double>& next) {
  const int na = s.na;
  const double p = (1.0 + s.p.rho) / 2.0, q = p;
  // P(n) held row-major in the first n x n elements of `cur`.
  std::vector<double>& cur = s.tra;  // reused: the final matrix is written last
  std::vector<double> prev = {p, 1.0 - p, 1.0 - q, q};
  for (int n = 3; n <= na; ++n) {
    const int m = n - 1;
    next.assign(static_cast<size_t>(n) * n, 0.0);
    const auto add = [&](int di, int dj, double c) {
      for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) next[(i + di) * n + (j + dj)] += c * prev[i * m + j];
      }
    };
    add(0, 0, p);
    add(0, 1, 1.0 - p);
    add(1, 0, 1.0 - q);
    add(1, 1, q);
    for (int i = 1; i < n - 1; ++i) {
      for (int j = 0; j < n; ++j) next[i * n + j] *= 0.5;
    }
    prev.swap(next);
  }
  for (int a = 1; a <= na; ++a) {
    for (int b = 1; b <= na; ++b) cur[s.Idx(a, b)] = prev[(a - 1) * na + (b - 1)];
  }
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
  const double t = 1.0 / (0.5 * z + 1.0);
  double p = c[9] * t;
  for (int i = 8; i >= 1; --i) p = (p + c[i]) * t;
  const double arg = ((0.0 - z * z) - c0) + p;
  const double ans = std::exp(arg) * t;
  return x < 0.0 ? 2.0 - ans : ans;
}

double NormalCdf(double x) { return 0.5 * ErfcApprox(x / (-sqrt2s)); }

void BuildTransition(ModelState& s) {
  if (s.p.grid_method == GridMethod::kRouwenhorst) {
    std::vector<double> scratch;
    RouwenhorstTransition(s, scratch);
    return;
  }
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
}

}  // namespace firm
