// tests/solver/value_iteration_test.cc - unit tests for solver/value_iteration.cc
// and solver/choice.cc: the fast steps against the literal ones.
#include "solver/value_iteration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "solver/choice.h"
#include "tests/reference/literal.h"
#include "tests/solver/solver_fixture.h"
#include "tests/support/lane_sets.h"

namespace firm {
namespace {

using testing::ExpectSameValueState;
using testing::StartedState;
using testing::ValueSolve;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs `steps` steps both ways from the same state (a lowered cap stops
// both loops there) and compares every array the steps write.
void ExpectSameSteps(ModelState start, int steps) {
  start.p.maxitV = steps;
  ModelState fast = start, ref = start;
  const LoopOutcome out = ValueSolve(fast);
  literal::SolveValueFunction(ref);
  EXPECT_EQ(out.iterations, steps);
  ExpectSameValueState(fast, ref);
}

struct StepCase {
  const char* name;
  double wage;
  int steps;
};

TEST(ValueIterationTest, FastStepsMatchLiteralSteps) {
  const StepCase cases[] = {
      {"first step at wage 1", 1.0, 1},
      {"three steps at wage 1", 1.0, 3},
      {"two steps at another wage", 0.9871, 2},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameSteps(StartedState(c.wage), c.steps);
  }
}

// A warm start, as in the wage iteration: the converged solve's WOld at a
// new wage; and a WOld with unequal columns, which takes the general path.
TEST(ValueIterationTest, WarmAndIrregularStartsMatchLiteralSteps) {
  ModelState warm = StartedState(1.0);
  ValueSolve(warm);
  warm.wage = 0.995;
  {
    SCOPED_TRACE("warm start");
    ExpectSameSteps(warm, 2);
  }
  ModelState irregular = StartedState(1.0);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> value(-30.0, 60.0);
  for (double& w : irregular.WOld) w = value(rng);
  {
    SCOPED_TRACE("unequal columns");
    ExpectSameSteps(irregular, 2);
  }
  // The same on a small grid of other sizes (na not a multiple of 4), where
  // the full literal step is cheap.
  Parameters small;
  small.na = 7;
  small.nl = 13;
  ModelState odd = StartedState(small);
  for (double& w : odd.WOld) w = value(rng);
  {
    SCOPED_TRACE("unequal columns, 7 x 13");
    ExpectSameSteps(odd, 3);
  }
}

// The step that solves each a once is the literal step: the oracle below
// may stand in for it. The last state each solves, (na, 1) by rows and
// (na, nl) in full, leaves the same value and exit flag for every choice.
TEST(ValueIterationTest, StepByRowsIsTheLiteralStep) {
  ModelState by_rows = StartedState(1.0), full = StartedState(1.0);
  by_rows.p.maxitV = full.p.maxitV = 2;
  literal::ChoiceScratch by_rows_choices, full_choices;
  literal::SolveValueFunction(by_rows, by_rows_choices, true);
  literal::SolveValueFunction(full, full_choices);
  ExpectSameValueState(by_rows, full);
  EXPECT_TRUE(testing::BitsEqual("VChoice", by_rows_choices.VChoice, full_choices.VChoice));
  EXPECT_TRUE(testing::BitsEqual("XChoice", by_rows_choices.XChoice, full_choices.XChoice));
  EXPECT_TRUE(testing::BitsEqual("EV", by_rows_choices.EV, full_choices.EV));
}

// Whole solves on every real iterate: fixed_wage's value iteration and the
// whole wage iteration of wage_equilibrium with its warm starts.
TEST(ValueIterationTest, WholeSolvesMatchTheOracle) {
  ModelState fast = StartedState(1.0), ref = StartedState(1.0);
  ValueSolve(fast);
  literal::SolveValueFunction(ref, true);
  ExpectSameValueState(fast, ref);
}

// From WOld = 0 every EV is +0, and an EV of exactly 0 stays in the market:
// no firm exits, and W(a, n) is the first maximum over k of this period's
// profit alone.
TEST(ValueIterationTest, FirstStepFromZeroNeverExits) {
  ModelState s = StartedState(1.0);
  s.p.maxitV = 1;
  ValueSolve(s);
  for (int i = 0; i < s.states(); ++i) ASSERT_EQ(s.DecX[i], 0) << i;
  for (int a = 1; a <= s.na; ++a) {
    double best = -kInf;
    int index = 1;
    for (int k = 1; k <= s.nl; ++k) {
      const double profit =
          (std::exp(s.agrid[a - 1]) * std::pow(s.ellgrid[k - 1], s.p.alpha) - s.p.cf) -
          s.ellgrid[k - 1] * 1.0;
      if (profit > best) best = profit, index = k;
    }
    for (int n = 1; n <= s.nl; ++n) {
      ASSERT_EQ(s.W[s.Idx(a, n)], best) << a << ", " << n;
      ASSERT_EQ(s.DecN[s.Idx(a, n)], index) << a << ", " << n;
    }
  }
}

TEST(ValueIterationTest, ColumnsOfTheSolutionAreEqual) {
  ModelState s = StartedState(1.0);
  ValueSolve(s);
  for (int a = 1; a <= s.na; ++a) {
    for (int n = 2; n <= s.nl; ++n) {
      ASSERT_EQ(s.W[s.Idx(a, n)], s.W[s.Idx(a, 1)]);
      ASSERT_EQ(s.DecN[s.Idx(a, n)], s.DecN[s.Idx(a, 1)]);
      ASSERT_EQ(s.DecX[s.Idx(a, n)], s.DecX[s.Idx(a, 1)]);
    }
  }
}

// An error equal to the tolerance converges, and converging at step k leaves
// WOld at the iterate of step k - 1 while W holds step k.
TEST(ValueIterationTest, ErrorEqualToToleranceConvergesAndKeepsPreviousIterate) {
  constexpr int k = 5;
  ModelState before = StartedState(1.0);
  before.p.maxitV = k - 1;
  ValueSolve(before);  // ends with W = WOld = iterate k - 1
  ModelState at_k = StartedState(1.0);
  at_k.p.maxitV = k;
  ValueSolve(at_k);

  ModelState s = StartedState(1.0);
  s.p.tolV = at_k.Err;
  const LoopOutcome out = ValueSolve(s);
  EXPECT_EQ(out.iterations, k);
  EXPECT_TRUE(out.converged());
  EXPECT_EQ(s.iter, k);
  EXPECT_TRUE(testing::BitsEqual("W", s.W, at_k.W));
  EXPECT_TRUE(testing::BitsEqual("WOld", s.WOld, before.W));
}

TEST(ValueIterationTest, ReportingPointsAndOutcome) {
  struct Recorder : ValueObserver {
    std::vector<int> before, after;
    void BeforeBellmanStep(const ModelState& s) override { before.push_back(s.iter); }
    void AfterBellmanStep(const ModelState& s) override { after.push_back(s.iter); }
  };
  ModelState s = StartedState(1.0);
  Recorder r;
  const LoopOutcome out = ValueSolve(s, &r);
  // The reference run converges at step 64: 64 points A, 63 points B.
  EXPECT_EQ(out.iterations, 64);
  EXPECT_EQ(r.before.size(), 64u);
  EXPECT_EQ(r.after.size(), 63u);
  EXPECT_EQ(r.before.back(), 64);
  EXPECT_TRUE(out.converged());

  ModelState capped = StartedState(1.0);
  capped.p.maxitV = 3;
  Recorder rc;
  const LoopOutcome at_cap = ValueSolve(capped, &rc);
  EXPECT_TRUE(at_cap.at_cap);
  EXPECT_EQ(rc.after.size(), 3u);  // the last step's error is still reported
  EXPECT_TRUE(testing::BitsEqual("WOld", capped.WOld, capped.W));

  ModelState broken = StartedState(1.0);
  broken.tra[broken.Idx(3, 4)] = kNaN;
  const LoopOutcome nan = ValueSolve(broken);
  EXPECT_TRUE(nan.error_is_nan());
  EXPECT_FALSE(nan.converged());
  EXPECT_EQ(nan.iterations, 2);  // step 1 reads WOld = 0; step 2 meets the NaN
}

// The employment grid of the default model has 250 levels.
constexpr int kNl = 250;

struct MaxCase {
  const char* name;
  std::vector<std::pair<int, double>> values;  // 1-based index, value; the rest -5
  double best;
  int index;
};

// The scans of the solver (the build's width) and of each set.
class ChoiceLanesTest : public testing::LaneSetTest {};

TEST_P(ChoiceLanesTest, FirstMaximumTable) {
  const lanes::Isa isa = GetParam();
  const MaxCase cases[] = {
      {"single peak", {{17, 3.0}}, 3.0, 17},
      {"tie takes the lower index", {{40, 2.0}, {9, 2.0}, {200, 2.0}}, 2.0, 9},
      {"peak in the scalar tail", {{kNl, 1.0}}, 1.0, kNl},
      {"NaN is never chosen", {{3, kNaN}, {4, -1.0}}, -1.0, 4},
      {"zeros of both signs", {{5, -0.0}, {6, 0.0}}, -0.0, 5},
  };
  for (const MaxCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> v(kNl, -5.0);
    for (auto [k, x] : c.values) v[k - 1] = x;
    for (const Best b : {FirstMaximum(v.data(), kNl), FirstMaximum(isa, v.data(), kNl)}) {
      EXPECT_EQ(b.index, c.index);
      EXPECT_EQ(b.value, c.best);
      EXPECT_EQ(std::signbit(b.value), std::signbit(c.best));
    }
  }
  std::vector<double> none(kNl, kNaN);
  none[8] = -kInf;
  for (const Best b : {FirstMaximum(none.data(), kNl), FirstMaximum(isa, none.data(), kNl)}) {
    EXPECT_EQ(b.index, 1);  // nothing beats the starting -inf
    EXPECT_EQ(b.value, -kInf);
  }
}

// Every length across a few vector widths, the peak at every position and
// a tie after it: the lanes and the scalar tail together.
TEST_P(ChoiceLanesTest, FirstMaximumAtEveryLengthAndPosition) {
  const lanes::Isa isa = GetParam();
  for (int n = 1; n <= 35; ++n) {
    for (int peak = 1; peak <= n; ++peak) {
      std::vector<double> v(n), base(n, 0.0), bill(n, 0.0), out(n);
      for (int k = 0; k < n; ++k) v[k] = -1.0 - k % 3;
      v[peak - 1] = 2.0;
      if (peak < n) v[n - 1] = 2.0;
      for (int k = 0; k < n; ++k) base[k] = v[k] + 0.5;  // (base - 0.5) - 0 = v exactly
      ASSERT_EQ(FirstMaximum(v.data(), n).index, peak) << "n = " << n;
      ASSERT_EQ(FirstMaximum(isa, v.data(), n).index, peak) << "n = " << n;
      ASSERT_EQ(ValuesAndMaximum(base.data(), -0.5, bill.data(), out.data(), n).index, peak);
      ASSERT_EQ(out, v) << "n = " << n;
      out.assign(n, 0.0);
      ASSERT_EQ(ValuesAndMaximum(isa, base.data(), -0.5, bill.data(), out.data(), n).index, peak);
      ASSERT_EQ(out, v) << "n = " << n;
    }
  }
}

FIRM_IN_EVERY_LANE_SET(ChoiceLanesTest);

}  // namespace
}  // namespace firm

namespace firm {
namespace {

// The tables of one row, sized for n choices.
struct RowTables {
  explicit RowTables(int n) : base(n), gap(n), values(n), candidates(n) {}
  RowStorage storage() { return {base.data(), gap.data(), values.data(), candidates.data()}; }
  std::vector<double> base, gap, values;
  std::vector<int32_t> candidates;
};

// Rows built so that many choices lie within a few ulps of each other, where
// the rounding of (base + bc) - bill, not the exact difference, decides the
// winner: the candidate scan must still pick what the full scan picks, at
// row lengths of several grids.
TEST(ChoiceTest, CandidateScanMatchesFullScanOnNearTies) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  constexpr int kLengths[] = {kNl, 3, 17, 400};
  int disagreements_of_exact_order = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int n = kLengths[trial % 4];
    std::vector<double> powl(n), bill(n), v(n);
    const double level = std::ldexp(1.0, static_cast<int>(unit(rng) * 30) - 5);
    for (int k = 0; k < n; ++k) {
      // Equal in exact arithmetic up to a few ulps of `level`.
      const double ulps = std::floor(unit(rng) * 6) - 3;
      powl[k] = level * (1.0 + ulps * 0x1p-52);
      bill[k] = level * 0.5 * (1.0 + (std::floor(unit(rng) * 6) - 3) * 0x1p-52);
    }
    const double e = 1.0 + unit(rng);
    const double cf = level * unit(rng);
    RowTables tables(n);
    RowChooser chooser;
    chooser.Reset(n, tables.storage(), e, powl.data(), cf, bill.data(),
                  ScaleOf(powl.data(), bill.data(), n));
    for (double bc : {0.0, level * 1e-3, level * unit(rng), level * 37.0, 1e-300}) {
      std::vector<double> base(n);
      for (int k = 0; k < n; ++k) base[k] = chooser.base(k + 1);
      const Best full = ValuesAndMaximum(base.data(), bc, bill.data(), v.data(), n);
      const Best fast = chooser.Choose(bc);
      ASSERT_EQ(fast.index, full.index) << "trial " << trial << " bc " << bc;
      ASSERT_TRUE(testing::BitsEqual("value", fast.value, full.value));
      // Count rows where the exact-difference order alone would pick wrongly.
      int by_gap = 0;
      for (int k = 1; k < n; ++k) {
        if (base[k] - bill[k] > base[by_gap] - bill[by_gap]) by_gap = k;
      }
      disagreements_of_exact_order += by_gap + 1 != full.index;
    }
  }
  EXPECT_GT(disagreements_of_exact_order, 0);  // the fixture reaches the hard cases
}

// Rows where one or two choices stand out (as in the models, where a row
// has a single candidate), at every position of a block of the candidate
// scan and of its tail, after a new bill over the same base: the choice is
// the full scan's.
TEST(ChoiceTest, FewCandidatesAnywhereAfterANewBill) {
  for (const int n : {17, kNl}) {
    for (int peak = 0; peak < n; ++peak) {
      SCOPED_TRACE(::testing::Message() << "n " << n << ", peak " << peak);
      std::vector<double> powl(n), bill(n), base(n), v(n);
      for (int k = 0; k < n; ++k) powl[k] = 1.0 + 0.01 * k;
      for (int k = 0; k < n; ++k) bill[k] = 0.5 + 0.02 * k;  // the first wage: k = 0 is best
      RowTables tables(n);
      RowChooser chooser;
      chooser.Reset(n, tables.storage(), 1.5, powl.data(), 0.25, bill.data(),
                    ScaleOf(powl.data(), bill.data(), n));
      ASSERT_EQ(chooser.Choose(1.0).index, 1);
      // The new bill: `peak` far ahead, and a near tie at `peak + 5` or 0.
      for (int k = 0; k < n; ++k) bill[k] = 2.0 + 0.001 * k;
      bill[peak] = 0.5;
      const int tie = peak + 5 < n ? peak + 5 : 0;
      if (tie != peak) bill[tie] = 0.5 + (powl[tie] - powl[peak]) * 1.5;
      chooser.NewBill(ScaleOf(powl.data(), bill.data(), n));
      for (int k = 0; k < n; ++k) base[k] = chooser.base(k + 1);
      for (const double bc : {0.0, 0.7, 3e5}) {
        const Best full = ValuesAndMaximum(base.data(), bc, bill.data(), v.data(), n);
        const Best fast = chooser.Choose(bc);
        ASSERT_EQ(fast.index, full.index) << "bc " << bc;
        ASSERT_TRUE(testing::BitsEqual("value", fast.value, full.value));
      }
    }
  }
}

TEST(ChoiceTest, NonFiniteInputsTakeTheFullScan) {
  std::vector<double> powl(kNl, 2.0), bill(kNl, 1.0);
  powl[10] = 3.0;
  RowTables tables(kNl);
  RowChooser chooser;
  chooser.Reset(kNl, tables.storage(), 1.0, powl.data(), 0.5, bill.data(),
                ScaleOf(powl.data(), bill.data(), kNl));
  const double nan = std::nan("");
  const Best b = chooser.Choose(nan);
  EXPECT_EQ(b.index, 1);
  EXPECT_EQ(b.value, -kInf);
  powl[20] = kInf;
  chooser.Reset(kNl, tables.storage(), 1.0, powl.data(), 0.5, bill.data(),
                ScaleOf(powl.data(), bill.data(), kNl));
  EXPECT_EQ(chooser.Choose(1.0).index, 21);
}

}  // namespace
}  // namespace firm
