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
