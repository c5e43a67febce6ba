// tests/solver/path_test.cc - the clearing of a path's periods: entry, a
// split at the threshold, or no wage that clears.
#include "solver/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/entry_value.h"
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

// One period's Bellman step by hand, without costs: W(a, n) = max_k z e^a
// l_k^alpha - cf - w l_k + beta max(EV(a, k), 0), EV from next period's
// values; the choice is the first maximum.
struct HandStep {
  std::vector<double> w;
  std::vector<int> k;
};
HandStep ByHand(const ModelState& s, const std::vector<double>& next, double z, double wage) {
  const Parameters& p = s.p;
  HandStep h{std::vector<double>(s.states()), std::vector<int>(s.states())};
  for (int a = 1; a <= s.na; ++a) {
    double best = -INFINITY;
    int arg = 1;
    for (int k = 1; k <= s.nl; ++k) {
      double ev = 0;
      for (int b = 1; b <= s.na; ++b) ev += s.tra[(a - 1) + s.na * (b - 1)] * next[s.Idx(b, k)];
      const double l = s.ellgrid[k - 1];
      const double v = z * std::exp(s.agrid[a - 1]) * std::pow(l, p.alpha) - p.cf - wage * l +
                       p.beta * std::max(ev, 0.0);
      if (v > best) best = v, arg = k;
    }
    for (int n = 1; n <= s.nl; ++n) h.w[s.Idx(a, n)] = best, h.k[s.Idx(a, n)] = arg;
  }
  return h;
}

// The first period of a productivity shock, one period before the end (B):
// at z = 1.01 entrants come in at the wage where the entrants' value is B's
// own (V_0 + ce = V_B + ce), filling the labour force; at z = 0.95 the
// incumbents alone demand more than it at that wage, no firm enters, and
// the period splits at the threshold (by hand: theta from the demands just
// below and above it).
TEST(PathTest, FirstPeriodOfAShockByHand) {
  const std::vector<std::string> sets = {"wage_method=bracket", "na=12", "nl=80"};
  const std::unique_ptr<firm::Run> b = Solved(sets);
  const ModelState& s = b->s;
  const double target = EntryValue(s);
  for (const double z : {1.01, 0.95}) {
    SCOPED_TRACE(z);
    const FlushToZeroScope flush_to_zero;
    PathInputs in = Inputs(*b, *b, 1.0, 1);
    in.z = {z};
    in.moving = 1;
    const PathResult r = WagePath(s, in,
                                  [](int, const PathPeriod&, const std::vector<double>&,
                                     const PeriodChoices*, const PeriodChoices&) {});
    ASSERT_EQ(r.periods.size(), 1u);
    const PathPeriod& first = r.periods[0];
    const auto demand = [&](const HandStep& h) {
      double sum = 0;
      for (int i = 0; i < s.states(); ++i) sum += s.ellgrid[h.k[i] - 1] * in.incumbents[i];
      return sum;
    };
    const auto value = [&](const HandStep& h) {
      double sum = 0;
      for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) sum += s.entmass * h.w[s.Idx(a, 1)];
      return sum;
    };
    const HandStep at = ByHand(s, s.W, z, first.wage);
    if (z > 1) {
      ASSERT_EQ(first.clearing, Clearing::kEntry);
      EXPECT_GT(first.wage, s.wage);
      EXPECT_NEAR(value(at), target, 1e-12 * std::fabs(target));
      double entrants = 0;
      for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) {
        entrants += s.entmass * s.ellgrid[at.k[s.Idx(a, 1)] - 1];
      }
      const double entry = (in.labor_force - demand(at)) / entrants;
      EXPECT_GT(entry, 0.0);
      EXPECT_NEAR(first.entry, entry, 1e-12 * entry);
    } else {
      ASSERT_EQ(first.clearing, Clearing::kSplit);
      EXPECT_EQ(first.entry, 0.0);
      EXPECT_LT(first.wage, s.wage);
      // The threshold by hand lies within rounding of the path's: the
      // choices a relative 1e-9 below and above it are the split's two.
      const HandStep below = ByHand(s, s.W, z, first.lower * (1 - 1e-9));
      const double d_lo = demand(below), d_hi = demand(ByHand(s, s.W, z, first.wage * (1 + 1e-9)));
      EXPECT_GT(d_lo, in.labor_force);
      EXPECT_LE(d_hi, in.labor_force);
      EXPECT_NEAR(first.theta, (in.labor_force - d_hi) / (d_lo - d_hi), 1e-9);
      EXPECT_LE(value(at), target);  // entry does not pay at the threshold
    }
  }
}

// A path solved again at t = 3 from the firms it reached there, with the
// same foreseen inputs, gives the rest of the path.
TEST(PathTest, ShockIsTimeConsistent) {
  const std::vector<std::string> sets = {"wage_method=bracket", "na=12", "nl=80"};
  const std::unique_ptr<firm::Run> b = Solved(sets);
  const ModelState& s = b->s;
  const FlushToZeroScope flush_to_zero;
  constexpr int kPeriods = 40, kAt = 3;
  PathInputs in = Inputs(*b, *b, 1.0, kPeriods);
  for (int t = 0; t < kPeriods; ++t) in.z.push_back(1.0 + 0.01 * std::pow(0.9, t));
  in.moving = kPeriods;
  std::vector<double> reached;
  const PathResult whole = WagePath(s, in,
                                    [&](int t, const PathPeriod& p, const std::vector<double>& mu,
                                        const PeriodChoices*, const PeriodChoices&) {
                                      if (t != kAt) return;
                                      reached = mu;
                                      for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) {
                                        reached[s.Idx(a, 1)] -= p.entry * s.entmass;
                                      }
                                    });
  ASSERT_TRUE(whole.converged);
  PathInputs later = in;
  later.periods = kPeriods - kAt;
  later.incumbents = reached;
  later.z.erase(later.z.begin(), later.z.begin() + kAt);
  later.moving = kPeriods - kAt;
  const PathResult rest = WagePath(s, later,
                                   [](int, const PathPeriod&, const std::vector<double>&,
                                      const PeriodChoices*, const PeriodChoices&) {});
  ASSERT_EQ(rest.periods.size() + kAt, whole.periods.size());
  for (size_t t = 0; t < rest.periods.size(); ++t) {
    const PathPeriod &x = rest.periods[t], &y = whole.periods[t + kAt];
    EXPECT_NEAR(x.wage, y.wage, 1e-12 * y.wage) << t;
    EXPECT_NEAR(x.entry, y.entry, 1e-12 * y.entry) << t;
  }
}

}  // namespace
}  // namespace firm
