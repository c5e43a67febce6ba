// tests/solver/distribution_test.cc - unit tests for solver/distribution.cc:
// the scatter over columns with mass against the literal gather.
#include "solver/distribution.h"

#include <gtest/gtest.h>

#include <vector>

#include "solver/value_iteration.h"
#include "tests/reference/literal.h"
#include "tests/solver/solver_fixture.h"

namespace firm {
namespace {

using testing::BitsEqual;
using testing::StartedState;

// The converged policy of fixed_wage, with the distribution cleared.
ModelState SolvedPolicy() {
  ModelState s = StartedState(1.0);
  SolveValueFunction(s);
  return s;
}

// `steps` steps both ways. At a lowered cap the literal loop ends with Mu all
// zeros; the fast loop keeps the last distribution in Mu as well as MuOld.
void ExpectSameSteps(ModelState start, int steps) {
  start.p.maxitMu = steps;
  ModelState fast = start, ref = start;
  const LoopOutcome out = SolveDistribution(fast);
  literal::SolveDistribution(ref);
  EXPECT_TRUE(out.at_cap);
  EXPECT_EQ(out.iterations, steps);
  EXPECT_TRUE(BitsEqual("MuOld", fast.MuOld, ref.MuOld));
  EXPECT_TRUE(BitsEqual("Mu", fast.Mu, ref.MuOld));
  EXPECT_TRUE(BitsEqual("Err", fast.Err, ref.Err));
  for (double m : ref.Mu) ASSERT_EQ(m, 0.0);
}

TEST(DistributionTest, FastStepsMatchGatherSteps) {
  {
    SCOPED_TRACE("converged policy, first steps");
    ExpectSameSteps(SolvedPolicy(), 4);
  }
  {
    // Every policy index distinct per (a, n) and exits scattered: columns
    // beyond those of a real policy, exiting sources with mass.
    ModelState s = SolvedPolicy();
    for (int a = 1; a <= na; ++a) {
      for (int n = 1; n <= nl; ++n) {
        s.DecN[Idx(a, n)] = 1 + (a * 37 + n * 11) % nl;
        s.DecX[Idx(a, n)] = (a + n) % 5 == 0;
      }
    }
    SCOPED_TRACE("irregular policy");
    ExpectSameSteps(s, 3);
  }
  {
    // Mass outside the reachable columns at the start: the general path.
    ModelState s = SolvedPolicy();
    s.MuOld[Idx(4, 200)] = 0.25;
    s.Mu[Idx(5, 201)] = 0.5;
    SCOPED_TRACE("mass outside the policy's columns");
    ExpectSameSteps(s, 3);
  }
}

TEST(DistributionTest, FirstStepHoldsOnlyEntrants) {
  ModelState s = SolvedPolicy();
  s.p.maxitMu = 1;
  SolveDistribution(s);
  EXPECT_EQ(s.Err, 0.125);
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) {
      const bool entrant = n == 1 && a >= kFirstEntrant && a <= kLastEntrant;
      ASSERT_EQ(s.MuOld[Idx(a, n)], entrant ? 0.125 : 0.0) << a << ", " << n;
    }
  }
}

TEST(DistributionTest, ConvergedDistributionAndReportingPoint) {
  struct Recorder : DistributionObserver {
    std::vector<double> errors;
    bool mu_cleared = true;
    void AfterStep(const ModelState& s) override {
      errors.push_back(s.Err);
      for (double m : s.Mu) mu_cleared &= m == 0.0;
    }
  };
  ModelState s = SolvedPolicy();
  Recorder r;
  const LoopOutcome out = SolveDistribution(s, &r);
  EXPECT_TRUE(out.converged());
  EXPECT_EQ(out.iterations, 117);  // as in the reference run
  EXPECT_EQ(r.errors.size(), 116u);
  EXPECT_EQ(r.errors.front(), 0.125);
  EXPECT_TRUE(r.mu_cleared);
  // Mass only in column 1 and the columns the policy reaches.
  std::vector<bool> reached(nl + 1, false);
  reached[1] = true;
  for (int k : s.DecN) reached[k] = true;
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) {
      if (!reached[n]) ASSERT_EQ(s.Mu[Idx(a, n)], 0.0) << a << ", " << n;
      ASSERT_GE(s.Mu[Idx(a, n)], 0.0);
    }
  }

  // An error equal to the tolerance converges: stop exactly at step 10.
  ModelState at10 = SolvedPolicy();
  at10.p.maxitMu = 10;
  SolveDistribution(at10);
  ModelState t = SolvedPolicy();
  t.p.tolMu = at10.Err;
  const LoopOutcome stop = SolveDistribution(t);
  EXPECT_EQ(stop.iterations, 10);
  EXPECT_TRUE(stop.converged());
  EXPECT_TRUE(BitsEqual("Mu", t.Mu, at10.Mu));
}

// An exiting source adds nothing: with every firm exiting, only entrants remain.
TEST(DistributionTest, ExitingSourcesAddNothing) {
  ModelState s = SolvedPolicy();
  s.DecX.fill(1);
  const LoopOutcome out = SolveDistribution(s);
  EXPECT_EQ(out.iterations, 2);
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) {
      const bool entrant = n == 1 && a >= kFirstEntrant && a <= kLastEntrant;
      ASSERT_EQ(s.Mu[Idx(a, n)], entrant ? 0.125 : 0.0);
    }
  }
}

}  // namespace
}  // namespace firm
