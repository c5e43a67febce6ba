// tests/studies/transition_test.cc - the path after a policy change.
#include "studies/transition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/float_mode.h"
#include "program/flows.h"
#include "studies/compare.h"

namespace firm::studies {
namespace {

ModelSpec Spec(const std::vector<std::string>& sets, Mode mode = Mode::kWage) {
  ModelSpec spec;
  spec.mode = mode;
  for (const std::string& s : sets) spec.Set(s);
  return spec;
}

TransitionResult Path(const ModelSpec& b, const std::vector<std::string>& policy,
                      TransitionOptions o = {}) {
  const std::optional<TransitionResult> r = Transition(b, PolicyModel(b, policy), o, {});
  EXPECT_TRUE(r.has_value());
  return *r;
}

// A stationary solve as the transition makes its own.
std::unique_ptr<firm::Run> Solve(const ModelSpec& spec) {
  Parameters p = spec.Checked();
  p.dist_rule = DistRule::kTotal;
  p.tolMu = 1e-13;
  std::unique_ptr<firm::Run> run;
  SolveQuietly(spec.mode, p, run);
  return run;
}

void ExpectRelative(double got, double want, double tol, const char* what) {
  EXPECT_LE(std::fabs(got - want), tol * std::fabs(want)) << what << ": " << got << " vs " << want;
}

// Row t's statistics against a stationary record scaled by `scale`.
void ExpectStationary(const TransitionPeriod& r, const Statistics& st, double scale, double tol) {
  ExpectRelative(r.wage, st.wage, tol, "wage");
  ExpectRelative(r.firm_count, st.NFirm * scale, tol, "firm_count");
  ExpectRelative(r.entry_mass, scale, tol, "entry_mass");
  ExpectRelative(r.exitrate, st.ExitRate, tol, "exitrate");
  ExpectRelative(r.avgemp, st.AvgEmp, tol, "avgemp");
  ExpectRelative(r.avgemp_incumbents, st.AvgEmpSurv, tol, "avgemp_incumbents");
  ExpectRelative(r.avgemp_exiters, st.AvgEmpExit, tol, "avgemp_exiters");
  ExpectRelative(r.coworker_mean, st.CoworkerMean, tol, "coworker_mean");
  ExpectRelative(r.VarG, st.VarG, tol, "VarG");
  ExpectRelative(r.Correlation, st.Correlation, tol, "Correlation");
  ExpectRelative(r.JC, st.JC, tol, "JC");
  ExpectRelative(r.JD, st.JD, tol, "JD");
  ExpectRelative(r.labor, st.L * scale, tol, "labor");
  ExpectRelative(r.consumption, st.Consumption * scale, tol, "consumption");
  if (st.AdjustCost != 0) ExpectRelative(r.adjust_cost, st.AdjustCost * scale, tol, "adjust_cost");
  if (st.TaxRevenue != 0) ExpectRelative(r.tax_revenue, st.TaxRevenue * scale, tol, "tax_revenue");
  if (!std::isnan(st.Inaction)) ExpectRelative(r.inaction, st.Inaction, tol, "inaction");
}

// A policy equal to the baseline leaves the economy where it is: every
// period is B's stationary period, and no welfare changes.
TEST(TransitionTest, EmptyChangeIsConstant) {
  const ModelSpec b = Spec({"wage_method=bracket", "na=10", "nl=60"});
  TransitionOptions o;
  o.periods = 6;
  o.tol = 1e-300;  // run to the horizon
  const TransitionResult r = Path(b, {"fire_cost=0", "hire_cost=0"}, o);
  const std::unique_ptr<firm::Run> base = Solve(b);
  ASSERT_EQ(r.rows.size(), 7u);
  EXPECT_EQ(r.iterations, 1);
  EXPECT_TRUE(r.converged);
  for (const TransitionPeriod& row : r.rows) {
    SCOPED_TRACE(row.t);
    EXPECT_EQ(row.wage, base->st.wage);
    ExpectStationary(row, base->st, base->st.MM, 1e-10);
  }
  EXPECT_NEAR(*r.lambda_path, 0.0, 1e-10);
  EXPECT_NEAR(*r.lambda_steady, 0.0, 1e-10);
  EXPECT_NEAR(*r.lambda_compare, 0.0, 1e-10);
}

// Fire costs: entry stays positive, the wage is w_P from the first iteration on,
// the path reaches P'. Hire costs: the incumbents are too large at first,
// entry is zero and the wage above w_P, falling to it. The firing cost's
// welfare numbers agree with an independent computation at the default grid
// (-0.14 %, -0.70 %, -1.09 %). A firing cost of a period's wage makes the
// iterations overshoot: they settle with damping, on a path whose wage falls
// for seven periods without entry.
TEST(TransitionTest, ReachesThePolicyStationaryState) {
  struct Case {
    const char* policy;
    double lambda_path, lambda_steady, lambda_compare;
    int zero_entry_periods;
  };
  const double none = std::nan("");
  const Case cases[] = {{"fire_cost=0.1", -0.0014, -0.0070, -0.0109, 0},
                        {"hire_cost=0.5", -0.0183, -0.0476, -0.0817, 3},
                        {"fire_cost=1", none, none, none, 7}};
  const ModelSpec b = Spec({"wage_method=bracket"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    const TransitionResult r = Path(b, {c.policy});
    const std::unique_ptr<firm::Run> p = Solve(PolicyModel(b, std::vector<std::string>{c.policy}));
    const std::unique_ptr<firm::Run> base = Solve(b);
    EXPECT_TRUE(r.converged);
    EXPECT_TRUE(r.reached);
    EXPECT_LE(r.residual, p->s.p.tolWage);
    if (c.zero_entry_periods == 0) {
      EXPECT_EQ(r.iterations, 1);
    }
    const double scale = base->st.labor / p->st.L;
    ExpectStationary(r.rows.back(), p->st, scale, 1e-8);
    for (size_t i = 1; i < r.rows.size(); ++i) {
      const TransitionPeriod& row = r.rows[i];
      SCOPED_TRACE(row.t);
      ExpectRelative(row.labor, base->st.labor, 1e-12, "labor");
      if (row.t < c.zero_entry_periods) {
        EXPECT_EQ(row.entry_mass, 0.0);
        EXPECT_GT(row.wage, p->st.wage);
        if (i > 1) {
          EXPECT_LT(row.wage, r.rows[i - 1].wage);
        }
        EXPECT_GE(row.theta, 0.0);
        EXPECT_LE(row.theta, 1.0);
        EXPECT_LE(row.entry_value, -p->s.p.ce_entry + p->s.p.tolWage);
      } else {
        EXPECT_GT(row.entry_mass, 0.0);
        EXPECT_EQ(row.wage, p->st.wage);
        EXPECT_EQ(row.theta, 1.0);
      }
    }
    // lambda_path from the rows: sum_{t<T} beta^t log C_t + beta^T log C_P' / (1 - beta).
    const double beta = base->s.p.beta;
    double welfare = 0, discount = 1;
    for (size_t i = 1; i < r.rows.size() - 1; ++i) {
      welfare += discount * std::log(r.rows[i].consumption);
      discount *= beta;
    }
    welfare += discount * std::log(r.steady_consumption) / (1 - beta);
    const double lambda = std::exp((1 - beta) * welfare - std::log(r.baseline_consumption)) - 1;
    EXPECT_NEAR(*r.lambda_path, lambda, 1e-12);
    if (!std::isnan(c.lambda_path)) {
      EXPECT_NEAR(*r.lambda_path, c.lambda_path, 5e-5);
      EXPECT_NEAR(*r.lambda_steady, c.lambda_steady, 5e-5);
      EXPECT_NEAR(*r.lambda_compare, c.lambda_compare, 5e-5);
    }
  }
}

// The baseline has no distortion, so by the envelope theorem a small firing
// cost f costs welfare of the order f^2: negative, tiny at f = 0.01, and about
// four times as much at twice the cost (an independent computation gives 4.7;
// the grid moves it, and a grid as coarse as na = 10, nl = 60 cannot show it).
// A welfare that charged each entrant a fixed cost too many gained to first
// order instead, whatever lowered entry.
TEST(TransitionTest, SmallFiringCostCostsWelfareOfSecondOrder) {
  const ModelSpec b = Spec({"wage_method=bracket"});
  const TransitionResult small = Path(b, {"fire_cost=0.01"});
  const TransitionResult twice = Path(b, {"fire_cost=0.02"});
  ASSERT_TRUE(small.converged && small.reached && twice.converged && twice.reached);
  EXPECT_LT(*small.lambda_path, 0.0);
  EXPECT_LT(std::fabs(*small.lambda_path), 1e-4);  // below 0.01 % of consumption
  const double ratio = *twice.lambda_path / *small.lambda_path;
  EXPECT_GT(ratio, 3.0);
  EXPECT_LT(ratio, 6.0);
}

// Adjustment costs as resources used up: the same path, each period's
// consumption less that period's adjust_cost, and P' whose consumption
// deducts it.
TEST(TransitionTest, ResourceCostsComeOutOfConsumption) {
  const ModelSpec transfer = Spec({"wage_method=bracket"});
  const ModelSpec resource = Spec({"wage_method=bracket", "cost_treatment=resource"});
  const TransitionResult t = Path(transfer, {"fire_cost=0.1"});
  const TransitionResult r = Path(resource, {"fire_cost=0.1"});
  ASSERT_EQ(t.rows.size(), r.rows.size());
  for (size_t i = 0; i < r.rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.rows[i].wage, t.rows[i].wage);
    EXPECT_EQ(r.rows[i].adjust_cost, t.rows[i].adjust_cost);
    EXPECT_EQ(r.rows[i].consumption, t.rows[i].consumption - t.rows[i].adjust_cost);
  }
  EXPECT_LT(*r.lambda_path, *t.lambda_path);
  EXPECT_LT(*r.lambda_steady, *t.lambda_steady);
}

// Under an exit shock firms exit with a chance, which the distribution's step
// and the statistics weigh: the path still ends at P'.
TEST(TransitionTest, ExitShockPathReachesThePolicy) {
  const ModelSpec b = Spec({"wage_method=bracket", "na=10", "nl=60", "exit_shock=0.5"});
  TransitionOptions o;
  o.periods = 400;
  const TransitionResult r = Path(b, {"hire_cost=0.5"}, o);
  const std::unique_ptr<firm::Run> p =
      Solve(PolicyModel(b, std::vector<std::string>{"hire_cost=0.5"}));
  const std::unique_ptr<firm::Run> base = Solve(b);
  EXPECT_TRUE(r.converged);
  ASSERT_TRUE(r.reached);
  ExpectStationary(r.rows.back(), p->st, base->st.labor / p->st.L, 1e-8);
  ExpectStationary(r.rows.front(), base->st, base->st.MM, 1e-10);
}

// The first two periods on a tiny grid, computed here from the definitions:
// plain Bellman steps backward from P's values at the path's wages, the
// incumbents of B, entry or the split that clears the labour market, and one
// step of the distribution.
class Hand {
 public:
  explicit Hand(const ModelState& g) : g_(g) {}

  struct Choice {
    std::vector<double> W;
    std::vector<int> n, x;
  };
  Choice Bellman(const std::vector<double>& next, double w) const {
    const Parameters& p = g_.p;
    Choice c{std::vector<double>(g_.states()), std::vector<int>(g_.states()),
             std::vector<int>(g_.states())};
    for (int a = 1; a <= g_.na; ++a) {
      for (int n = 1; n <= g_.nl; ++n) {
        double best = -std::numeric_limits<double>::infinity();
        for (int k = 1; k <= g_.nl; ++k) {
          double ev = 0;
          for (int b = 1; b <= g_.na; ++b) ev += g_.tra[g_.Idx(a, b)] * next[g_.Idx(b, k)];
          const double lk = g_.ellgrid[k - 1], ln = g_.ellgrid[n - 1];
          const double exit_value = -w * p.fire_cost * lk;
          const bool exits = ev < exit_value;
          const double cost = k > n   ? w * p.hire_cost * (lk - ln)
                              : k < n ? w * p.fire_cost * (ln - lk)
                                      : 0.0;
          const double v = std::exp(g_.agrid[a - 1]) * std::pow(lk, p.alpha) * (1 - p.output_tax) -
                           p.cf + p.beta * (exits ? exit_value : ev) - lk * w - cost;
          if (v > best) {
            best = v;
            c.W[g_.Idx(a, n)] = v;
            c.n[g_.Idx(a, n)] = k;
            c.x[g_.Idx(a, n)] = exits;
          }
        }
      }
    }
    return c;
  }
  double Demand(const Choice& c, const std::vector<double>& mass) const {
    double sum = 0;
    for (int i = 0; i < g_.states(); ++i) sum += g_.ellgrid[c.n[i] - 1] * mass[i];
    return sum;
  }
  double Entrants(const Choice& c) const {
    double sum = 0;
    for (int a = g_.p.ent_first; a <= g_.p.ent_last; ++a) {
      sum += g_.entmass * g_.ellgrid[c.n[g_.Idx(a, 1)] - 1];
    }
    return sum;
  }
  void Enter(std::vector<double>& mass, double m) const {
    for (int a = g_.p.ent_first; a <= g_.p.ent_last; ++a) mass[g_.Idx(a, 1)] += m * g_.entmass;
  }
  // out += weight * the survivors of mu under c, at their choices.
  void Step(const Choice& c, const std::vector<double>& mu, double weight,
            std::vector<double>& out) const {
    for (int a = 1; a <= g_.na; ++a) {
      for (int n = 1; n <= g_.nl; ++n) {
        const int i = g_.Idx(a, n);
        if (c.x[i]) continue;
        for (int b = 1; b <= g_.na; ++b) {
          out[g_.Idx(b, c.n[i])] += weight * g_.tra[g_.Idx(a, b)] * mu[i];
        }
      }
    }
  }
  double Firms(const std::vector<double>& mu) const {
    double sum = 0;
    for (double m : mu) sum += m;
    return sum;
  }
  // JC, JD and VarG of a period whose mass mu follows `lo` with share theta
  // and `hi` with 1 - theta, without entrants: job flows over employment,
  // and the variance of log growth over n, k >= 2 weighted by mass over all
  // firms.
  struct Flows {
    double JC, JD, VarG;
  };
  Flows Split(const Choice& lo, const Choice& hi, double theta,
              const std::vector<double>& mu) const {
    const std::pair<const Choice*, double> parts[] = {{&lo, theta}, {&hi, 1 - theta}};
    double emp = 0, jc = 0, jd = 0, firms = 0;
    for (const auto& [c, share] : parts) {
      for (int a = 1; a <= g_.na; ++a) {
        for (int n = 1; n <= g_.nl; ++n) {
          const int i = g_.Idx(a, n);
          const double m = share * mu[i], lk = g_.ellgrid[c->n[i] - 1], ln = g_.ellgrid[n - 1];
          emp += m * lk;
          firms += m;
          if (lk > ln) jc += m * (lk - ln);
          if (lk < ln) jd += m * (ln - lk);
          if (c->x[i]) jd += m * lk;
        }
      }
    }
    double mean = 0, var = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& [c, share] : parts) {
        for (int a = 1; a <= g_.na; ++a) {
          for (int n = 2; n <= g_.nl; ++n) {
            const int i = g_.Idx(a, n), k = c->n[i];
            if (k < 2) continue;
            const double w = share * mu[i] / firms;
            const double growth = std::log(g_.ellgrid[k - 1]) - std::log(g_.ellgrid[n - 1]);
            if (pass == 0) {
              mean += w * growth;
            } else {
              var += w * (growth - mean) * (growth - mean);
            }
          }
        }
      }
    }
    return {jc / emp, jd / emp, var};
  }
  // The costs of adjusting employment that mu pays under c at wage w, exits'
  // separations included.
  double AdjustCost(const Choice& c, const std::vector<double>& mu, double w) const {
    const Parameters& p = g_.p;
    double sum = 0;
    for (int a = 1; a <= g_.na; ++a) {
      for (int n = 1; n <= g_.nl; ++n) {
        const int i = g_.Idx(a, n), k = c.n[i];
        const double lk = g_.ellgrid[k - 1], ln = g_.ellgrid[n - 1];
        double cost = k > n   ? w * p.hire_cost * (lk - ln)
                      : k < n ? w * p.fire_cost * (ln - lk)
                              : 0.0;
        if (c.x[i]) cost += w * p.fire_cost * lk;
        sum += mu[i] * cost;
      }
    }
    return sum;
  }
  double Value(const Choice& c) const {
    double sum = 0;
    for (int a = g_.p.ent_first; a <= g_.p.ent_last; ++a) sum += g_.entmass * c.W[g_.Idx(a, 1)];
    return sum;
  }

 private:
  const ModelState& g_;
};

TEST(TransitionTest, FirstPeriodsByHand) {
  struct Case {
    std::vector<std::string> sets;
    bool entry;  // positive entry in periods 0 and 1
  };
  const Case cases[] = {
      {{"wage_method=bracket", "na=4", "nl=5", "ell_max=100"}, true},
      {{"wage_method=bracket", "na=4", "nl=5", "ell_max=100", "cost_treatment=resource"}, true},
      {{"wage_method=bracket", "na=4", "nl=6", "ell_max=5000"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const ModelSpec b = Spec(c.sets);
    const ModelSpec policy = PolicyModel(b, std::vector<std::string>{"hire_cost=0.5"});
    TransitionOptions o;
    o.periods = 3;
    o.tol = 1e-300;
    const TransitionResult r = Path(b, {"hire_cost=0.5"}, o);
    ASSERT_EQ(r.rows.size(), 4u);
    const std::unique_ptr<firm::Run> base = Solve(b), p = Solve(policy);
    const FlushToZeroScope flush_to_zero;
    const Hand hand(p->s);
    const double lbar = base->st.labor, ce_entry = p->s.p.ce_entry, cf = p->s.p.cf;
    const bool resource = p->s.p.cost_treatment == CostTreatment::kResource;
    const double w0 = r.rows[1].wage, w1 = r.rows[2].wage, w2 = r.rows[3].wage;
    const Hand::Choice c2 = hand.Bellman(p->s.W, w2);
    const Hand::Choice c1 = hand.Bellman(c2.W, w1);
    const Hand::Choice c0 = hand.Bellman(c1.W, w0);
    std::vector<double> mass(base->s.Mu);
    for (double& m : mass) m *= base->st.MM;
    hand.Enter(mass, -base->st.MM);
    for (int t = 0; t < 2; ++t) {
      SCOPED_TRACE(t);
      const TransitionPeriod& row = r.rows[t + 1];
      const Hand::Choice& choice = t == 0 ? c0 : c1;
      const Hand::Choice& following = t == 0 ? c1 : c2;
      std::vector<double> next(mass.size(), 0.0);
      double labour = 0;
      if (c.entry) {
        EXPECT_EQ(row.wage, p->st.wage);
        const double m = (lbar - hand.Demand(choice, mass)) / hand.Entrants(choice);
        ASSERT_GT(m, 0);
        ExpectRelative(row.entry_mass, m, 1e-9, "entry_mass");
        EXPECT_NEAR(row.entry_value, -ce_entry, p->s.p.tolWage);
        const double incumbents = hand.Firms(mass);
        hand.Enter(mass, m);
        hand.Step(choice, mass, 1.0, next);
        labour = hand.Demand(choice, mass);
        // Production less the incumbents' fixed costs, the entrants' entry
        // cost in place of their first fixed cost, and resource costs.
        const double cost = hand.AdjustCost(choice, mass, row.wage);
        ASSERT_GT(cost, 0);
        ExpectRelative(row.adjust_cost, cost, 1e-9, "adjust_cost");
        ExpectRelative(
            row.consumption,
            row.production - cf * incumbents - m * (cf - ce_entry) - (resource ? cost : 0.0), 1e-9,
            "consumption");
      } else {
        // The wage is a threshold: just below it the incumbents demand more
        // than Lbar, at it no more; theta mixes the two to Lbar.
        EXPECT_GT(row.wage, p->st.wage);
        EXPECT_EQ(row.entry_mass, 0.0);
        const double wage = t == 0 ? w0 : w1;
        const Hand::Choice below = hand.Bellman(following.W, wage * (1 - 1e-10));
        const double d_lo = hand.Demand(below, mass), d_hi = hand.Demand(choice, mass);
        EXPECT_GT(d_lo, lbar);
        EXPECT_LE(d_hi, lbar);
        const double theta = (lbar - d_hi) / (d_lo - d_hi);
        EXPECT_NEAR(row.theta, theta, 1e-9);
        const Hand::Flows flows = hand.Split(below, choice, theta, mass);
        ExpectRelative(row.JC, flows.JC, 1e-9, "JC");
        ExpectRelative(row.JD, flows.JD, 1e-9, "JD");
        ExpectRelative(row.VarG, flows.VarG, 1e-9, "VarG");
        EXPECT_LE(hand.Value(choice), -ce_entry);
        hand.Step(below, mass, theta, next);
        hand.Step(choice, mass, 1 - theta, next);
        labour = theta * d_lo + (1 - theta) * d_hi;
      }
      ExpectRelative(row.labor, lbar, 1e-12, "labor");
      ExpectRelative(labour, lbar, 1e-12, "labour by hand");
      ExpectRelative(row.firm_count, hand.Firms(mass), 1e-12, "firm_count");
      mass = next;
    }
  }
}

// Fixed mode: unit entry, P's decisions at the fixed wage, the path to P's Mu.
TEST(TransitionTest, FixedModeReachesThePolicyDistribution) {
  const ModelSpec b = Spec({"na=10", "nl=60"}, Mode::kFixed);
  const TransitionResult r = Path(b, {"fire_cost=0.1"});
  const std::unique_ptr<firm::Run> p =
      Solve(PolicyModel(b, std::vector<std::string>{"fire_cost=0.1"}));
  EXPECT_TRUE(r.reached);
  EXPECT_FALSE(r.lambda_path.has_value());
  ExpectRelative(r.rows.back().firm_count, p->st.NFirm, 1e-8, "firm_count");
  ExpectRelative(r.rows.back().JC, p->st.JC, 1e-8, "JC");
  ExpectRelative(r.rows.back().exitrate, p->st.ExitRate, 1e-8, "exitrate");
  for (const TransitionPeriod& row : r.rows) EXPECT_EQ(row.entry_mass, 1.0);
  EXPECT_EQ(TransitionCsv(r).find("consumption"), std::string::npos);
}

TEST(TransitionTest, RefusesBadInput) {
  const ModelSpec b = Spec({});
  const TransitionOptions ok;
  for (const char* grid :
       {"na=30", "nl=100", "rho=0.9", "ent_first=5", "grid_method=rouwenhorst"}) {
    SCOPED_TRACE(grid);
    EXPECT_THROW(CheckTransition(b, PolicyModel(b, std::vector<std::string>{grid}), ok),
                 InputError);
  }
  const ModelSpec p = PolicyModel(b, std::vector<std::string>{"fire_cost=0.1"});
  TransitionOptions o;
  o.periods = 0;
  EXPECT_THROW(CheckTransition(b, p, o), InputError);
  for (const double tol : {0.0, -1e-3, std::nan("")}) {
    o = ok;
    o.tol = tol;
    EXPECT_THROW(CheckTransition(b, p, o), InputError);
  }
  EXPECT_NO_THROW(CheckTransition(b, p, ok));
}

}  // namespace
}  // namespace firm::studies
