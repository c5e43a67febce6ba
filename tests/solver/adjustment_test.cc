// tests/solver/adjustment_test.cc - the value solve with costs of adjustment
// and an output tax against the literal step over every (a, n, k), and
// what the policy must do to the distribution of choices.
#include "solver/adjustment.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>

#include "tests/reference/literal.h"
#include "tests/solver/solver_fixture.h"
#include "tests/support/lane_sets.h"

namespace firm {
namespace {

struct Policy {
  const char* name;
  void (*change)(Parameters&);
};

void PrintTo(const Policy& m, std::ostream* os) { *os << m.name; }

const Policy kPolicies[] = {
    {"hire", [](Parameters& p) { p.hire_cost = 0.1; }},
    {"fire", [](Parameters& p) { p.fire_cost = 0.1; }},
    {"both", [](Parameters& p) { p.hire_cost = 0.05, p.fire_cost = 0.2; }},
    // Exit costs more than most firms are worth: the exit test against x(k) binds.
    {"large_fire", [](Parameters& p) { p.fire_cost = 5.0; }},
    {"tax", [](Parameters& p) { p.output_tax = 0.1; }},
    {"tax_and_fire_tiny_grid",
     [](Parameters& p) { p.output_tax = 0.3, p.fire_cost = 0.1, p.na = 3, p.nl = 4; }},
    {"hire_off_wage", [](Parameters& p) { p.hire_cost = 0.5, p.wage = 0.7, p.na = 9, p.nl = 31; }},
    // Rows in full blocks of expected values and a last block of 4 + 1.
    {"fire_blocks", [](Parameters& p) { p.fire_cost = 0.1, p.na = 37, p.nl = 30; }},
    // Every level costs the same to reach from zero and nothing is produced
    // beyond cf: many choices tie, and the first must win.
    {"ties",
     [](Parameters& p) {
       p.alpha = Widen(0.01f), p.cf = 0.0, p.fire_cost = 1.0, p.na = 4, p.nl = 6;
     }},
    // Output does not grow with employment (alpha near 0). The values of
    // hiring at a wage near 0 lie within rounding of each other, and so do
    // those of firing for a firm that exits (at fire_cost = 1 / (1 - beta)
    // the cost it pays equals the discounted exit value): the choice must
    // compare several of them exactly, in some rows and not in others.
    {"flat_hiring",
     [](Parameters& p) { p.alpha = Widen(1e-30f), p.hire_cost = 0.5, p.wage = 1e-20, p.na = 19; }},
    {"flat_firing_on_exit",
     [](Parameters& p) {
       p.alpha = Widen(1e-30f), p.cf = 2.0, p.fire_cost = 1.0 / (1.0 - p.beta), p.na = 19;
     }},
    {"flat_both",
     [](Parameters& p) {
       p.alpha = Widen(1e-30f), p.hire_cost = 0.5, p.fire_cost = 0.5, p.wage = 1e-20, p.na = 19;
     }},
};

class AdjustmentTest : public ::testing::TestWithParam<Policy> {};

// Whole solves from an empty start, bit for bit, on grids the literal step
// (nl^2 grouped sums per row) can afford.
TEST_P(AdjustmentTest, SolveMatchesTheLiteralStep) {
  Parameters p;
  p.na = 7;
  p.nl = 25;
  GetParam().change(p);
  const ModelState start = testing::StartedState(Resolved(p));
  ModelState fast = start, ref = start;
  const LoopOutcome values = testing::ValueSolve(fast);
  EXPECT_EQ(values.iterations, literal::SolvePolicy(ref));
  EXPECT_EQ(fast.W, ref.W);
  EXPECT_EQ(fast.DecN, ref.DecN);
  EXPECT_EQ(fast.DecX, ref.DecX);
  EXPECT_EQ(fast.WOld, ref.WOld);
  // Stopped at a cap of three steps: W and WOld both hold the third.
  ModelState capped = start, capped_ref = start;
  capped.p.maxitV = capped_ref.p.maxitV = 3;
  EXPECT_TRUE(testing::ValueSolve(capped).at_cap);
  literal::SolvePolicy(capped_ref);
  EXPECT_EQ(capped.W, capped_ref.W);
  EXPECT_EQ(capped.WOld, capped_ref.WOld);
  EXPECT_EQ(capped.DecN, capped_ref.DecN);
}

INSTANTIATE_TEST_SUITE_P(Policies, AdjustmentTest, ::testing::ValuesIn(kPolicies),
                         [](const auto& test) { return std::string(test.param.name); });

// The kernels of each set give the literal step's bits for every policy, on
// grids whose blocks take vectors of 8, 4 and 2 rows and single rows.
class AdjustmentLanesTest : public testing::LaneSetTest {};

TEST_P(AdjustmentLanesTest, SolveMatchesTheLiteralStep) {
  for (const Policy& policy : kPolicies) {
    Parameters p;
    p.na = 31;
    p.nl = 25;
    policy.change(p);
    ModelState fast = testing::StartedState(Resolved(p)), ref = fast;
    SolverWorkspace ws(fast);
    // The value iteration's loop, its steps in this set's kernels.
    AdjustingTables(fast, ws);
    int steps = 1;
    while (AdjustingStep(fast, ws, GetParam()) > fast.p.tolV && steps < fast.p.maxitV) {
      std::swap(fast.W, fast.WOld);
      ++steps;
    }
    EXPECT_EQ(steps, literal::SolvePolicy(ref)) << policy.name;
    EXPECT_TRUE(testing::BitsEqual("W", fast.W, ref.W)) << policy.name;
    EXPECT_TRUE(testing::BitsEqual("DecN", fast.DecN, ref.DecN)) << policy.name;
    EXPECT_TRUE(testing::BitsEqual("DecX", fast.DecX, ref.DecX)) << policy.name;
  }
}

FIRM_IN_EVERY_LANE_SET(AdjustmentLanesTest);

// A cost of firing makes firms keep workers they would otherwise shed: from
// a state with more employment than the frictionless choice, the firm
// stays at or above that choice, and with no costs current employment does
// not matter at all.
TEST(AdjustmentPolicyTest, FiringCostsMakeFirmsHoldOn) {
  Parameters p;
  p.na = 7;
  p.nl = 25;
  ModelState free_state = testing::StartedState(Resolved(p));
  testing::ValueSolve(free_state);
  p.fire_cost = 0.5;
  ModelState costly = testing::StartedState(Resolved(p));
  testing::ValueSolve(costly);
  int held = 0;
  for (int a = 1; a <= p.na; ++a) {
    const int k0 = free_state.DecN[free_state.Idx(a, 1)];
    for (int n = 1; n <= p.nl; ++n) EXPECT_EQ(free_state.DecN[free_state.Idx(a, n)], k0);
    for (int n = k0 + 1; n <= p.nl; ++n) {
      const int k = costly.DecN[costly.Idx(a, n)];
      EXPECT_GE(k, std::min(k0, n)) << a << "," << n;
      held += k > k0;
    }
  }
  EXPECT_GT(held, 0);
}

}  // namespace
}  // namespace firm
