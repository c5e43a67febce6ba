// tests/core/expected_value_test.cc - unit tests for core/expected_value.h
#include "core/expected_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/expected_values.h"
#include "core/grids.h"
#include "tests/reference/literal.h"
#include "tests/support/lane_sets.h"
#include "tests/support/model_setup.h"

namespace firm {
namespace {

// Grids, tra and cleared values for p.
ModelState Built(const Parameters& p) {
  ModelState s(p);
  BuildGrids(s);
  BuildTransition(s);
  ClearValues(s);
  return s;
}

// EV(a, k) through the contiguous row of tra, as the solver calls it.
double EV(const ModelState& s, int a, int k) {
  std::vector<double> row(static_cast<size_t>(s.na));
  for (int b = 1; b <= s.na; ++b) row[b - 1] = s.tra[s.Idx(a, b)];
  return ExpectedValue(row.data(), &s.WOld[s.Idx(1, k)], s.na);
}

class ExpectedValueTest : public ::testing::Test {
 protected:
  ModelState s = Built(Parameters{});
  const int na = s.na, nl = s.nl;
};

TEST_F(ExpectedValueTest, ZeroValuesGivePositiveZero) {
  for (int a = 1; a <= na; ++a) {
    for (int k : {1, 2, 125, nl}) {
      const double ev = EV(s, a, k);
      EXPECT_EQ(ev, 0.0);
      EXPECT_FALSE(std::signbit(ev)) << a << ", " << k;
    }
  }
}

// The grouped sum is (S1 + S3) + (S2 + S4), written out at na = 20 and
// looped at other sizes, whatever na is modulo 4; it differs from a
// left-to-right sum for some inputs: a reordering would be caught here.
TEST(ExpectedValueSizesTest, GroupedSumNotPlainSum) {
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<double> value(-50.0, 50.0);
  for (const int na : {20, 31, 2, 3, 4, 5, 9, 38}) {
    Parameters p;
    p.na = na;
    p.nl = 40;
    ModelState s = Built(p);
    for (double& w : s.WOld) w = value(rng);
    int differs = 0;
    for (int a = 1; a <= na; ++a) {
      for (int k = 1; k <= s.nl; ++k) {
        const double ev = EV(s, a, k);
        ASSERT_EQ(ev, literal::ExpectedValue(s, a, k)) << "na = " << na << ": " << a << ", " << k;
        double plain = 0.0;
        for (int b = 1; b <= na; ++b) plain += s.tra[s.Idx(a, b)] * s.WOld[s.Idx(b, k)];
        differs += plain != ev;
      }
    }
    if (na >= 20) {
      EXPECT_GT(differs, 0) << "na = " << na;
    }
  }
}

// The blocks of the kernel of each set give the scalar sum's bits at every
// row and choice: full blocks of 16, the narrower kernels and single rows of
// a last block, choices beyond a multiple of a kernel's width; values of both
// signs with signed zeros among them.
class ExpectedValueBlockTest : public testing::LaneSetTest {};

TEST_P(ExpectedValueBlockTest, GivesTheScalarBits) {
  const lanes::Isa isa = GetParam();
  std::mt19937_64 rng(20261226);
  std::uniform_real_distribution<double> value(-50.0, 50.0);
  for (const int na : {2, 3, 16, 20, 31, 45}) {  // na >= 2: the grid needs two points
    Parameters p;
    p.na = na;
    p.nl = 29;  // 2 x 12 + 4 + 1 choices: every width of every kernel
    ModelState s = Built(p);
    for (double& w : s.WOld) w = value(rng);
    for (int i = 0; i < s.states(); i += 7) s.WOld[i] = i % 2 ? -0.0 : 0.0;
    std::vector<double> out(static_cast<size_t>(kEvBlockRows * s.nl));
    for (int a0 = 1; a0 <= na; a0 += kEvBlockRows) {
      const int rows = std::min(kEvBlockRows, na - a0 + 1);
      ExpectedValueBlock(isa, s.tra.data(), s.WOld.data(), na, s.nl, a0, rows, out.data());
      for (int i = 0; i < rows; ++i) {
        for (int k = 1; k <= s.nl; ++k) {
          const double want = EV(s, a0 + i, k), got = out[(k - 1) * rows + i];
          ASSERT_EQ(std::memcmp(&want, &got, sizeof got), 0)
              << "na = " << na << ": " << a0 + i << ", " << k;
        }
      }
    }
  }
}

FIRM_IN_EVERY_LANE_SET(ExpectedValueBlockTest);

// A constant column gives nearly, not exactly, that constant.
TEST_F(ExpectedValueTest, ConstantColumnIsNearTheConstant) {
  std::fill(s.WOld.begin(), s.WOld.end(), 10.0);
  bool any_inexact = false;
  for (int a = 1; a <= na; ++a) {
    const double ev = EV(s, a, 1);
    EXPECT_NEAR(ev, 10.0, 1e-12);
    any_inexact |= ev != 10.0;
  }
  EXPECT_TRUE(any_inexact);
}

}  // namespace
}  // namespace firm
