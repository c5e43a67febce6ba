// tests/solver/distribution_test.cc - unit tests for solver/distribution.cc:
// the scatter over columns with mass against the literal gather.
#include "solver/distribution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "solver/survivor_spread.h"
#include "solver/value_iteration.h"
#include "tests/reference/literal.h"
#include "tests/solver/solver_fixture.h"
#include "tests/support/lane_sets.h"

namespace firm {
namespace {

using testing::BitsEqual;
using testing::DistributionSolve;
using testing::StartedState;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The converged policy of fixed_wage, with the distribution cleared.
ModelState SolvedPolicy() {
  ModelState s = StartedState(1.0);
  testing::ValueSolve(s);
  return s;
}

// `steps` steps three ways: fast, gathered, and in the stated scatter form
// over every source, which must equal the gather (so that it can stand in
// for it as the oracle of whole solves). At a lowered cap the literal loop
// ends with Mu all zeros; the fast loop keeps the last distribution in Mu as
// well as MuOld. A start that turns the error NaN ends before the cap.
void ExpectSameSteps(ModelState start, int steps, bool to_cap = true) {
  start.p.maxitMu = steps;
  ModelState fast = start, ref = start, scatter = start;
  const DistributionOutcome out = DistributionSolve(fast);
  EXPECT_EQ(literal::SolveDistribution(ref), steps);
  EXPECT_EQ(literal::SolveDistribution(scatter, true), steps);
  EXPECT_EQ(out.at_cap, to_cap);
  EXPECT_EQ(out.iterations, steps);
  testing::ExpectSameDistribution(fast, out, ref);
  EXPECT_TRUE(BitsEqual("scatter MuOld", scatter.MuOld, ref.MuOld));
  EXPECT_TRUE(BitsEqual("scatter Err", scatter.Err, ref.Err));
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
    for (int a = 1; a <= s.na; ++a) {
      for (int n = 1; n <= s.nl; ++n) {
        s.DecN[s.Idx(a, n)] = 1 + (a * 37 + n * 11) % s.nl;
        s.DecX[s.Idx(a, n)] = (a + n) % 5 == 0;
      }
    }
    SCOPED_TRACE("irregular policy");
    ExpectSameSteps(s, 3);
  }
  {
    // Mass outside the reachable columns at the start: the general path.
    ModelState s = SolvedPolicy();
    s.MuOld[s.Idx(4, 200)] = 0.25;
    s.Mu[s.Idx(5, 201)] = 0.5;
    SCOPED_TRACE("mass outside the policy's columns");
    ExpectSameSteps(s, 3);
  }
  {
    // A -0 where a source adds +0 turns into +0: no source may be skipped.
    ModelState s = SolvedPolicy();
    s.Mu[s.Idx(2, s.DecN[s.Idx(10, 1)])] = -0.0;
    s.MuOld[s.Idx(3, 1)] = -0.0;
    SCOPED_TRACE("-0 masses at the start");
    ExpectSameSteps(s, 2);
  }
  {
    // An exiting source of infinite mass adds 0 * inf = NaN: it may not be skipped.
    ModelState s = SolvedPolicy();
    ASSERT_EQ(s.DecX[s.Idx(3, 1)], 1);
    s.MuOld[s.Idx(3, 1)] = kInf;
    SCOPED_TRACE("infinite mass at the start");
    ExpectSameSteps(s, 1, false);
    // The exiting sources choosing a column that no survivor chooses: the
    // NaN lands there alone.
    for (int i = 0; i < s.states(); ++i) {
      if (s.DecX[i] == 1) s.DecN[i] = s.nl;
    }
    SCOPED_TRACE("infinite mass at the start, exits into a column of their own");
    ExpectSameSteps(s, 1, false);
  }
  {
    // Finite masses whose sums overflow: the second step starts from
    // infinite masses, whose exiting sources add NaN.
    ModelState s = SolvedPolicy();
    for (int n : std::vector<int>{1, 80, 98, 115, 133}) {
      ASSERT_EQ(s.DecX[s.Idx(12, n)], 0);
      s.MuOld[s.Idx(12, n)] = std::numeric_limits<double>::max();
    }
    SCOPED_TRACE("masses that overflow");
    ExpectSameSteps(s, 2, false);
  }
  {
    // An exit flag other than 0 or 1 gives d = 1 - DecX of its own.
    ModelState s = SolvedPolicy();
    s.DecX[s.Idx(12, 1)] = 2;
    s.MuOld[s.Idx(12, 1)] = 0.5;
    SCOPED_TRACE("an exit flag of 2");
    ExpectSameSteps(s, 3);
  }
}

// The runs of the kernel of each set give the scalar scatter's bits: columns
// shorter than a vector, of whole vectors, with a tail, with more than one
// block; runs of one and of many sources, a row with several targets, a
// target shared by two rows, zero masses skipped.
class SpreadSurvivorsTest : public testing::LaneSetTest {};

TEST_P(SpreadSurvivorsTest, SpreadsTheScalarBits) {
  std::mt19937_64 rng(20261226);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const int na : {1, 3, 5, 8, 12, 20, 36, 37, 40, 67}) {
    const int nl = 9;
    std::vector<double> tra_rows(static_cast<size_t>(na * na)), old(static_cast<size_t>(na * nl));
    for (double& t : tra_rows) t = unit(rng);
    for (double& m : old) m = unit(rng) < 0.2 ? 0.0 : unit(rng);
    std::vector<int32_t> decn(old.size()), survivors, row_end;
    for (int a = 0; a < na; ++a) {
      for (int n = 0; n < nl; ++n) {
        const int at = a + na * n;
        // Rows alternate between one target (n below 6), several, and exits.
        decn[at] = a % 3 == 0 ? 1 + (a / 3) % nl : 1 + (n / 2 + a) % nl;
        if (a % 3 != 2 || n % 4 != 0) survivors.push_back(at);
      }
      row_end.push_back(static_cast<int32_t>(survivors.size()));
    }
    std::vector<double> want(old.size());
    for (double& m : want) m = unit(rng);
    const std::vector<double> start = want;
    for (int a = 0, i = 0; a < na; ++a) {
      for (; i < row_end[a]; ++i) {
        const int at = survivors[i];
        if (old[at] == 0.0) continue;
        for (int b = 0; b < na; ++b) {
          double& target = want[b + na * (decn[at] - 1)];
          target = (tra_rows[a * na + b] * old[at]) + target;
        }
      }
    }
    const SurvivorList list{survivors.data(), row_end.data(), decn.data(), tra_rows.data(), na};
    std::vector<double> got = start;
    SpreadSurvivors(GetParam(), list, old.data(), got.data());
    EXPECT_TRUE(BitsEqual("Mu", got, want)) << "na = " << na;
  }
}

FIRM_IN_EVERY_LANE_SET(SpreadSurvivorsTest);

TEST(DistributionTest, FirstStepHoldsOnlyEntrants) {
  ModelState s = SolvedPolicy();
  s.p.maxitMu = 1;
  DistributionSolve(s);
  EXPECT_EQ(s.Err, 0.125);
  for (int a = 1; a <= s.na; ++a) {
    for (int n = 1; n <= s.nl; ++n) {
      const bool entrant = n == 1 && a >= 6 && a <= 13;
      ASSERT_EQ(s.MuOld[s.Idx(a, n)], entrant ? 0.125 : 0.0) << a << ", " << n;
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
  const LoopOutcome out = DistributionSolve(s, &r);
  EXPECT_TRUE(out.converged());
  EXPECT_EQ(out.iterations, 117);  // as in the reference run
  EXPECT_EQ(r.errors.size(), 116u);
  EXPECT_EQ(r.errors.front(), 0.125);
  EXPECT_TRUE(r.mu_cleared);
  // Mass only in column 1 and the columns the policy reaches.
  std::vector<bool> reached(s.nl + 1, false);
  reached[1] = true;
  for (int k : s.DecN) reached[k] = true;
  for (int a = 1; a <= s.na; ++a) {
    for (int n = 1; n <= s.nl; ++n) {
      if (!reached[n]) {
        ASSERT_EQ(s.Mu[s.Idx(a, n)], 0.0) << a << ", " << n;
      }
      ASSERT_GE(s.Mu[s.Idx(a, n)], 0.0);
    }
  }

  // An error equal to the tolerance converges: stop exactly at step 10.
  ModelState at10 = SolvedPolicy();
  at10.p.maxitMu = 10;
  DistributionSolve(at10);
  ModelState t = SolvedPolicy();
  t.p.tolMu = at10.Err;
  const LoopOutcome stop = DistributionSolve(t);
  EXPECT_EQ(stop.iterations, 10);
  EXPECT_TRUE(stop.converged());
  EXPECT_TRUE(BitsEqual("Mu", t.Mu, at10.Mu));
}

// An exiting source adds nothing: with every firm exiting, only entrants remain.
TEST(DistributionTest, ExitingSourcesAddNothing) {
  ModelState s = SolvedPolicy();
  std::fill(s.DecX.begin(), s.DecX.end(), 1);
  const LoopOutcome out = DistributionSolve(s);
  EXPECT_EQ(out.iterations, 2);
  for (int a = 1; a <= s.na; ++a) {
    for (int n = 1; n <= s.nl; ++n) {
      const bool entrant = n == 1 && a >= 6 && a <= 13;
      ASSERT_EQ(s.Mu[s.Idx(a, n)], entrant ? 0.125 : 0.0);
    }
  }
}

// How the loop stops, for each method. A start the shortcuts do not allow
// (a NaN mass) iterates whatever the method.
struct StopCase {
  const char* name;
  void (*change)(ModelState&);
  DistStop stop;
  int steps;        // of iterate and grouped
  int solve_steps;  // of solve (1 when it solves; its loop stops alike otherwise)
};
const StopCase kStopCases[] = {
    {"default", [](ModelState&) {}, DistStop::kConverged, 117, 1},
    {"cap", [](ModelState& s) { s.p.maxitMu = 5; }, DistStop::kCap, 5, 1},
    // No firm exits: the mass grows by 1 a step, stop after the first.
    {"no firm exits", [](ModelState& s) { std::fill(s.DecX.begin(), s.DecX.end(), 0); },
     DistStop::kNoExit, 1, 1},
    // The only exit is a state that no firm reaches (column nl is chosen by none).
    {"an exit no firm reaches",
     [](ModelState& s) {
       std::fill(s.DecX.begin(), s.DecX.end(), 0);
       s.DecX[s.Idx(1, s.nl)] = 1;
     },
     DistStop::kNoExit, 1, 1},
    {"a NaN mass at the start",
     [](ModelState& s) { s.MuOld[s.Idx(12, 1)] = std::numeric_limits<double>::quiet_NaN(); },
     DistStop::kNaN, 1, 1},
};

TEST(DistributionTest, StopReasons) {
  for (const StopCase& c : kStopCases) {
    for (const DistMethod method :
         {DistMethod::kIterate, DistMethod::kGrouped, DistMethod::kSolve}) {
      SCOPED_TRACE(std::string(c.name) + ", method " + std::to_string(static_cast<int>(method)));
      ModelState s = SolvedPolicy();
      c.change(s);
      s.p.dist_method = method;
      const DistributionOutcome out = DistributionSolve(s);
      const bool solves =
          method == DistMethod::kSolve && c.stop != DistStop::kNoExit && c.stop != DistStop::kNaN;
      EXPECT_EQ(out.stop, solves ? DistStop::kConverged : c.stop);
      EXPECT_EQ(out.iterations, method == DistMethod::kSolve ? c.solve_steps : c.steps);
      EXPECT_EQ(out.converged(), out.stop == DistStop::kConverged);
      if (out.stop == DistStop::kNoExit) {
        ASSERT_NE(out.failure, nullptr);
        EXPECT_NE(std::string(out.failure).find("no stationary distribution exists"),
                  std::string::npos);
        // The first step's distribution is kept: the entrants alone.
        for (int i = 0; i < s.states(); ++i) {
          const bool entrant = i >= 5 && i <= 12;
          ASSERT_EQ(s.Mu[i], entrant ? 0.125 : 0.0) << i;
          ASSERT_EQ(s.MuOld[i], s.Mu[i]) << i;
        }
      }
    }
  }
}

// A trap: the entrants reach exits, but part of the mass moves into a column
// where nobody exits or leaves, so it grows without bound. Every method stops
// after one step and says so.
TEST(DistributionTest, MassCaughtWhereNobodyExits) {
  for (const DistMethod method : {DistMethod::kIterate, DistMethod::kGrouped, DistMethod::kSolve}) {
    SCOPED_TRACE(static_cast<int>(method));
    ModelState s = SolvedPolicy();
    s.p.dist_method = method;
    for (int a = 1; a <= s.na; ++a) {
      for (int n = 1; n <= s.nl; ++n) {
        const int at = s.Idx(a, n);
        // Entrants go to column 2, whose lowest productivity exits and whose
        // highest moves on to column 3, which keeps everyone.
        s.DecN[at] = (n == 2 && a == s.na) || n == 3 ? 3 : 2;
        s.DecX[at] = n == 2 && a == 1;
      }
    }
    const DistributionOutcome out = DistributionSolve(s);
    EXPECT_EQ(out.stop, DistStop::kNoExit);
    EXPECT_EQ(out.iterations, 1);
    ASSERT_NE(out.failure, nullptr);
    EXPECT_NE(std::string(out.failure).find("never lead to an exit"), std::string::npos);
    // Without the way into column 3 the same policy has a stationary
    // distribution, though a slow one to iterate (exits only from a = 1):
    // solve finds it, the iterations run to the cap.
    ModelState open = SolvedPolicy();
    open.DecN = s.DecN;
    open.DecX = s.DecX;
    open.p.dist_method = method;
    open.p.maxitMu = 20;
    open.DecN[open.Idx(open.na, 2)] = 2;
    EXPECT_EQ(DistributionSolve(open).stop,
              method == DistMethod::kSolve ? DistStop::kConverged : DistStop::kCap);
  }
}

}  // namespace
}  // namespace firm
