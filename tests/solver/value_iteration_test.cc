// tests/solver/value_iteration_test.cc - unit tests for solver/value_iteration.cc
// and solver/choice.cc: the fast sweeps against the literal ones.
#include "solver/value_iteration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "solver/choice.h"
#include "tests/reference/literal.h"
#include "tests/solver/solver_fixture.h"

namespace firm {
namespace {

using testing::ExpectSameValueState;
using testing::StartedState;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs `sweeps` sweeps both ways from the same state (a lowered cap stops
// both loops there) and compares every array the sweeps write.
void ExpectSameSweeps(ModelState start, int sweeps) {
  start.p.maxitV = sweeps;
  ModelState fast = start, ref = start;
  const LoopOutcome out = SolveValueFunction(fast);
  literal::SolveValueFunction(ref);
  EXPECT_EQ(out.iterations, sweeps);
  ExpectSameValueState(fast, ref);
}

struct SweepCase {
  const char* name;
  double wage;
  int sweeps;
};

TEST(ValueIterationTest, FastSweepsMatchLiteralSweeps) {
  const SweepCase cases[] = {
      {"first sweep at wage 1", 1.0, 1},
      {"three sweeps at wage 1", 1.0, 3},
      {"two sweeps at another wage", 0.9871, 2},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameSweeps(StartedState(c.wage), c.sweeps);
  }
}

// A warm start, as in the wage iteration: the converged solve's WOld at a
// new wage; and a WOld with unequal columns, which takes the general path.
TEST(ValueIterationTest, WarmAndIrregularStartsMatchLiteralSweeps) {
  ModelState warm = StartedState(1.0);
  SolveValueFunction(warm);
  warm.wage = 0.995;
  {
    SCOPED_TRACE("warm start");
    ExpectSameSweeps(warm, 2);
  }
  ModelState irregular = StartedState(1.0);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> value(-30.0, 60.0);
  for (double& w : irregular.WOld) w = value(rng);
  {
    SCOPED_TRACE("unequal columns");
    ExpectSameSweeps(irregular, 2);
  }
}

// The sweep that solves each a once is the literal sweep: the oracle below
// may stand in for it.
TEST(ValueIterationTest, SweepByRowsIsTheLiteralSweep) {
  ModelState by_rows = StartedState(1.0), full = StartedState(1.0);
  by_rows.p.maxitV = full.p.maxitV = 2;
  literal::SolveValueFunction(by_rows, true);
  literal::SolveValueFunction(full);
  ExpectSameValueState(by_rows, full);
}

// Whole solves on every real iterate: fixed_wage's value iteration and the
// whole wage iteration of wage_equilibrium with its warm starts.
TEST(ValueIterationTest, WholeSolvesMatchTheOracle) {
  ModelState fast = StartedState(1.0), ref = StartedState(1.0);
  SolveValueFunction(fast);
  literal::SolveValueFunction(ref, true);
  ExpectSameValueState(fast, ref);
}

TEST(ValueIterationTest, FirstSweepFromZeroNeverExits) {
  ModelState s = StartedState(1.0);
  s.p.maxitV = 1;
  SolveValueFunction(s);
  // Every EV is +0, and an EV of exactly 0 stays in the market.
  EXPECT_EQ(s.EV, 0.0);
  for (int i = 0; i < kStates; ++i) ASSERT_EQ(s.DecX[i], 0) << i;
  for (int k = 1; k <= nl; ++k) {
    const double expected = (std::exp(s.agrid[na - 1]) * std::pow(s.ellgrid[k - 1], s.p.alpha) -
                             s.p.cf) - s.ellgrid[k - 1] * 1.0;
    ASSERT_EQ(s.VChoice[k - 1], expected) << k;
  }
}

TEST(ValueIterationTest, ColumnsOfTheSolutionAreEqual) {
  ModelState s = StartedState(1.0);
  SolveValueFunction(s);
  for (int a = 1; a <= na; ++a) {
    for (int n = 2; n <= nl; ++n) {
      ASSERT_EQ(s.W[Idx(a, n)], s.W[Idx(a, 1)]);
      ASSERT_EQ(s.DecN[Idx(a, n)], s.DecN[Idx(a, 1)]);
      ASSERT_EQ(s.DecX[Idx(a, n)], s.DecX[Idx(a, 1)]);
    }
  }
}

// An error equal to the tolerance converges, and converging at sweep k leaves
// WOld at the iterate of sweep k - 1 while W holds sweep k.
TEST(ValueIterationTest, ErrorEqualToToleranceConvergesAndKeepsPreviousIterate) {
  constexpr int k = 5;
  ModelState before = StartedState(1.0);
  before.p.maxitV = k - 1;
  SolveValueFunction(before);  // ends with W = WOld = iterate k - 1
  ModelState at_k = StartedState(1.0);
  at_k.p.maxitV = k;
  SolveValueFunction(at_k);

  ModelState s = StartedState(1.0);
  s.p.tolV = at_k.Err;
  const LoopOutcome out = SolveValueFunction(s);
  EXPECT_EQ(out.iterations, k);
  EXPECT_TRUE(out.converged());
  EXPECT_EQ(s.iter, k);
  EXPECT_TRUE(testing::BitsEqual("W", s.W, at_k.W));
  EXPECT_TRUE(testing::BitsEqual("WOld", s.WOld, before.W));
}

TEST(ValueIterationTest, ReportingPointsAndOutcome) {
  struct Recorder : ValueObserver {
    std::vector<int> before, after;
    void BeforeSweep(const ModelState& s) override { before.push_back(s.iter); }
    void AfterSweep(const ModelState& s) override { after.push_back(s.iter); }
  };
  ModelState s = StartedState(1.0);
  Recorder r;
  const LoopOutcome out = SolveValueFunction(s, &r);
  // The reference run converges at sweep 64: 64 points A, 63 points B.
  EXPECT_EQ(out.iterations, 64);
  EXPECT_EQ(r.before.size(), 64u);
  EXPECT_EQ(r.after.size(), 63u);
  EXPECT_EQ(r.before.back(), 64);
  EXPECT_TRUE(out.converged());

  ModelState capped = StartedState(1.0);
  capped.p.maxitV = 3;
  Recorder rc;
  const LoopOutcome at_cap = SolveValueFunction(capped, &rc);
  EXPECT_TRUE(at_cap.at_cap);
  EXPECT_EQ(rc.after.size(), 3u);  // the last sweep's error is still reported
  EXPECT_TRUE(testing::BitsEqual("WOld", capped.WOld, capped.W));

  ModelState broken = StartedState(1.0);
  broken.tra[Idx(3, 4)] = kNaN;
  const LoopOutcome nan = SolveValueFunction(broken);
  EXPECT_TRUE(nan.error_is_nan());
  EXPECT_FALSE(nan.converged());
  EXPECT_EQ(nan.iterations, 2);  // sweep 1 reads WOld = 0; sweep 2 meets the NaN
}

struct MaxCase {
  const char* name;
  std::vector<std::pair<int, double>> values;  // 1-based index, value; the rest -5
  double best;
  int index;
};

TEST(ChoiceTest, FirstMaximumTable) {
  const MaxCase cases[] = {
      {"single peak", {{17, 3.0}}, 3.0, 17},
      {"tie takes the lower index", {{40, 2.0}, {9, 2.0}, {200, 2.0}}, 2.0, 9},
      {"peak in the scalar tail", {{nl, 1.0}}, 1.0, nl},
      {"NaN is never chosen", {{3, kNaN}, {4, -1.0}}, -1.0, 4},
      {"zeros of both signs", {{5, -0.0}, {6, 0.0}}, -0.0, 5},
  };
  for (const MaxCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> v(nl, -5.0);
    for (auto [k, x] : c.values) v[k - 1] = x;
    const Best b = FirstMaximum(v.data());
    EXPECT_EQ(b.index, c.index);
    EXPECT_EQ(b.value, c.best);
    EXPECT_EQ(std::signbit(b.value), std::signbit(c.best));
  }
  std::vector<double> none(nl, kNaN);
  none[8] = -kInf;
  const Best b = FirstMaximum(none.data());
  EXPECT_EQ(b.index, 1);  // nothing beats the starting -inf
  EXPECT_EQ(b.value, -kInf);
}

}  // namespace
}  // namespace firm

namespace firm {
namespace {

// Rows built so that many choices lie within a few ulps of each other, where
// the rounding of (base + bc) - bill, not the exact difference, decides the
// winner: the candidate scan must still pick what the full scan picks.
TEST(ChoiceTest, CandidateScanMatchesFullScanOnNearTies) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> powl(nl), bill(nl), v(nl);
  int disagreements_of_exact_order = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const double level = std::ldexp(1.0, static_cast<int>(unit(rng) * 30) - 5);
    for (int k = 0; k < nl; ++k) {
      // Equal in exact arithmetic up to a few ulps of `level`.
      const double ulps = std::floor(unit(rng) * 6) - 3;
      powl[k] = level * (1.0 + ulps * 0x1p-52);
      bill[k] = level * 0.5 * (1.0 + (std::floor(unit(rng) * 6) - 3) * 0x1p-52);
    }
    const double e = 1.0 + unit(rng);
    const double cf = level * unit(rng);
    RowChooser chooser;
    chooser.Reset(e, powl.data(), cf, bill.data(), ScaleOf(powl.data(), bill.data()));
    for (double bc : {0.0, level * 1e-3, level * unit(rng), level * 37.0, 1e-300}) {
      std::vector<double> base(nl);
      for (int k = 0; k < nl; ++k) base[k] = chooser.base(k + 1);
      const Best full = ValuesAndMaximum(base.data(), bc, bill.data(), v.data());
      const Best fast = chooser.Choose(bc);
      ASSERT_EQ(fast.index, full.index) << "trial " << trial << " bc " << bc;
      ASSERT_TRUE(testing::BitsEqual("value", fast.value, full.value));
      // Count rows where the exact-difference order alone would pick wrongly.
      int by_gap = 0;
      for (int k = 1; k < nl; ++k) {
        if (base[k] - bill[k] > base[by_gap] - bill[by_gap]) by_gap = k;
      }
      disagreements_of_exact_order += by_gap + 1 != full.index;
    }
  }
  EXPECT_GT(disagreements_of_exact_order, 0);  // the fixture reaches the hard cases
}

TEST(ChoiceTest, NonFiniteInputsTakeTheFullScan) {
  std::vector<double> powl(nl, 2.0), bill(nl, 1.0), v(nl);
  powl[10] = 3.0;
  RowChooser chooser;
  chooser.Reset(1.0, powl.data(), 0.5, bill.data(), ScaleOf(powl.data(), bill.data()));
  const double nan = std::nan("");
  const Best b = chooser.Choose(nan);
  EXPECT_EQ(b.index, 1);
  EXPECT_EQ(b.value, -kInf);
  powl[20] = kInf;
  chooser.Reset(1.0, powl.data(), 0.5, bill.data(), ScaleOf(powl.data(), bill.data()));
  EXPECT_EQ(chooser.Choose(1.0).index, 21);
}

}  // namespace
}  // namespace firm
