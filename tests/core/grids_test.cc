// tests/core/grids_test.cc - unit tests for core/grids.cc
#include "core/grids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/model_setup.h"

namespace firm {
namespace {

// A model's grids and tra, as a run builds them.
ModelState Built(const Parameters& p) {
  ModelState s(p);
  BuildGrids(s);
  BuildTransition(s);
  return s;
}

class GridsTest : public ::testing::Test {
 protected:
  double tra(int a, int b) const { return s.tra[s.Idx(a, b)]; }
  const ModelState s = Built(Parameters{});
  const int na = s.na, nl = s.nl;
};

// Bit-exact running sums: agrid(20) is one unit in the last digit above
// mean + 3 sd, which is what a closed form would give.
TEST_F(GridsTest, ProductivityGridIsTheRunningSum) {
  constexpr double kAgrid[20] = {
      -0.9792573549279204,  -0.7618919110680734, -0.5445264672082264, -0.3271610233483794,
      -0.10979557948853236, 0.10756986437131466, 0.3249353082311617,  0.5423007520910087,
      0.7596661959508557,   0.9770316398107027,  1.1943970836705498,  1.4117625275303967,
      1.6291279713902438,   1.846493415250091,   2.063858859109938,   2.281224302969785,
      2.4985897468296323,   2.7159551906894794,  2.9333206345493266,  3.1506860784091737};
  for (int a = 1; a <= na; ++a) EXPECT_EQ(s.agrid[a - 1], kAgrid[a - 1]) << "a = " << a;
  EXPECT_NE(s.agrid[na - 1], 3.150686078409173);
}

TEST_F(GridsTest, EmploymentGridStepsThroughLogAndExp) {
  EXPECT_EQ(s.ellgrid[0], 0.0);
  EXPECT_EQ(s.ellgrid[1], 1.0);
  const double lstep = (std::log(5000.0) - std::log(1.0)) / 248.0;
  EXPECT_EQ(lstep, 0.034343520933129992);
  EXPECT_EQ(s.ellgrid[2], 1.0349400692485358);
  double level = 1.0;
  for (int k = 3; k <= nl; ++k) {
    level = std::exp(std::log(level) + lstep);
    ASSERT_EQ(s.ellgrid[k - 1], level) << "k = " << k;
    ASSERT_GT(s.ellgrid[k - 1], s.ellgrid[k - 2]);
  }
  EXPECT_NEAR(s.ellgrid[nl - 1], 5000.0, 1e-9);  // 248 roundings from 5000
}

TEST_F(GridsTest, ErfcApproxAndNormalCdf) {
  EXPECT_EQ(ErfcApprox(1.0), 0.15729921682210152);
  EXPECT_EQ(ErfcApprox(-1.0), 2.0 - ErfcApprox(1.0));
  EXPECT_EQ(ErfcApprox(0.0), 1.0000000521540655);  // the polynomial is not exact at 0
  EXPECT_EQ(ErfcApprox(-0.0), ErfcApprox(0.0));
  EXPECT_EQ(NormalCdf(0.0), 0.50000002607703276);
  EXPECT_EQ(NormalCdf(0.7), 0.5 * ErfcApprox(0.7 / -1.4142135381698608));
  for (double x : {0.1, 0.5, 1.3, 2.7, 4.0}) {
    EXPECT_NEAR(NormalCdf(x) + NormalCdf(-x), 1.0, 1e-15) << x;
  }
}

// The polynomial as the header writes it, with its exponential at every x.
double ErfcFormula(double x) {
  const double c[10] = {0.0,         1.00002368f,  0.37409196f, 0.09678418f,  -0.18628806f,
                        0.27886807f, -1.13520398f, 1.48851587f, -0.82215223f, 0.17087277f};
  const double z = std::fabs(x), t = 1.0 / (0.5 * z + 1.0);
  double p = c[9] * t;
  for (int i = 8; i >= 1; --i) p = (p + c[i]) * t;
  const double ans = std::exp(((0.0 - z * z) - double{1.26551223f}) + p) * t;
  return x < 0.0 ? 2.0 - ans : ans;
}

// The far negative tail, which skips the exponential, gives the formula's bits.
TEST_F(GridsTest, ErfcApproxFarTailIsTheFormula) {
  std::vector<double> xs = {-6.5, std::nextafter(-6.5, -7.0), -1e300, -HUGE_VAL};
  for (double x = -4.0; x > -60.0; x -= 0.01) xs.push_back(x);
  for (double x : xs) {
    const double fast = ErfcApprox(x), formula = ErfcFormula(x);
    ASSERT_EQ(std::memcmp(&fast, &formula, sizeof fast), 0) << x;
  }
}

// Pinned entries; in the upper tail the distribution function rounds to 1.
TEST_F(GridsTest, TransitionMatrixEntries) {
  EXPECT_EQ(tra(1, 1), 0.44363478827249964);
  EXPECT_EQ(tra(10, 10), 0.33235462957322953);
  EXPECT_EQ(tra(20, 1), 2.685073069736409e-53);
  for (int b = 12; b <= na; ++b) EXPECT_EQ(tra(1, b), 0.0) << "a' = " << b;
  for (int i = 0; i < na * na; ++i) EXPECT_GE(s.tra[i], 0.0) << i;
}

// Rows sum to 1 only up to rounding: neighbouring column limits come from
// different expressions, and the rows are not renormalised.
TEST_F(GridsTest, RowsAreDistributionsUpToRounding) {
  for (int a = 1; a <= na; ++a) {
    double row = 0.0;
    for (int b = 1; b <= na; ++b) row += tra(a, b);
    EXPECT_NEAR(row, 1.0, 1e-12) << "a = " << a;
  }
  double row10 = 0.0;
  for (int b = 1; b <= na; ++b) row10 += tra(10, b);
  EXPECT_EQ(row10, 1.0000000000000007);
}

// Other sizes and spans: the grids run from the span's first point and from
// 0, 1 up to ell_max, and every row of tra is a distribution up to the
// approximation's jump at 0 (NormalCdf falls by 5.2e-8 from 0 to just
// above it): where the two expressions of one column limit fall on either
// side (0 and 2.2e-16 at 7 x 13, rho = -0.5), the row is off by that much.
TEST(GridsAtOtherSizesTest, EndsAndRows) {
  const struct {
    int na, nl;
    double ell_max, rho;
  } cases[] = {{31, 400, 5000.0, Widen(0.93f)},
               {2, 3, 10.0, Widen(0.93f)},
               {7, 13, 250.0, Widen(-0.5f)},
               {100, 5000, 1e5, Widen(0.5f)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.na << " x " << c.nl);
    Parameters p;
    p.na = c.na;
    p.nl = c.nl;
    p.ell_max = c.ell_max;
    p.rho = c.rho;
    const ModelState s = Built(p);
    const GridSpan g = ProductivitySpan(p);
    EXPECT_EQ(s.agrid[0], g.first);
    EXPECT_NEAR(s.agrid[c.na - 1], g.first + (c.na - 1) * g.step, 1e-12);
    EXPECT_NEAR(s.agrid[c.na - 1], -s.agrid[0] + 2 * p.abar / (1 - p.rho), 1e-12);
    EXPECT_EQ(s.ellgrid[0], 0.0);
    EXPECT_EQ(s.ellgrid[1], 1.0);
    EXPECT_NEAR(s.ellgrid[c.nl - 1], c.ell_max, 1e-9 * c.ell_max);
    for (int k = 2; k < c.nl; ++k) ASSERT_GT(s.ellgrid[k], s.ellgrid[k - 1]);
    for (int a = 1; a <= c.na; ++a) {
      double row = 0.0;
      for (int b = 1; b <= c.na; ++b) row += s.tra[s.Idx(a, b)];
      ASSERT_NEAR(row, 1.0, 1e-7) << "a = " << a;
      ASSERT_EQ(s.expagrid[a - 1], std::exp(s.agrid[a - 1]));
    }
    for (int k = 1; k <= c.nl; ++k) {
      ASSERT_EQ(s.ellpow[k - 1], std::pow(s.ellgrid[k - 1], p.alpha));
    }
  }
}

// Every entry of Tauchen's matrix is the difference of the distribution
// function at its interval's two limits, each limit evaluated from its own
// expression, at grids where neighbouring limits mostly coincide and
// sometimes do not.
TEST(GridsAtOtherSizesTest, TransitionEntriesFromTheirOwnLimits) {
  for (const int na : {2, 20, 37, 160}) {
    for (const double rho : {Widen(0.93f), Widen(-0.5f)}) {
      Parameters p;
      p.na = na;
      p.rho = rho;
      const ModelState s = Built(p);
      const auto ag = [&](int a) { return s.agrid[a - 1]; };
      const double h = (ag(na) - ag(na - 1)) * 0.5, sigma = p.sigma;
      for (int a = 1; a <= na; ++a) {
        const double m = ag(a) * p.rho + p.abar;
        for (int b = 1; b <= na; ++b) {
          const double upper =
              b == na ? 1.0 : NormalCdf((b == 1 ? (ag(1) + h) - m : ag(b) + (h - m)) / sigma);
          const double lower = b == 1 ? 0.0 : NormalCdf(((ag(b) - h) - m) / sigma);
          const double want = b == 1 ? upper : upper - lower;
          ASSERT_EQ(s.tra[s.Idx(a, b)], want) << na << ", " << rho << ": " << a << ", " << b;
        }
      }
    }
  }
}

// The stationary distribution of a transition matrix, by repeated steps.
std::vector<double> Stationary(const ModelState& s) {
  std::vector<double> pi(s.na, 1.0 / s.na), next(s.na);
  for (int it = 0; it < 100000; ++it) {
    std::fill(next.begin(), next.end(), 0.0);
    for (int a = 1; a <= s.na; ++a) {
      for (int b = 1; b <= s.na; ++b) next[b - 1] += pi[a - 1] * s.tra[s.Idx(a, b)];
    }
    pi.swap(next);
  }
  return pi;
}

// Rouwenhorst's chain has the process's variance sd^2 and first-order
// autocorrelation rho exactly, at any na (Tauchen's does not at rho = 0.93);
// rows are distributions up to rounding.
TEST(RouwenhorstTest, MatchesThePersistenceAndVarianceOfTheProcess) {
  for (const int na : {2, 5, 20, 41}) {
    SCOPED_TRACE(na);
    Parameters p;
    p.na = na;
    p.grid_method = GridMethod::kRouwenhorst;
    const ModelState s = Built(p);
    const double mean = p.abar / (1 - p.rho), sd = p.sigma / std::sqrt(1 - p.rho * p.rho);
    const std::vector<double> pi = Stationary(s);
    double m = 0, var = 0, cov = 0;
    for (int a = 1; a <= na; ++a) m += pi[a - 1] * s.agrid[a - 1];
    for (int a = 1; a <= na; ++a) {
      const double x = s.agrid[a - 1] - m;
      var += pi[a - 1] * x * x;
      double row = 0, next_mean = 0;
      for (int b = 1; b <= na; ++b) {
        row += s.tra[s.Idx(a, b)];
        next_mean += s.tra[s.Idx(a, b)] * (s.agrid[b - 1] - m);
      }
      EXPECT_NEAR(row, 1.0, 1e-14);
      cov += pi[a - 1] * x * next_mean;
    }
    EXPECT_NEAR(m, mean, 1e-12);
    EXPECT_NEAR(var, sd * sd, 1e-12);
    EXPECT_NEAR(cov / var, p.rho, 1e-12);
    EXPECT_NEAR(s.agrid[na - 1] - s.agrid[0], 2 * std::sqrt(na - 1.0) * sd, 1e-12);
  }
}

// At na = 3 the recursion's closed form, worked by hand from P2 with p = q:
// [[p^2, 2p(1-p), (1-p)^2], [p(1-p), p^2 + (1-p)^2, p(1-p)], [(1-p)^2, 2p(1-p), p^2]].
TEST(RouwenhorstTest, ThreePointsInClosedForm) {
  Parameters p;
  p.na = 3;
  p.grid_method = GridMethod::kRouwenhorst;
  const ModelState s = Built(p);
  const double q = (1.0 + p.rho) / 2.0, r = 1.0 - q;
  const double want[3][3] = {
      {q * q, 2 * q * r, r * r}, {q * r, q * q + r * r, q * r}, {r * r, 2 * q * r, q * q}};
  for (int a = 1; a <= 3; ++a) {
    for (int b = 1; b <= 3; ++b) EXPECT_NEAR(s.tra[s.Idx(a, b)], want[a - 1][b - 1], 1e-16);
  }
}

// Tauchen's span is tauchen_m standard deviations each side: 3 gives the
// built-in grid to the bit, 2 a narrower one.
TEST(TauchenSpanTest, FollowsTauchenM) {
  Parameters p;
  p.tauchen_m = 3.0;
  EXPECT_EQ(Built(p).agrid, Built(Parameters{}).agrid);
  EXPECT_EQ(Built(p).tra, Built(Parameters{}).tra);
  p.tauchen_m = 2.0;
  const double sd = p.sigma / std::sqrt(1 - p.rho * p.rho), mean = p.abar / (1 - p.rho);
  const ModelState narrow = Built(p);
  EXPECT_EQ(narrow.agrid[0], mean - 2.0 * sd);
  EXPECT_NEAR(narrow.agrid[p.na - 1], mean + 2.0 * sd, 1e-12);
}

// The header's recursion as it reads: P(n) at +0, the four blocks added in
// turn, the inner rows halved. The matrix must have its bits at every na.
TEST(RouwenhorstTest, HasTheBitsOfTheRecursionAsWritten) {
  for (const int na : {2, 3, 4, 17, 80}) {
    SCOPED_TRACE(na);
    Parameters p;
    p.na = na;
    p.grid_method = GridMethod::kRouwenhorst;
    const ModelState s = Built(p);
    const double pp = (1.0 + s.p.rho) / 2.0, q = pp;
    std::vector<double> prev = {pp, 1.0 - pp, 1.0 - q, q}, next;
    for (int n = 3; n <= na; ++n) {
      const int m = n - 1;
      next.assign(static_cast<size_t>(n) * n, 0.0);
      const auto add = [&](int di, int dj, double c) {
        for (int i = 0; i < m; ++i) {
          for (int j = 0; j < m; ++j) next[(i + di) * n + (j + dj)] += c * prev[i * m + j];
        }
      };
      add(0, 0, pp);
      add(0, 1, 1.0 - pp);
      add(1, 0, 1.0 - q);
      add(1, 1, q);
      for (int i = 1; i < n - 1; ++i) {
        for (int j = 0; j < n; ++j) next[i * n + j] *= 0.5;
      }
      prev.swap(next);
    }
    for (int a = 1; a <= na; ++a) {
      for (int b = 1; b <= na; ++b) {
        ASSERT_EQ(s.tra[s.Idx(a, b)], prev[(a - 1) * na + (b - 1)]) << a << "," << b;
      }
    }
  }
}

// The transition matrix stops on its flag, between rows or steps: a set
// flag leaves at once; a clear one gives the bits of a build without it.
TEST(TransitionTest, StopsOnItsFlag) {
  for (const GridMethod method : {GridMethod::kTauchen, GridMethod::kRouwenhorst}) {
    Parameters p;
    p.na = 60;
    p.grid_method = method;
    ModelState s;
    s.Reset(p);
    BuildGrids(s);
    std::atomic<bool> stop{true};
    EXPECT_FALSE(BuildTransition(s, &stop));
    stop = false;
    EXPECT_TRUE(BuildTransition(s, &stop));
    EXPECT_EQ(s.tra, Built(p).tra);
  }
}

}  // namespace
}  // namespace firm
