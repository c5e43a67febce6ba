// tests/core/params_test.cc - unit tests for core/params.h and core/model_state.cc
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/grids.h"
#include "core/model_state.h"
#include "tests/support/lane_sets.h"
#include "tests/support/model_setup.h"

namespace firm {
namespace {

// Each constant must be the float value of its decimal, widened: the nearest
// double to the decimal differs in the last digits and so does every result.
TEST(ParamsTest, ConstantsHoldWidenedSinglePrecisionValues) {
  const Parameters p;
  struct Case {
    const char* name;
    double held;
    double expected;
  };
  const Case cases[] = {
      {"beta", p.beta, 0.800000011920929},
      {"alpha", p.alpha, 0.6399999856948853},
      {"cf", p.cf, 18.0},
      {"rho", p.rho, 0.9300000071525574},
      {"abar", p.abar, 0.07599999755620956},
      {"sigma", p.sigma, 0.2529999911785126},
      {"ell_max", p.ell_max, 5000.0},
      {"wage", p.wage, 1.0},
      {"tolV", p.tolV, 1e-6},  // the nearest double, not a widened float
      {"tolMu", p.tolMu, 1e-6},
      {"ce_entry", p.ce_entry, 8.455499649047852},
      {"tolWage", p.tolWage, 0.0001},
      {"wage_step", p.wage_step, 0.009999999776482582},
      {"sqrt2s", sqrt2s, 1.4142135381698608},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.held, c.expected);
  }
  EXPECT_NE(p.beta, 0.8);
  EXPECT_NE(p.alpha, 0.64);
  EXPECT_EQ(p.maxitV, 10000);
  EXPECT_EQ(p.maxitMu, 10000);
  EXPECT_EQ(p.maxitWage, 100);
  EXPECT_EQ(p.na, 20);
  EXPECT_EQ(p.nl, 250);
  EXPECT_EQ(p.wage_method, WageMethod::kFixedStep);
}

// The grid's first point and step, mean - 3 sd and 6 sd / (na - 1) in
// double, as the shipped model has always held them.
TEST(ParamsTest, ProductivitySpanAtTheDefaults) {
  const GridSpan g = ProductivitySpan(Parameters{});
  EXPECT_EQ(g.first, -0.9792573549279204);
  EXPECT_EQ(g.step, 0.21736544385984702);
}

// ent_first = 1 + (10 (na - 1) + 19) / 38, ent_last = 1 + (24 (na - 1) + 19) / 38
// in integers.
TEST(ParamsTest, EntrantBandTable) {
  const struct {
    int na, first, last;
  } cases[] = {{20, 6, 13}, {39, 11, 25}, {2, 1, 2}, {31, 9, 20}, {10000, 2632, 6316}};
  for (const auto& c : cases) {
    const EntrantRange band = EntrantBand(c.na);
    EXPECT_EQ(band.first, c.first) << "na = " << c.na;
    EXPECT_EQ(band.last, c.last) << "na = " << c.na;
  }
  for (int na = 2; na <= 10000; ++na) {
    const EntrantRange band = EntrantBand(na);
    ASSERT_TRUE(1 <= band.first && band.first <= band.last && band.last <= na) << "na = " << na;
  }
}

// The default band is z = (a - mean) / sd from -27/19 to 15/19 on every grid:
// its ends are the points of the built grid nearest those z (no ties occur
// at tauchen_m = 3, where the integer rule gives them), and so lie within
// half a step of them.
TEST(ParamsTest, EntrantBandInStandardisedProductivity) {
  const struct {
    GridMethod method;
    double m;
    int na;
  } cases[] = {{GridMethod::kTauchen, 3.0, 20},      {GridMethod::kTauchen, 3.0, 39},
               {GridMethod::kTauchen, 3.0, 160},     {GridMethod::kTauchen, 3.0, 1001},
               {GridMethod::kTauchen, 2.5, 160},     {GridMethod::kTauchen, 4.0, 160},
               {GridMethod::kTauchen, 4.0, 20},      {GridMethod::kTauchen, 0.5, 20},
               {GridMethod::kRouwenhorst, 3.0, 20},  {GridMethod::kRouwenhorst, 3.0, 40},
               {GridMethod::kRouwenhorst, 3.0, 160}, {GridMethod::kRouwenhorst, 3.0, 2}};
  for (const auto& c : cases) {
    Parameters p;
    p.grid_method = c.method;
    p.tauchen_m = c.m;
    p.na = c.na;
    ModelState s(p);
    BuildProductivityGrid(s);
    const double mean = p.abar / (1.0 - p.rho), sd = p.sigma / std::sqrt(1.0 - p.rho * p.rho);
    const auto z = [&](int a) { return (s.agrid[a - 1] - mean) / sd; };
    const auto nearest = [&](double target) {
      int best = 1;
      for (int a = 2; a <= c.na; ++a) {
        if (std::fabs(z(a) - target) < std::fabs(z(best) - target)) best = a;
      }
      return best;
    };
    const std::string where =
        std::string(c.method == GridMethod::kTauchen ? "tauchen m=" : "rouwenhorst ") +
        std::to_string(c.m) + " na=" + std::to_string(c.na);
    EXPECT_EQ(s.p.ent_first, nearest(-27.0 / 19.0)) << where;
    EXPECT_EQ(s.p.ent_last, nearest(15.0 / 19.0)) << where;
    EXPECT_EQ(s.entmass, 1.0 / (s.p.ent_last - s.p.ent_first + 1)) << where;
    if (c.method == GridMethod::kTauchen && c.m == 3.0) {
      EXPECT_EQ(s.p.ent_first, EntrantBand(c.na).first) << where;
      EXPECT_EQ(s.p.ent_last, EntrantBand(c.na).last) << where;
    }
  }
  // Given ends win over the rule.
  Parameters p;
  p.grid_method = GridMethod::kRouwenhorst;
  p.na = 160;
  p.ent_first = 55;
  EXPECT_EQ(Resolved(p).ent_first, 55);
  EXPECT_EQ(Resolved(p).ent_last, EntrantBand(p).last);
}

// Only a band left at 0 is filled in; the state's entrant mass follows the band.
TEST(ParamsTest, ResolvedBandAndEntrantMass) {
  Parameters p;
  p.na = 31;
  p.ent_last = 12;
  const Parameters r = Resolved(p);
  EXPECT_EQ(r.ent_first, 9);
  EXPECT_EQ(r.ent_last, 12);
  EXPECT_EQ(ModelState(p).entmass, 0.25);

  const ModelState s{Parameters{}};
  EXPECT_EQ(s.entmass, 0.125);
  double total = 0.0;
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) total += s.entmass;
  EXPECT_EQ(total, 1.0);
}

TEST(ParamsTest, ValidateRejectsBadCombinations) {
  const struct {
    const char* name;
    void (*change)(Parameters&);
    const char* reason;  // the start of the reason, "" when allowed
  } cases[] = {
      {"defaults", [](Parameters&) {}, ""},
      {"largest grid", [](Parameters& p) { p.na = 10000, p.nl = 5000; }, ""},
      {"too many states", [](Parameters& p) { p.na = 10000, p.nl = 5001; }, "nl: "},
      {"band beyond na", [](Parameters& p) { p.ent_last = 21; }, "ent_last: "},
      {"band reversed", [](Parameters& p) { p.ent_first = 14; }, "ent_first: "},
      {"parameter out of range", [](Parameters& p) { p.beta = 1.0; }, "beta: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parameters p = Resolved(Parameters{});
    c.change(p);
    const std::string why = Validate(p);
    if (*c.reason == '\0') {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    }
  }
}

TEST(ModelStateTest, ClearRoutinesTouchOnlyTheirArrays) {
  ModelState s{Parameters{}};
  const auto fill = [&](double x) {
    for (auto* v : {&s.W, &s.WOld, &s.Mu, &s.MuOld}) std::fill(v->begin(), v->end(), x);
    std::fill(s.DecN.begin(), s.DecN.end(), 7);
    std::fill(s.DecX.begin(), s.DecX.end(), 1);
  };
  fill(-0.0);  // a negative sign bit must be cleared too
  ClearValues(s);
  for (int i = 0; i < s.states(); ++i) {
    ASSERT_FALSE(std::signbit(s.W[i]) || s.W[i] != 0.0) << i;
    ASSERT_FALSE(std::signbit(s.WOld[i]) || s.WOld[i] != 0.0) << i;
    ASSERT_TRUE(std::signbit(s.Mu[i]) && std::signbit(s.MuOld[i])) << i;
  }
  fill(3.5);
  ClearDistribution(s);
  for (int i = 0; i < s.states(); ++i) {
    ASSERT_FALSE(std::signbit(s.Mu[i]) || s.Mu[i] != 0.0) << i;
    ASSERT_FALSE(std::signbit(s.MuOld[i]) || s.MuOld[i] != 0.0) << i;
    ASSERT_EQ(s.W[i], 3.5);
    ASSERT_EQ(s.WOld[i], 3.5);
    ASSERT_EQ(s.DecN[i], 7);
    ASSERT_EQ(s.DecX[i], 1);
  }
}

// A state reset for a smaller model starts its solve from zero: nothing of
// the larger one is left in what a solve reads before it writes.
TEST(ModelStateTest, ResetSizesAndZeroesTheStart) {
  Parameters big;
  big.na = 31;
  big.nl = 400;
  ModelState s(big);
  for (auto* v : {&s.agrid, &s.ellgrid, &s.tra, &s.W, &s.WOld, &s.Mu, &s.MuOld}) {
    std::fill(v->begin(), v->end(), 3.5);
  }
  std::fill(s.DecN.begin(), s.DecN.end(), 7);
  s.Err = 1.0;
  s.iter = 9;
  Parameters small;
  small.na = 7;
  small.nl = 13;
  small.wage = 0.5;
  s.Reset(small);
  EXPECT_EQ(s.na, 7);
  EXPECT_EQ(s.nl, 13);
  EXPECT_EQ(s.states(), 91);
  EXPECT_EQ(s.p.ent_first, 3);  // resolved: EntrantBand(7) is 3..5
  EXPECT_EQ(s.p.ent_last, 5);
  EXPECT_EQ(s.entmass, 1.0 / 3.0);
  EXPECT_EQ(s.wage, 0.5);
  EXPECT_EQ(s.iter, 0);
  EXPECT_EQ(s.Err, 0.0);
  EXPECT_EQ(s.agrid.size(), 7u);
  EXPECT_EQ(s.tra.size(), 49u);
  EXPECT_EQ(s.ellgrid.size(), 13u);
  for (const auto* v : {&s.WOld, &s.Mu, &s.MuOld}) {
    ASSERT_EQ(v->size(), 91u);
    for (double x : *v) ASSERT_EQ(x, 0.0);
  }
  EXPECT_EQ(s.W.size(), 91u);  // the solve's outputs: sized, written whole by the solve
  EXPECT_EQ(s.DecN.size(), 91u);
  EXPECT_EQ(s.DecX.size(), 91u);
  EXPECT_EQ(s.Idx(7, 13), 90);
  EXPECT_TRUE(s.IsEntrant(3) && s.IsEntrant(5) && !s.IsEntrant(2) && !s.IsEntrant(6));
}

TEST(ModelStateTest, MaxAbsDiffPropagatesNaN) {
  const double nan = std::nan("");
  const double x[4] = {1.0, 2.0, nan, 4.0};
  const double y[4] = {1.5, 2.0, 0.0, -4.0};
  EXPECT_TRUE(std::isnan(MaxAbsDiff(x, y, 4)));
  EXPECT_EQ(MaxAbsDiff(x, y, 2), 0.5);
  const double z[4] = {0.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(MaxAbsDiff(y, z, 4), 4.0);
}

// The vector lanes of each set give the scalar scan's bits at every length
// and position: the largest difference, or the first NaN difference with its
// payload; over columns, the first in their order.
class MaxAbsDiffTest : public testing::LaneSetTest {};

TEST_P(MaxAbsDiffTest, MatchesTheScalarScan) {
  const lanes::Isa isa = GetParam();
  const int32_t first = 1;
  const auto diff = [&](const double* x, const double* y, int count) {
    return MaxAbsDiffColumns(isa, x, y, &first, 1, count);
  };
  auto scalar = [](const double* x, const double* y, int count) {
    double err = 0.0;
    for (int i = 0; i < count && !std::isnan(err); ++i) {
      const double d = std::fabs(x[i] - y[i]);
      if (d > err || std::isnan(d)) err = d;
    }
    return err;
  };
  auto bits = [](double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  const double nan_a = -std::nan("1"), nan_b = std::nan("2");
  for (int count = 0; count <= 40; ++count) {  // two blocks of 8 lanes, one, a tail
    for (int at = 0; at < count; ++at) {
      std::vector<double> x(count), y(count);
      for (int i = 0; i < count; ++i) {
        x[i] = 0.25 * i;
        y[i] = -0.125 * (i % 3);
      }
      x[at] = 1e6;  // the largest
      ASSERT_EQ(bits(diff(x.data(), y.data(), count)), bits(scalar(x.data(), y.data(), count)));
      y[at] = nan_a;  // the first NaN
      if (count > at + 1) x[count - 1] = nan_b;
      const double got = diff(x.data(), y.data(), count);
      ASSERT_TRUE(std::isnan(got));
      ASSERT_EQ(bits(got), bits(scalar(x.data(), y.data(), count))) << count << ", " << at;
    }
  }
  // Differences whose sums pass the largest double: the largest all the same.
  const std::vector<double> big(40, 1.7e308), zero(40, 0.0);
  EXPECT_EQ(diff(big.data(), zero.data(), 40), 1.7e308);
  // Over columns, in the order given: the first NaN is column 3's.
  std::vector<double> x(15, 1.0), y(15, 0.0);
  x[2] = nan_b;   // column 1
  x[12] = nan_a;  // column 3
  x[7] = 9.0;     // column 2
  const int32_t columns[] = {3, 1, 2};
  EXPECT_EQ(bits(MaxAbsDiffColumns(isa, x.data(), y.data(), columns, 3, 5)),
            bits(std::fabs(nan_a)));
  EXPECT_EQ(MaxAbsDiffColumns(isa, x.data(), y.data(), columns + 2, 1, 5), 9.0);
}

FIRM_IN_EVERY_LANE_SET(MaxAbsDiffTest);

}  // namespace
}  // namespace firm
