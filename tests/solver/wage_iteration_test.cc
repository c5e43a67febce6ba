// tests/solver/wage_iteration_test.cc - unit tests for solver/wage_iteration.cc
#include "solver/wage_iteration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/entry_value.h"
#include "tests/reference/literal.h"
#include "tests/solver/solver_fixture.h"

namespace firm {
namespace {

using testing::BitsEqual;
using testing::StartedState;
using testing::ValueSolve;
using testing::WageSolve;

struct Recorder : WageObserver {
  std::vector<std::string> events;
  std::vector<double> wages, errors;
  void BeforeWageIteration(int i) override { events.push_back("stamp " + std::to_string(i)); }
  void AfterValueSolve(int, const LoopOutcome&) override {}
  void NotConverged(double err_ce, const ModelState& s) override {
    events.push_back("not converged");
    errors.push_back(err_ce);
    wages.push_back(s.wage);
  }
  void Converged(const ModelState& s) override {
    events.push_back("converged");
    wages.push_back(s.wage);
  }
};

// Two wage iterations equal two warm-started solves with the update between.
TEST(WageIterationTest, WarmStartedSolvesAndUpdates) {
  ModelState s = StartedState(1.0);
  s.p.maxitWage = 2;
  Recorder r;
  const LoopOutcome out = WageSolve(s, r);
  EXPECT_TRUE(out.at_cap);
  EXPECT_EQ(r.events, (std::vector<std::string>{"stamp 1", "not converged", "stamp 2",
                                                 "not converged"}));

  ModelState m = StartedState(1.0);
  ValueSolve(m);
  const double e1 = EntryValue(m) + m.p.ce_entry;
  EXPECT_LT(e1, 0.0);  // entrants are worth less than the entry cost at wage 1
  m.wage = m.wage + (e1 * m.p.wage_step);
  EXPECT_LT(m.wage, 1.0);  // so the wage falls
  ValueSolve(m);           // warm start: WOld as the first solve left it
  const double e2 = EntryValue(m) + m.p.ce_entry;
  const double w2 = m.wage + (e2 * m.p.wage_step);

  EXPECT_TRUE(BitsEqual("ErrCe 1", r.errors[0], e1));
  EXPECT_TRUE(BitsEqual("ErrCe 2", r.errors[1], e2));
  EXPECT_TRUE(BitsEqual("wage", s.wage, w2));  // already updated at the cap
  EXPECT_TRUE(BitsEqual("W", s.W, m.W));       // while W is the second solve's
  EXPECT_TRUE(BitsEqual("WOld", s.WOld, m.WOld));
}

TEST(WageIterationTest, ConvergenceTests) {
  const double first_error = [] {
    ModelState m = StartedState(1.0);
    ValueSolve(m);
    return EntryValue(m) + m.p.ce_entry;
  }();
  struct Case {
    const char* name;
    double tolWage;
    double ce_entry;
  };
  const Case cases[] = {
      {"first solve within tolerance", 1e9, Parameters{}.ce_entry},
      {"error equal to tolerance", std::fabs(first_error), Parameters{}.ce_entry},
      {"NaN error taken as converged", Parameters{}.tolWage, std::nan("")},
  };
  for (const WageMethod method : {WageMethod::kSeed, WageMethod::kBracket}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << WageMethodName(method) << ": " << c.name);
      ModelState s = StartedState(1.0);
      s.p.tolWage = c.tolWage;
      s.p.ce_entry = c.ce_entry;
      s.p.wage_method = method;
      Recorder r;
      const LoopOutcome out = WageSolve(s, r);
      EXPECT_EQ(r.events, (std::vector<std::string>{"stamp 1", "converged"}));
      EXPECT_EQ(s.wage, 1.0);
      EXPECT_EQ(out.iterations, 1);
      EXPECT_FALSE(out.at_cap);
    }
  }
}

// Every warm-started solve of the whole wage iteration, against the oracle.
TEST(WageIterationTest, WholeIterationMatchesTheOracle) {
  ModelState fast = StartedState(1.0), ref = StartedState(1.0);
  Recorder r;
  const LoopOutcome out = WageSolve(fast, r);
  EXPECT_EQ(out.iterations, literal::SolveWage(ref));
  testing::ExpectSameValueState(fast, ref);
  EXPECT_TRUE(BitsEqual("wage", fast.wage, ref.wage));
}

TEST(WageIterationTest, ConvergesToTheFreeEntryWage) {
  ModelState s = StartedState(1.0);
  Recorder r;
  const LoopOutcome out = WageSolve(s, r);
  EXPECT_TRUE(out.converged());
  EXPECT_EQ(r.events.back(), "converged");
  EXPECT_LE(std::fabs(EntryValue(s) + s.p.ce_entry), s.p.tolWage);
  EXPECT_EQ(r.wages.back(), s.wage);
}

}  // namespace
}  // namespace firm
