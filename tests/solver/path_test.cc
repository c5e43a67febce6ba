// tests/solver/path_test.cc - the clearing of a path's periods: entry, a
// split at the threshold, or no wage that clears.
#include "solver/path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/float_mode.h"
#include "input/model_spec.h"
#include "program/flows.h"
#include "solver/workspace.h"

namespace firm {
namespace {

std::unique_ptr<Run> Solved(const std::vector<std::string>& sets) {
  ModelSpec spec;
  for (const std::string& s : sets) spec.Set(s);
  Parameters p = spec.Checked();
  p.dist_rule = DistRule::kTotal;
  p.tolMu = 1e-13;
  std::unique_ptr<Run> run;
  SolveQuietly(Mode::kWage, p, run);
  return run;
}

// The transition's inputs from B to P: B's incumbents at its scale, the
// labour force Lbar = B's labor times `labor_share`.
PathInputs Inputs(const Run& b, const Run& p, double labor_share, int periods) {
  PathInputs in;
  in.periods = periods;
  in.tol = 1e-300;
  in.labor_force = b.st.labor * labor_share;
  in.scale = in.labor_force / p.st.L;
  in.incumbents.resize(b.s.states());
  for (int i = 0; i < b.s.states(); ++i) in.incumbents[i] = b.st.MM * b.s.Mu[i];
  for (int a = b.s.p.ent_first; a <= b.s.p.ent_last; ++a) {
    const int i = b.s.Idx(a, 1);
    in.incumbents[i] = b.st.MM * (b.s.Mu[i] - b.s.entmass);
  }
  return in;
}

// Each case reached in period 0: entry where the incumbents leave room at
// w_P; a split where they demand more (a hiring cost with large firms);
// none where even at any wage they keep more workers than Lbar (a firing
// cost above one wage per worker makes every firm keep its workforce, and
// Lbar is a fraction of it).
TEST(PathTest, EachClearingIsReached) {
  struct Case {
    const char* name;
    std::vector<std::string> sets;
    const char* policy;
    double labor_share;
    Clearing clearing;
  };
  const Case cases[] = {
      {"entry",
       {"wage_method=bracket", "na=4", "nl=5", "ell_max=100"},
       "fire_cost=0.1",
       1.0,
       Clearing::kEntry},
      {"split",
       {"wage_method=bracket", "na=4", "nl=6", "ell_max=5000"},
       "hire_cost=0.5",
       1.0,
       Clearing::kSplit},
      {"none",
       {"wage_method=bracket", "na=4", "nl=6", "ell_max=5000"},
       "fire_cost=2",
       0.3,
       Clearing::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> policy = c.sets;
    policy.push_back(c.policy);
    const std::unique_ptr<firm::Run> b = Solved(c.sets), p = Solved(policy);
    const FlushToZeroScope flush_to_zero;
    const PathInputs in = Inputs(*b, *p, c.labor_share, 3);
    int visits = 0;
    double labour = 0;  // of period 0, from its choices
    const PathResult r =
        WagePath(p->s, in,
                 [&](int t, const PathPeriod& period, const std::vector<double>& mu,
                     const PeriodChoices* lo, const PeriodChoices& hi) {
                   if (t == 0) visits = 0;
                   ++visits;
                   if (t != 0) return;
                   const double theta = lo ? period.theta : 0.0;
                   labour = 0;
                   for (int i = 0; i < p->s.states(); ++i) {
                     const double l = lo ? p->s.ellgrid[lo->n[i] - 1] : 0.0;
                     labour += theta * l * mu[i] + (1 - theta) * p->s.ellgrid[hi.n[i] - 1] * mu[i];
                   }
                 });
    ASSERT_EQ(r.periods.size(), 3u);
    EXPECT_EQ(visits, 3);
    const PathPeriod& first = r.periods[0];
    EXPECT_EQ(first.clearing, c.clearing);
    for (const PathPeriod& period : r.periods) EXPECT_GE(period.entry, 0.0);
    switch (c.clearing) {
      case Clearing::kEntry:
        EXPECT_GT(first.entry, 0.0);
        EXPECT_EQ(first.wage, p->s.wage);
        EXPECT_NEAR(labour, in.labor_force, 1e-12 * in.labor_force);
        EXPECT_TRUE(r.uncleared.empty());
        break;
      case Clearing::kSplit:
        // The two wages are neighbours: no double lies between them.
        EXPECT_GT(first.wage, p->s.wage);
        EXPECT_EQ(first.lower, std::nextafter(first.wage, 0.0));
        EXPECT_EQ(first.entry, 0.0);
        EXPECT_GT(first.theta, 0.0);
        EXPECT_LT(first.theta, 1.0);
        EXPECT_NEAR(labour, in.labor_force, 1e-12 * in.labor_force);
        EXPECT_TRUE(r.converged);
        break;
      case Clearing::kNone:
        // Reported as such, at the period's own wage and choices, without
        // negative entry: never the wage the bracket tried last.
        EXPECT_EQ(first.entry, 0.0);
        EXPECT_EQ(first.wage, p->s.wage);
        EXPECT_GT(labour, in.labor_force);
        ASSERT_FALSE(r.uncleared.empty());
        EXPECT_EQ(r.uncleared[0], 0);
        EXPECT_FALSE(r.converged);
        break;
    }
  }
}

}  // namespace
}  // namespace firm
