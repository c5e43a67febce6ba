// tests/core/expected_value_test.cc - unit tests for core/expected_value.h
#include "core/expected_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/grids.h"
#include "tests/reference/literal.h"

namespace firm {
namespace {

class ExpectedValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildGrids(s);
    BuildTransition(s);
    ClearValues(s);
  }
  ModelState s;
};

TEST_F(ExpectedValueTest, ZeroValuesGivePositiveZero) {
  for (int a = 1; a <= na; ++a) {
    for (int k : {1, 2, 125, nl}) {
      const double ev = ExpectedValue(s, a, &s.WOld[Idx(1, k)]);
      EXPECT_EQ(ev, 0.0);
      EXPECT_FALSE(std::signbit(ev)) << a << ", " << k;
    }
  }
}

// The grouped sum is the written-out (S1 + S3) + (S2 + S4), and differs from a
// left-to-right sum for some inputs: a reordering would be caught here.
TEST_F(ExpectedValueTest, GroupedSumNotPlainSum) {
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<double> value(-50.0, 50.0);
  for (double& w : s.WOld) w = value(rng);
  int differs = 0;
  for (int a = 1; a <= na; ++a) {
    for (int k = 1; k <= nl; ++k) {
      const double ev = ExpectedValue(s, a, &s.WOld[Idx(1, k)]);
      ASSERT_EQ(ev, literal::ExpectedValue(s, a, k)) << a << ", " << k;
      double plain = 0.0;
      for (int b = 1; b <= na; ++b) plain += s.tra[Idx(a, b)] * s.WOld[Idx(b, k)];
      differs += plain != ev;
    }
  }
  EXPECT_GT(differs, 0);
}

// A constant column gives nearly, not exactly, that constant.
TEST_F(ExpectedValueTest, ConstantColumnIsNearTheConstant) {
  s.WOld.fill(10.0);
  bool any_inexact = false;
  for (int a = 1; a <= na; ++a) {
    const double ev = ExpectedValue(s, a, &s.WOld[Idx(1, 1)]);
    EXPECT_NEAR(ev, 10.0, 1e-12);
    any_inexact |= ev != 10.0;
  }
  EXPECT_TRUE(any_inexact);
}

}  // namespace
}  // namespace firm
