// studies/transition.cc - the stationary solves, the wage path and the path's statistics.
//
// The wage path. A period's decisions depend on its own wage and on the
// values of the next period, which depend only on later wages; its
// incumbents depend only on earlier decisions. Each path iteration runs the values
// backward at the current wages, then the distribution forward: in a period
// at w_P whose incumbents demand at most Lbar, entry fills the gap; in a
// period above w_P whose two decision sets (just below and just above its
// wage) bracket Lbar, theta splits the incumbents. A period where neither
// holds gets its wage anew, with the next period's values of this iteration:
// w_P if the incumbents then demand at most Lbar, else the threshold found
// by bisection on the wage (the demand is a step function, so a root finder
// that assumes continuity has nothing to gain), down to a bracket of
// relative width 1e-10. The forward pass goes on with the new decisions
// (Gauss-Seidel in time), so an iteration fixes the periods one after the
// other and the later ones see incumbents close to their final ones. An
// iteration that
// changes no wage has used, in every period, the decisions of the backward
// pass at the wages it reports: that path is the answer, with its residuals.
// Where every period has positive entry at w_P the first iteration changes
// nothing. Newton steps on the residuals would need derivatives of a step
// function; the threshold is what the equilibrium is. Where the iterations
// overshoot, they take a share of the change (Path::Run).
#include "studies/transition.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/entry_value.h"
#include "core/float_mode.h"
#include "core/policy.h"
#include "core/real_text.h"
#include "solver/distribution.h"
#include "solver/value_iteration.h"
#include "stats/statistics.h"
#include "studies/compare.h"
#include "studies/transition_checks.h"
#include "sweep/record.h"
#include "tasks/pool.h"

namespace firm::studies {

namespace {

// The parameters that shape the grids, the transition matrix or the entrant band.
constexpr const char* kStateSpace[] = {"na",   "nl",        "ell_max",     "rho",       "sigma",
                                       "abar", "tauchen_m", "grid_method", "ent_first", "ent_last"};

constexpr double kBracketWidth = 1e-10;  // relative width of a threshold's wage bracket

// A stationary solve as the path reads it.
struct Solved {
  ModelState s;
  Statistics st;
  bool sound = false;
  std::vector<RunWarning> warnings;
  std::string row;
};

// A decision set over every state: DecN, DecX and, under an exit shock,
// the chance of exit (empty without one).
struct Decisions {
  std::vector<int32_t> n, x;
  std::vector<double> exit;
  void From(const ModelState& s) {
    n = s.DecN;
    x = s.DecX;
    if (s.p.exit_shock > 0.0) exit = s.ExitProb;
  }
  // The share of a state's firms that exit after the period.
  double Exits(int i) const { return exit.empty() ? x[i] : exit[i]; }
};

// Mass following one decision set, with its weight (theta or 1 - theta).
struct Part {
  const Decisions* d;
  double weight;
};

// The sums over mu_t of one period, a outer and n inner as in the record.
// The statistics record cannot be reused: a split period has two decisions
// per state.
struct PeriodSums {
  double firms = 0, exits = 0, emp = 0, empsq = 0, empexit = 0, surv = 0, empsurv = 0;
  double jc = 0, jd = 0, y = 0, labour = 0, production = 0, cost = 0, still = 0, incumbents = 0;
  double mean_g = 0, mean_n = 0, mean_k = 0, var_g = 0, var_n = 0, var_k = 0, cov = 0;
};

PeriodSums Sum(const ModelState& g, const double* mu, double entry, double wage,
               std::span<const Part> parts) {
  const int na = g.na, nl = g.nl;
  const double* ell = g.ellgrid.data();
  PeriodSums s;
  for (int a = 1; a <= na; ++a) {
    const double e = g.expagrid[a - 1];
    for (int n = 1; n <= nl; ++n) {
      const int i = g.Idx(a, n);
      if (mu[i] == 0.0) continue;
      for (const Part& part : parts) {
        const double m = part.weight * mu[i];
        const int k = part.d->n[i];
        const double x = part.d->Exits(i), l = ell[k - 1];
        const double sv = n == 1 && g.IsEntrant(a) ? m - part.weight * (entry * g.entmass) : m;
        s.firms += m;
        s.exits += m * x;
        s.emp += m * l;
        s.empsq += (m * l) * l;
        s.empexit += (m * x) * l;
        s.surv += sv;
        s.empsurv += sv * l;
        s.jd += (m * x) * l;  // an exiting firm destroys the jobs it chose
        if (k > n) s.jc += (l - ell[n - 1]) * m;
        if (k < n) s.jd += (ell[n - 1] - l) * m;
        s.labour += l * m;
        s.y += ((g.ellpow[k - 1] * e) - g.p.cf) * m;
        s.production += m * (e * g.ellpow[k - 1]);
        const double exit = x * (wage * (g.p.fire_cost * l));
        s.cost += m * (AdjustmentCost(g, wage, n, k) + exit);
        if (n >= 2) {
          s.incumbents += m;
          if (k == n) s.still += m;
        }
      }
    }
  }
  // Growth of log employment over n, k >= 2, weighted by MuSurv / NSurv.
  for (int pass = 0; pass < 2; ++pass) {
    for (int a = 1; a <= na; ++a) {
      for (int n = 2; n <= nl; ++n) {
        const int i = g.Idx(a, n);
        if (mu[i] == 0.0) continue;
        for (const Part& part : parts) {
          const int k = part.d->n[i];
          if (k < 2) continue;
          const double ln = std::log(ell[n - 1]), lk = std::log(ell[k - 1]);
          const double w = (part.weight * mu[i]) / s.surv;
          if (pass == 0) {
            s.mean_g += (lk - ln) * w;
            s.mean_n += ln * w;
            s.mean_k += w * lk;
          } else {
            const double dk = lk - s.mean_k, dn = ln - s.mean_n, gr = (lk - s.mean_g) - ln;
            s.var_k += (dk * dk) * w;
            s.var_g += (gr * gr) * w;
            s.var_n += (dn * dn) * w;
            s.cov += (w * dn) * dk;
          }
        }
      }
    }
  }
  return s;
}

TransitionPeriod Row(const ModelState& g, int t, const double* mu, double entry, double wage,
                     double theta, double value, std::span<const Part> parts) {
  const PeriodSums s = Sum(g, mu, entry, wage, parts);
  TransitionPeriod r;
  r.t = t;
  r.wage = wage;
  r.entry_mass = entry;
  r.entry_binds = entry > 0 ? 1.0 : 0.0;
  r.theta = theta;
  r.entry_value = value;
  r.firm_count = s.firms;
  r.exitrate = s.exits / s.firms;
  r.avgemp = s.emp / s.firms;
  r.avgemp_incumbents = s.empsurv / s.surv;
  r.avgemp_exiters = s.empexit / s.exits;
  r.coworker_mean = s.empsq / s.emp;
  r.VarG = s.var_g;
  r.Correlation = s.cov / std::sqrt(s.var_n * s.var_k);
  r.JC = s.jc / s.emp;
  r.JD = s.jd / s.emp;
  r.labor = s.labour;
  r.production = s.production;
  r.adjust_cost = s.cost;
  r.tax_revenue = g.p.output_tax * s.production;
  r.inaction = s.still / s.incumbents;
  // Adjustment costs and the tax go back to the household unless the
  // adjustment costs are resources used up.
  r.consumption = HouseholdConsumption(g.p, s.y, entry, s.cost);
  r.utility = std::log(r.consumption);
  return r;
}

// Employment over a mass under a decision set, and that of the unit entrants.
double Demand(const ModelState& g, const Decisions& d, const std::vector<double>& mass) {
  double sum = 0.0;
  for (int i = 0; i < g.states(); ++i) {
    if (mass[i] != 0.0) sum += g.ellgrid[d.n[i] - 1] * mass[i];
  }
  return sum;
}

double EntrantDemand(const ModelState& g, const Decisions& d) {
  double sum = 0.0;
  for (int a = g.p.ent_first; a <= g.p.ent_last; ++a) {
    sum += g.entmass * g.ellgrid[d.n[g.Idx(a, 1)] - 1];
  }
  return sum;
}

struct Stopped {};

// The path's machinery over P's grids: one Bellman step, one distribution step.
class Path {
 public:
  Path(const Solved& b, const Solved& p, const TransitionOptions& o,
       const std::function<bool()>& poll)
      : b_(b), p_(p), o_(o), poll_(poll), v_(p.s), d_(p.s), ws_(p.s) {
    v_.p.maxitV = 1;                          // a solve is one Bellman step from WOld
    d_.p.maxitMu = 1;                         // a solve is one step from MuOld
    d_.p.dist_method = DistMethod::kIterate;  // a step, not the stationary solve
    d_.entmass = 0.0;                         // without entrants
    target_ = p.s.Mu;
  }

  TransitionResult Run();

 private:
  // `poll` at most every 20 ms: a front end's poll may take a lock.
  void Poll() {
    if (!poll_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - polled_ < std::chrono::milliseconds(20)) return;
    polled_ = now;
    if (!poll_()) throw Stopped{};
  }
  // One Bellman step at `wage` from `next`: v_.W and the decisions, by the
  // stationary value solve capped at one step.
  void Bellman(const std::vector<double>& next, double wage, Decisions* into) {
    std::copy(next.begin(), next.end(), v_.WOld.begin());
    v_.wage = wage;
    SolveValueFunction(v_, ws_);
    if (into) into->From(v_);
  }
  // out += weight * (mu after one step of the distribution without entrants):
  // the stationary iteration's own step, on a state whose entrant mass is 0
  // and whose cap is one step (at the cap it keeps that step's distribution).
  void Step(const std::vector<double>& mu, const Decisions& d, double weight,
            std::vector<double>& out) {
    std::copy(d.n.begin(), d.n.end(), d_.DecN.begin());
    std::copy(d.x.begin(), d.x.end(), d_.DecX.begin());
    std::copy(d.exit.begin(), d.exit.end(), d_.ExitProb.begin());
    std::copy(mu.begin(), mu.end(), d_.MuOld.begin());
    std::fill(d_.Mu.begin(), d_.Mu.end(), 0.0);
    SolveDistribution(d_, ws_);
    for (size_t i = 0; i < out.size(); ++i) out[i] += weight * d_.Mu[i];
  }
  // The threshold wage of period t for incumbents `mass`, with next values
  // `next`: false when w_P clears with entry (then hi_ holds its decisions).
  bool Threshold(const std::vector<double>& next, const std::vector<double>& mass, double guess,
                 double& lo, double& hi);
  void Backward();
  bool Forward();

  const Solved& b_;
  const Solved& p_;
  const TransitionOptions& o_;
  const std::function<bool()>& poll_;
  std::chrono::steady_clock::time_point polled_{};
  ModelState v_, d_;
  SolverWorkspace ws_;
  std::vector<double> target_;  // MM' Mu_P once scaled
  double lbar_ = 0, wp_ = 0;
  // Per period: the wage, the lower end of its bracket (0 at w_P), the
  // values W_t (W_[H] = P's), the decisions at the wage and at the lower end,
  // and the entrants' value.
  std::vector<double> wage_, lo_, value_;
  std::vector<std::vector<double>> w_;
  std::vector<Decisions> dec_, dec_lo_;
  Decisions scratch_lo_, scratch_hi_;
  // The last forward pass.
  int end_ = 0;
  bool reached_ = false;
  double distance_ = 0, residual_ = 0, gap_ = 0, later_ = 0;
  bool no_threshold_ = false;
  double change_ = 0;     // largest |clearing wage - wage| / w_P of the last pass
  double damping_ = 1.0;  // share of that change the next iteration takes
  std::vector<TransitionPeriod> rows_;
};

bool Path::Threshold(const std::vector<double>& next, const std::vector<double>& mass, double guess,
                     double& lo, double& hi) {
  const auto excess = [&](double w, Decisions& d) {
    Poll();
    Bellman(next, w, &d);
    return Demand(v_, d, mass) > lbar_;
  };
  if (!excess(wp_, scratch_hi_)) return false;
  lo = wp_;
  // Near the last threshold first, then from w_P up.
  double step = guess > wp_ ? guess * 1e-8 : wp_ * 1e-3;
  hi = std::max(guess, wp_) + step;
  if (guess > wp_ && guess - step > wp_ && excess(guess - step, scratch_lo_)) lo = guess - step;
  for (int i = 0; excess(hi, scratch_hi_); ++i) {
    lo = hi;
    step *= 2;
    hi = hi + step;
    if (i > 200 || !std::isfinite(hi)) {
      no_threshold_ = true;  // demand never falls to Lbar: no equilibrium here
      return false;
    }
  }
  while (hi - lo > kBracketWidth * hi) {
    const double mid = lo + (hi - lo) / 2;
    if (excess(mid, scratch_lo_)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  Bellman(next, lo, &scratch_lo_);
  Bellman(next, hi, &scratch_hi_);
  return true;
}

void Path::Backward() {
  const int H = o_.periods;
  for (int t = H - 1; t >= 0; --t) {
    Poll();
    if (lo_[t] > 0) Bellman(w_[t + 1], lo_[t], &dec_lo_[t]);
    Bellman(w_[t + 1], wage_[t], &dec_[t]);
    w_[t] = v_.W;
    value_[t] = EntryValue(v_);
  }
}

// One forward pass, its periods' statistics in rows_: true when it changed a
// wage, change_ the largest change the clearing wages asked for.
bool Path::Forward() {
  const int H = o_.periods;
  const ModelState& g = v_;
  const double ce = p_.s.p.ce_entry;
  std::vector<double> mass(g.states()), next(g.states()), mu(g.states());
  for (int i = 0; i < g.states(); ++i) mass[i] = b_.st.MM * b_.s.Mu[i];
  for (int a = g.p.ent_first; a <= g.p.ent_last; ++a) {
    const int i = g.Idx(a, 1);
    mass[i] = b_.st.MM * (b_.s.Mu[i] - b_.s.entmass);
  }
  double total = 0.0;
  for (double m : target_) total += m;
  bool changed = false;
  double middle = 0.0;  // the distance at H / 2
  later_ = 0.0;
  rows_.clear();
  residual_ = gap_ = change_ = 0.0;
  reached_ = false;
  end_ = H - 1;
  for (int t = 0; t < H; ++t) {
    Poll();
    double theta = 1.0, entry = 0.0;
    const Decisions* hi = &dec_[t];
    const Decisions* lo = nullptr;
    bool fits = false;
    if (lo_[t] == 0) {
      const double demand = Demand(g, dec_[t], mass);
      fits = demand <= lbar_;
      if (fits) {
        entry = (lbar_ - demand) / EntrantDemand(g, dec_[t]);
        const double err = value_[t] + ce;
        residual_ = std::max(residual_, entry > 0 ? std::fabs(err) : std::max(err, 0.0));
      } else {
        gap_ = std::max(gap_, (demand - lbar_) / lbar_);
      }
    } else {
      const double d_lo = Demand(g, dec_lo_[t], mass), d_hi = Demand(g, dec_[t], mass);
      fits = d_lo > lbar_ && d_hi <= lbar_;
      if (fits) {
        theta = (lbar_ - d_hi) / (d_lo - d_hi);
        lo = &dec_lo_[t];
        residual_ = std::max(residual_, std::max(value_[t] + ce, 0.0));
      } else {
        gap_ = std::max(gap_, std::fabs(d_hi - lbar_) / lbar_);
      }
    }
    double wage = wage_[t];
    if (!fits) {
      // The wage that clears this period given the next period's values of
      // this iteration; the pass goes on with its decisions. The next
      // iteration takes it, or a step towards it while the iterations oscillate.
      changed = true;
      double wlo = 0, whi = 0;
      const bool split = Threshold(w_[t + 1], mass, wage_[t], wlo, whi);
      if (split) {
        wage = whi;
        const double d_lo = Demand(g, scratch_lo_, mass), d_hi = Demand(g, scratch_hi_, mass);
        theta = (lbar_ - d_hi) / (d_lo - d_hi);
        lo = &scratch_lo_;
      } else {
        wage = wp_;
        entry = (lbar_ - Demand(g, scratch_hi_, mass)) / EntrantDemand(g, scratch_hi_);
      }
      hi = &scratch_hi_;
      change_ = std::max(change_, std::fabs(wage - wage_[t]) / wp_);
      if (damping_ == 1.0) {
        wage_[t] = wage;
        lo_[t] = split ? wlo : 0.0;
      } else {
        const double step = wage_[t] + damping_ * (wage - wage_[t]);
        wage_[t] = step;
        lo_[t] = step > wp_ ? step * (1 - kBracketWidth) : 0.0;
      }
    }
    // mu_t, its distance to P', its statistics and the next incumbents.
    mu = mass;
    if (entry != 0) {
      for (int a = g.p.ent_first; a <= g.p.ent_last; ++a) {
        mu[g.Idx(a, 1)] += entry * g.entmass;
      }
    }
    double dist = 0.0;
    for (int i = 0; i < g.states(); ++i) dist += std::fabs(mu[i] - target_[i]);
    distance_ = dist / total;
    if (t == H / 2) middle = distance_;
    if (H >= 8 && t == H - 1 - H / 4) later_ = distance_ / middle;
    {
      const Part both[2] = {{lo, theta}, {hi, 1.0 - theta}};
      const Part one[1] = {{hi, 1.0}};
      rows_.push_back(Row(g, t, mu.data(), entry, wage, theta, value_[t],
                          lo ? std::span<const Part>(both) : std::span<const Part>(one)));
    }
    if (distance_ <= o_.tol) {
      end_ = t;
      reached_ = true;
      break;
    }
    std::fill(next.begin(), next.end(), 0.0);
    if (lo) {
      Step(mu, *lo, theta, next);
      Step(mu, *hi, 1.0 - theta, next);
    } else {
      Step(mu, *hi, 1.0, next);
    }
    mass.swap(next);
  }
  // Past the end the wage is w_P.
  for (int t = end_ + 1; t < H; ++t) {
    if (wage_[t] != wp_ || lo_[t] != 0) changed = true;
    wage_[t] = wp_;
    lo_[t] = 0;
  }
  return changed;
}

TransitionResult Path::Run() {
  const int H = o_.periods;
  TransitionResult r;
  r.baseline_wage = b_.s.wage;
  r.policy_wage = p_.s.wage;
  lbar_ = b_.st.labor;
  wp_ = p_.s.wage;
  r.labor_force = lbar_;
  r.scale = lbar_ / p_.st.L;
  for (double& m : target_) m *= r.scale;
  wage_.assign(H, wp_);
  lo_.assign(H, 0.0);
  value_.assign(H, 0.0);
  w_.assign(H + 1, {});
  w_[H] = p_.s.W;
  dec_.resize(H);
  dec_lo_.resize(H);
  // Iterations take the clearing wages whole while the changes they ask for
  // shrink. When an iteration asks for no smaller a change than the one before
  // (the periods' wages feed back through the values and the incumbents and
  // overshoot, as with large firing costs), the next takes half the share of
  // the one before (down to 1/64), and each iteration after a shrinking change
  // half as much again (up to the whole): the last iterations take the clearing
  // wages whole, so the answer is a path of thresholds and entry.
  bool changed = true;
  double last = std::numeric_limits<double>::infinity();
  while (changed && r.iterations < o_.max_iter) {
    ++r.iterations;
    Backward();
    changed = Forward();
    if (changed) {
      damping_ = change_ < last ? std::min(1.0, damping_ * 1.5) : std::max(damping_ / 2, 1.0 / 64);
    }
    last = change_;
  }
  {
    // B's stationary period at its scale.
    std::vector<double> mu(b_.s.states());
    for (int i = 0; i < b_.s.states(); ++i) mu[i] = b_.st.MM * b_.s.Mu[i];
    Decisions d;
    d.From(b_.s);
    const Part one[1] = {{&d, 1.0}};
    r.rows.push_back(Row(b_.s, -1, mu.data(), b_.st.MM, b_.s.wage, 1.0, EntryValue(b_.s), one));
  }
  // The path of the last iteration; when it changed a wage (at the cap), the
  // path at the wages as they now stand.
  if (changed) {
    Backward();
    Forward();
  }
  r.rows.insert(r.rows.end(), rows_.begin(), rows_.end());
  r.converged = !changed && residual_ <= p_.s.p.tolWage && !no_threshold_;
  r.residual = residual_;
  r.labor_gap = gap_;
  r.end = end_;
  r.reached = reached_;
  r.distance = distance_;
  r.later_fall = later_;
  if (!reached_ && wage_[H - 1] == wp_ && lo_[H - 1] == 0) {
    Decisions stationary;
    stationary.From(p_.s);
    const Decisions& ending = dec_[H - 1];
    r.values_move =
        ending.n != stationary.n || ending.x != stationary.x || ending.exit != stationary.exit;
  }
  r.baseline_consumption = b_.st.ConsumptionFixedLabor;
  r.steady_consumption = p_.st.Consumption * r.scale;
  const double beta = b_.s.p.beta;
  double welfare = 0.0, discount = 1.0;
  for (const TransitionPeriod& row : r.rows) {
    if (row.t < 0) continue;
    if (row.t >= end_ && reached_) break;
    welfare += discount * row.utility;
    discount *= beta;
  }
  const double u_b = std::log(r.baseline_consumption), u_p = std::log(r.steady_consumption);
  welfare += discount * u_p / (1.0 - beta);
  r.lambda_path = std::exp((1.0 - beta) * welfare - u_b) - 1.0;
  r.lambda_steady = r.steady_consumption / r.baseline_consumption - 1.0;
  return r;
}

// Fixed mode: unit entry every period and P's decisions at the fixed wage.
TransitionResult FixedPath(const Solved& b, const Solved& p, const TransitionOptions& o,
                           const std::function<bool()>& poll) {
  TransitionResult r;
  r.mode = Mode::kFixed;
  r.baseline_wage = b.s.wage;
  r.policy_wage = p.s.wage;
  r.iterations = 0;
  const ModelState& g = p.s;
  ModelState d = p.s;
  d.p.maxitMu = 1;
  d.p.dist_method = DistMethod::kIterate;  // a step, not the stationary solve
  d.entmass = 0.0;
  SolverWorkspace ws(d);
  Decisions dec, bdec;
  dec.From(p.s);
  bdec.From(b.s);
  const double value = EntryValue(p.s);
  {
    const Part one[1] = {{&bdec, 1.0}};
    r.rows.push_back(Row(b.s, -1, b.s.Mu.data(), 1.0, b.s.wage, 1.0, EntryValue(b.s), one));
  }
  std::vector<double> mu = b.s.Mu;
  for (int a = g.p.ent_first; a <= g.p.ent_last; ++a) mu[g.Idx(a, 1)] -= b.s.entmass;
  double total = 0.0;
  for (double m : p.s.Mu) total += m;
  const Part one[1] = {{&dec, 1.0}};
  r.end = o.periods - 1;
  for (int t = 0; t < o.periods; ++t) {
    if (poll && !poll()) throw Stopped{};
    for (int a = g.p.ent_first; a <= g.p.ent_last; ++a) mu[g.Idx(a, 1)] += g.entmass;
    double dist = 0.0;
    for (int i = 0; i < g.states(); ++i) dist += std::fabs(mu[i] - p.s.Mu[i]);
    r.distance = dist / total;
    r.rows.push_back(Row(g, t, mu.data(), 1.0, g.wage, 1.0, value, one));
    if (r.distance <= o.tol) {
      r.end = t;
      r.reached = true;
      break;
    }
    std::copy(dec.n.begin(), dec.n.end(), d.DecN.begin());
    std::copy(dec.x.begin(), dec.x.end(), d.DecX.begin());
    std::copy(dec.exit.begin(), dec.exit.end(), d.ExitProb.begin());
    d.MuOld = mu;
    std::fill(d.Mu.begin(), d.Mu.end(), 0.0);
    SolveDistribution(d, ws);
    mu = d.Mu;
  }
  return r;
}

}  // namespace

std::span<const TransitionColumn> TransitionColumns() {
  using P = TransitionPeriod;
  static const TransitionColumn columns[] = {
      {"t", &P::t, false},
      {"wage", &P::wage, false},
      {"entry_mass", &P::entry_mass, false},
      {"entry_binds", &P::entry_binds, false},
      {"theta", &P::theta, false},
      {"entry_value", &P::entry_value, false},
      {"firm_count", &P::firm_count, false},
      {"exitrate", &P::exitrate, false},
      {"avgemp", &P::avgemp, false},
      {"avgemp_incumbents", &P::avgemp_incumbents, false},
      {"avgemp_exiters", &P::avgemp_exiters, false},
      {"coworker_mean", &P::coworker_mean, false},
      {"VarG", &P::VarG, false},
      {"Correlation", &P::Correlation, false},
      {"JC", &P::JC, false},
      {"JD", &P::JD, false},
      {"labor", &P::labor, false},
      {"production", &P::production, false},
      {"consumption", &P::consumption, true},
      {"adjust_cost", &P::adjust_cost, false},
      {"tax_revenue", &P::tax_revenue, false},
      {"inaction", &P::inaction, false},
      {"utility", &P::utility, true},
  };
  return columns;
}

void CheckTransition(const ModelSpec& baseline, const ModelSpec& policy,
                     const TransitionOptions& options) {
  for (const char* name : kStateSpace) {
    if (policy.given.count(name)) {
      throw InputError("--policy " + std::string(name),
                       "changes the state space (grids, transition matrix, entrant band); a "
                       "transition keeps the baseline's");
    }
  }
  if (options.periods < 1) throw InputError("--periods", "must be >= 1");
  if (!(options.tol > 0) || !std::isfinite(options.tol)) {
    throw InputError("--tol", "must be > 0 and finite");
  }
  if (options.max_iter < 1) throw InputError("--max-iter", "must be >= 1");
  baseline.Checked();
  policy.Checked();
}

std::optional<TransitionResult> Transition(const ModelSpec& baseline, const ModelSpec& policy,
                                           const TransitionOptions& options,
                                           const std::function<bool()>& poll) {
  CheckTransition(baseline, policy, options);
  CheckTransitionMemory(baseline, policy, options);
  const Parameters models[2] = {Tight(baseline, baseline).Checked(),
                                Tight(policy, baseline).Checked()};
  Solved solved[2];
  std::atomic<int> done{0};
  tasks::SolveAll(
      2, options.workers, baseline.mode, [&](int64_t i) { return models[i]; },
      [&](int64_t i, const firm::Run& run) {
        solved[i].s = run.s;
        solved[i].st = run.st;
        solved[i].sound = Sound(run);
        solved[i].warnings = RunWarnings(run);
        solved[i].row = std::to_string(i) + "," + sweep::RecordRow(run);
        done.fetch_add(1);  // each index is written by the one worker that solved it
      },
      poll);
  if (done.load() < 2) return std::nullopt;
  const FlushToZeroScope flush_to_zero;
  std::optional<TransitionResult> r;
  try {
    if (baseline.mode == Mode::kFixed) {
      r = FixedPath(solved[0], solved[1], options, poll);
    } else {
      Path path(solved[0], solved[1], options, poll);
      r = path.Run();
      r->lambda_compare = ConsumptionEquivalent(solved[0].st, models[0], solved[1].st, models[1]);
    }
  } catch (const Stopped&) {
    return std::nullopt;
  }
  r->baseline_sound = solved[0].sound;
  r->policy_sound = solved[1].sound;
  r->stationary_warnings.clear();
  for (const auto& [which, w] : {std::pair{"the baseline: ", &solved[0].warnings},
                                 std::pair{"the policy: ", &solved[1].warnings}}) {
    for (const RunWarning& x : *w) r->stationary_warnings.push_back({x.kind, which + x.text});
  }
  r->baseline_row = solved[0].row;
  r->policy_row = solved[1].row;
  r->max_iter = options.max_iter;
  JudgeWelfare(*r, {solved[0].st.viable, solved[1].st.viable}, models[1]);
  return r;
}

std::string TransitionCsv(const TransitionResult& r) {
  std::string out;
  const auto shown = [&](const TransitionColumn& c) {
    return r.mode == Mode::kWage || !c.wage_only;
  };
  for (const TransitionColumn& c : TransitionColumns()) {
    if (!shown(c)) continue;
    if (!out.empty()) out += ',';
    out += c.name;
  }
  out += '\n';
  for (const TransitionPeriod& row : r.rows) {
    bool first = true;
    for (const TransitionColumn& c : TransitionColumns()) {
      if (!shown(c)) continue;
      if (!first) out += ',';
      first = false;
      AppendRealText(out, row.*c.field);
    }
    out += '\n';
  }
  return out;
}

std::vector<RunWarning> TransitionWarnings(const TransitionResult& r) {
  std::vector<RunWarning> lines = r.stationary_warnings;
  if (!r.converged) {
    // Before the limit the iterations stop only when no wage changed: more
    // of them would find the same path.
    const bool at_limit = r.iterations >= r.max_iter;
    const char* advice =
        !r.stationary_converged()
            ? " (the stationary solves warned about above are its ends: fix them first)"
        : at_limit ? " (raise the limit on path iterations, max_iter)"
                   : " (its wages no longer change: more path iterations, max_iter, do not help)";
    lines.push_back({WarningKind::kWageLoop,
                     "the wage path did not meet the equilibrium conditions after " +
                         std::to_string(r.iterations) +
                         " path iterations: largest free-entry residual " + RealText(r.residual) +
                         ", labour gap " + RealText(r.labor_gap) + advice});
  }
  if (!r.reached) {
    // A distance that fell by less than half from H / 2 to 3H / 4 is held by
    // the values' tolerance when the path ends on other decisions than P's;
    // else the horizon is short.
    const bool held = r.values_move && r.later_fall > 0.5;
    lines.push_back(
        {WarningKind::kDistributionLoop,
         "the distribution is still " + RealText(r.distance) +
             " (relative) from the new stationary one after " + std::to_string(r.rows.size() - 1) +
             (held ? " periods, and no longer falls: P's values still move at the values' "
                     "tolerance (tighten tolV)"
                   : " periods (raise the horizon, periods)")});
  }
  lines.insert(lines.end(), r.verdicts.begin(), r.verdicts.end());
  return lines;
}

bool TransitionSound(const TransitionResult& r) {
  return r.stationary_converged() && r.converged && r.reached && r.verdicts.empty();
}

}  // namespace firm::studies
