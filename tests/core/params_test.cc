// tests/core/params_test.cc - unit tests for core/params.h and core/model_state.cc
#include <gtest/gtest.h>

#include <cmath>

#include "core/grids.h"
#include "core/model_state.h"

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
      {"entmass", p.entmass, 0.125},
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
}

// The held grid constants are mean - 3 sd and 6 sd / 19 computed in double.
TEST(ParamsTest, GridConstantsFollowFromTheProcess) {
  const Parameters p;
  const double mean = p.abar / (1.0 - p.rho);
  const double sd = p.sigma / std::sqrt(1.0 - p.rho * p.rho);
  EXPECT_EQ(p.agrid_first, mean - 3.0 * sd);
  EXPECT_EQ(p.agrid_step, 6.0 * sd / 19.0);
}

TEST(ParamsTest, EntrantMassesSumToExactlyOne) {
  const Parameters p;
  double total = 0.0;
  for (int a = kFirstEntrant; a <= kLastEntrant; ++a) total += p.entmass;
  EXPECT_EQ(total, 1.0);
}

TEST(ModelStateTest, ClearRoutinesTouchOnlyTheirArrays) {
  ModelState s;
  const auto fill = [&](double x) {
    s.W.fill(x);
    s.WOld.fill(x);
    s.Mu.fill(x);
    s.MuOld.fill(x);
    s.DecN.fill(7);
    s.DecX.fill(1);
  };
  fill(-0.0);  // a negative sign bit must be cleared too
  ClearValues(s);
  for (int i = 0; i < kStates; ++i) {
    ASSERT_FALSE(std::signbit(s.W[i]) || s.W[i] != 0.0) << i;
    ASSERT_FALSE(std::signbit(s.WOld[i]) || s.WOld[i] != 0.0) << i;
    ASSERT_TRUE(std::signbit(s.Mu[i]) && std::signbit(s.MuOld[i])) << i;
  }
  fill(3.5);
  ClearDistribution(s);
  for (int i = 0; i < kStates; ++i) {
    ASSERT_FALSE(std::signbit(s.Mu[i]) || s.Mu[i] != 0.0) << i;
    ASSERT_FALSE(std::signbit(s.MuOld[i]) || s.MuOld[i] != 0.0) << i;
    ASSERT_EQ(s.W[i], 3.5);
    ASSERT_EQ(s.WOld[i], 3.5);
    ASSERT_EQ(s.DecN[i], 7);
    ASSERT_EQ(s.DecX[i], 1);
  }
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

}  // namespace
}  // namespace firm
