// tests/solver/wage_iteration_test.cc - unit tests for solver/wage_iteration.cc
#include "solver/wage_iteration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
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
  EXPECT_EQ(r.events,
            (std::vector<std::string>{"stamp 1", "not converged", "stamp 2", "not converged"}));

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
  for (const WageMethod method : {WageMethod::kFixedStep, WageMethod::kBracket}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << (method == WageMethod::kFixedStep ? "step" : "bracket") << ": " << c.name);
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

// The wage at each value solve and the solve's outcome.
struct SolveLog : WageObserver {
  explicit SolveLog(const ModelState& state) : s(state) {}
  const ModelState& s;
  std::vector<double> wages;
  std::vector<LoopOutcome> solves;
  void BeforeWageIteration(int) override { wages.push_back(s.wage); }
  void AfterValueSolve(int, const LoopOutcome& out) override { solves.push_back(out); }
  void NotConverged(double, const ModelState&) override {}
  void Converged(const ModelState&) override {}
};

// Between its value solves the wage iteration keeps the iterates in rows and
// the tables that do not change with the wage. Its solves and its final
// state are those of separate whole solves at the wages it visited, each
// from the arrays the one before wrote: from cleared values and from a WOld
// with unequal columns (the general first step), with solves that end at
// their first step (WOld never changes) or at a cap, and with costs of
// adjustment (solved on the full arrays).
TEST(WageIterationTest, SolvesMatchSeparateValueSolves) {
  struct Case {
    const char* name;
    void (*change)(Parameters&);
    bool unequal_columns;
  };
  const Case cases[] = {
      {"bracket", [](Parameters&) {}, false},
      {"fixed step", [](Parameters& p) { p.wage_method = WageMethod::kFixedStep; }, false},
      {"bracket from unequal columns", [](Parameters&) {}, true},
      {"fixed step from unequal columns",
       [](Parameters& p) { p.wage_method = WageMethod::kFixedStep, p.maxitWage = 4; }, true},
      {"one step a solve, unequal columns", [](Parameters& p) { p.tolV = 1e30, p.maxitWage = 4; },
       true},
      {"one step a solve", [](Parameters& p) { p.tolV = 1e30, p.maxitWage = 4; }, false},
      {"three steps a solve at the cap", [](Parameters& p) { p.maxitV = 3; }, false},
      {"fire cost", [](Parameters& p) { p.fire_cost = 0.2, p.maxitWage = 3; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parameters p;
    p.wage_method = WageMethod::kBracket;
    c.change(p);
    ModelState start = StartedState(p);
    if (c.unequal_columns) {
      std::mt19937_64 rng(11);
      std::uniform_real_distribution<double> value(-30.0, 60.0);
      for (double& w : start.WOld) w = value(rng);
    }
    ModelState s = start;
    SolveLog log(s);
    const LoopOutcome out = WageSolve(s, log);
    ASSERT_EQ(log.wages.size(), static_cast<size_t>(out.iterations));
    ASSERT_EQ(log.solves.size(), log.wages.size());

    ModelState t = start;
    for (size_t i = 0; i < log.wages.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "wage iteration " << i + 1);
      t.wage = log.wages[i];
      const LoopOutcome solve = ValueSolve(t);
      EXPECT_EQ(solve.iterations, log.solves[i].iterations);
      EXPECT_EQ(solve.at_cap, log.solves[i].at_cap);
      EXPECT_TRUE(BitsEqual("step error", solve.last_error, log.solves[i].last_error));
    }
    testing::ExpectSameValueState(s, t);
  }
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

// The observer's calls for a wage iteration of `out.iterations` solves:
// stamps 1, 2, ... with a "not converged" between them, then "converged"
// when it converged, or (the fixed step at its cap) the last update's lines.
std::vector<std::string> ExpectedEvents(const LoopOutcome& out, bool update_after_last) {
  std::vector<std::string> events;
  for (int i = 1; i <= out.iterations; ++i) {
    if (i > 1) events.push_back("not converged");
    events.push_back("stamp " + std::to_string(i));
  }
  if (out.converged()) {
    events.push_back("converged");
  } else if (update_after_last) {
    events.push_back("not converged");
  }
  return events;
}

// How each method ends on models where the fixed step does poorly. With
// alpha = 0.8 the error changes so fast with the wage that the fixed step
// overshoots and never settles within its cap; with cf = 5 < ce_entry no
// wage meets free entry at all: every value is at least -cf, so the error
// is at least ce_entry - cf > 0, the bound it reaches once entrants hire
// no one.
TEST(WageIterationTest, FixedStepAndBracketOnHardModels) {
  enum class End { kConverged, kAtCap, kFailure };
  struct Method {
    End end;
    int max_iterations;  // at most this many wage iterations
    int min_iterations;  // at least this many
  };
  const struct {
    const char* name;
    void (*change)(Parameters&);
    Method fixed_step, bracket;
  } cases[] = {
      {"alpha 0.8",
       [](Parameters& p) { p.alpha = Widen(0.8f); },
       {End::kAtCap, 100, 100},
       {End::kConverged, 29, 1}},
      {"cf 10, alpha 0.8",
       [](Parameters& p) { p.cf = 10.0, p.alpha = Widen(0.8f); },
       {End::kAtCap, 100, 100},
       {End::kConverged, 29, 1}},
      {"sigma 0.4",
       [](Parameters& p) { p.sigma = Widen(0.4f); },
       {End::kConverged, 100, 60},
       {End::kConverged, 15, 1}},
      {"cf 5, alpha 0.8: no wage meets free entry",
       [](Parameters& p) { p.cf = 5.0, p.alpha = Widen(0.8f); },
       {End::kAtCap, 100, 100},
       {End::kFailure, 29, 1}},
  };
  for (const auto& c : cases) {
    double converged_wage[2] = {0.0, 0.0};
    for (const WageMethod method : {WageMethod::kFixedStep, WageMethod::kBracket}) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << ", " << (method == WageMethod::kFixedStep ? "step" : "bracket"));
      const Method& want = method == WageMethod::kFixedStep ? c.fixed_step : c.bracket;
      Parameters p;
      c.change(p);
      p.wage_method = method;
      ModelState s = StartedState(p);
      Recorder r;
      const LoopOutcome out = WageSolve(s, r);
      EXPECT_EQ(out.converged(), want.end == End::kConverged);
      EXPECT_EQ(out.at_cap, want.end == End::kAtCap);
      EXPECT_EQ(out.failure != nullptr, want.end == End::kFailure);
      EXPECT_LE(out.iterations, want.max_iterations);
      EXPECT_GE(out.iterations, want.min_iterations);
      EXPECT_EQ(r.events, ExpectedEvents(out, method == WageMethod::kFixedStep && out.at_cap));
      // Every line but the fixed step's last update reports the state it was made in.
      const double err = EntryValue(s) + s.p.ce_entry;
      if (want.end == End::kConverged) {
        EXPECT_TRUE(BitsEqual("last error", out.last_error, err));
        EXPECT_LE(std::fabs(err), s.p.tolWage);
        converged_wage[method == WageMethod::kBracket] = s.wage;
      } else {
        EXPECT_GT(std::fabs(out.last_error), s.p.tolWage);
      }
      if (want.end == End::kFailure) {
        EXPECT_EQ(out.last_error, s.p.ce_entry - s.p.cf);
        EXPECT_TRUE(BitsEqual("last error", out.last_error, err));
      }
    }
    // Both methods find the same root, up to the tolerance's worth of wage.
    if (c.fixed_step.end == End::kConverged && c.bracket.end == End::kConverged) {
      SCOPED_TRACE(c.name);
      EXPECT_NEAR(converged_wage[0], converged_wage[1], 1e-5 * converged_wage[1]);
    }
  }
}

// A fixed-step update to a wage that is not positive ends the iteration at the
// last wage solved: not converged, not at the cap, with the reason set.
TEST(WageIterationTest, UpdateToANonPositiveWageEndsTheIteration) {
  Parameters p;
  p.wage_step = Widen(1e6f);  // the first error is negative: the wage goes below 0
  ModelState s = StartedState(p);
  Recorder r;
  const LoopOutcome out = WageSolve(s, r);
  EXPECT_FALSE(out.converged());
  EXPECT_FALSE(out.at_cap);
  EXPECT_NE(out.failure, nullptr);
  EXPECT_EQ(out.iterations, 1);
  EXPECT_LT(out.last_error, 0.0);
  EXPECT_EQ(s.wage, 1.0);
  EXPECT_EQ(r.events, (std::vector<std::string>{"stamp 1"}));
}

// The bracket method at its cap keeps the state of its last evaluation.
TEST(WageIterationTest, BracketStopsAtItsCap) {
  Parameters p;
  p.wage_method = WageMethod::kBracket;
  p.maxitWage = 3;
  ModelState s = StartedState(p);
  Recorder r;
  const LoopOutcome out = WageSolve(s, r);
  EXPECT_TRUE(out.at_cap);
  EXPECT_EQ(out.iterations, 3);
  EXPECT_EQ(r.events, ExpectedEvents(out, false));
  EXPECT_TRUE(BitsEqual("last error", out.last_error, EntryValue(s) + s.p.ce_entry));
  EXPECT_EQ(r.wages.back(), s.wage);  // the wage of the last evaluation
}

// The wages the bracket method evaluated and the error at each, rebuilt from
// the observer's lines: a "not converged" line carries the error of one
// evaluation and the wage of the next; the last error is the outcome's.
struct Evaluations {
  std::vector<double> wages, errors;
};
Evaluations BracketEvaluations(double first_wage, const Recorder& r, const LoopOutcome& out) {
  Evaluations e;
  e.wages.push_back(first_wage);
  for (size_t k = 0; k < r.errors.size(); ++k) {
    e.wages.push_back(r.wages[k]);
    e.errors.push_back(r.errors[k]);
  }
  e.errors.push_back(out.last_error);
  return e;
}

// A free-entry error that stays the same as the wage moves proves there is
// no root only above zero. With abar = -0.1 every entrant hires no one and
// exits at wages 1 and 0.5, so the error is the same negative number at
// both; a lower wage makes hiring pay and the error crosses zero. With cf = 5
// the error sits at its bound ce_entry - cf > 0 as the wage doubles.
TEST(WageIterationTest, BracketOnAFlatError) {
  struct Case {
    const char* name;
    void (*change)(Parameters&);
    bool has_root;
  };
  const Case cases[] = {
      {"abar -0.1: flat below zero", [](Parameters& p) { p.abar = Widen(-0.1f); }, true},
      {"cf 5: flat above zero", [](Parameters& p) { p.cf = 5.0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parameters p;
    c.change(p);
    p.wage_method = WageMethod::kBracket;
    ModelState s = StartedState(p);
    Recorder r;
    const LoopOutcome out = WageSolve(s, r);
    const Evaluations e = BracketEvaluations(p.wage, r, out);
    ASSERT_GE(e.errors.size(), 2u);
    EXPECT_FALSE(out.at_cap);
    EXPECT_EQ(r.events, ExpectedEvents(out, false));
    const double err = EntryValue(s) + s.p.ce_entry;
    EXPECT_TRUE(BitsEqual("last error", out.last_error, err));
    if (c.has_root) {
      // The model shows the case: the first two evaluations agree below zero.
      EXPECT_LT(e.errors[0], 0.0);
      EXPECT_EQ(e.errors[1], e.errors[0]);
      EXPECT_TRUE(out.converged()) << (out.failure ? out.failure : "");
      EXPECT_LE(std::fabs(err), s.p.tolWage);
      EXPECT_LT(s.wage, 0.5);
      // The same root as a bracket started below the flat stretch.
      Parameters low = p;
      low.wage = 0.05;
      ModelState t = StartedState(low);
      Recorder rt;
      ASSERT_TRUE(WageSolve(t, rt).converged());
      EXPECT_NEAR(s.wage, t.wage, 1e-5 * t.wage);
    } else {
      ASSERT_NE(out.failure, nullptr);
      EXPECT_NE(std::string(out.failure).find("no wage meets free entry"), std::string::npos)
          << out.failure;
      EXPECT_EQ(out.last_error, s.p.ce_entry - s.p.cf);
      EXPECT_EQ(e.errors[e.errors.size() - 2], out.last_error);
    }
  }
}

// With a wage tolerance far below the error's noise (the value solves stop
// at tolV) the bracket closes on two adjacent wages whose errors have
// opposite signs and both exceed the tolerance: that ending is a failure,
// never a converged wage.
TEST(WageIterationTest, BracketThatJumpsOverZeroIsNotConverged) {
  Parameters p;
  p.wage_method = WageMethod::kBracket;
  p.tolWage = 1e-9;
  p.maxitWage = 1000;
  ModelState s = StartedState(p);
  Recorder r;
  const LoopOutcome out = WageSolve(s, r);
  const Evaluations e = BracketEvaluations(p.wage, r, out);

  // The model shows the case: two evaluated wages a few ulps apart straddle
  // zero with errors above the tolerance.
  bool straddled = false;
  for (size_t i = 0; i < e.wages.size(); ++i) {
    for (size_t j = 0; j < e.wages.size(); ++j) {
      straddled |= e.errors[i] < -p.tolWage && e.errors[j] > p.tolWage &&
                   std::fabs(e.wages[i] - e.wages[j]) <= 8 * 2.2e-16 * e.wages[i];
    }
  }
  EXPECT_TRUE(straddled);

  EXPECT_FALSE(out.converged());
  EXPECT_FALSE(out.at_cap);
  EXPECT_LT(out.iterations, p.maxitWage);
  ASSERT_NE(out.failure, nullptr);
  EXPECT_NE(std::string(out.failure).find("jumps over zero"), std::string::npos) << out.failure;
  EXPECT_GT(std::fabs(out.last_error), p.tolWage);
  EXPECT_EQ(r.events, ExpectedEvents(out, false));  // no "converged" line
  EXPECT_TRUE(BitsEqual("last error", out.last_error, EntryValue(s) + s.p.ce_entry));
}

}  // namespace
}  // namespace firm
