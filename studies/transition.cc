// studies/transition.cc - the stationary solves, the path's inputs and rows,
// welfare.
//
// The path itself (the passes and the clearing of each period) is the
// solver's (solver/path.h); its rows are built once, from the converged
// path's masses and choices, by the statistics' sums (stats/statistics.h).
#include "studies/transition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/entry_value.h"
#include "core/policy.h"
#include "core/real_text.h"
#include "solver/path.h"
#include "solver/workspace.h"
#include "stats/statistics.h"
#include "studies/compare.h"
#include "studies/solved_models.h"
#include "studies/transition_checks.h"
#include "tasks/pool.h"

namespace firm::studies {

namespace {

// The parameters that shape the grids, the transition matrix or the entrant band.
constexpr const char* kStateSpace[] = {"na",   "nl",        "ell_max",     "rho",       "sigma",
                                       "abar", "tauchen_m", "grid_method", "ent_first", "ent_last"};

// Parameters that change what a period's choice is: they cannot be dated.
constexpr const char* kChoiceShape[] = {"exit_shock", "cost_treatment"};

// A parameter's held value as a double.
double HeldOf(const ParamInfo& info, const Parameters& p) {
  // Exactly one way of reading applies to an entry: the pointer to a real member, else the one to
  // an integer member, else the word's getter. All come back as a double, so callers can compare
  // and interpolate them alike.
  if (info.real) return p.*info.real;
  if (info.integer) return p.*info.integer;
  return info.get_word(p);
}

// The inputs of the periods before F's: their parameters (the last entry
// F's own), z_t, how many there are, and the dated parameters' names.
struct Dated {
  // Holds moving + 1 entries when moving is above 0, and none otherwise.
  std::vector<Parameters> params;
  // May be shorter than moving; a period past its end has z = 1.
  std::vector<double> z;
  // The longest of the dated policy's span, the temporary lists and z. From this period on the
  // inputs are F's.
  int moving = 0;
  std::vector<const ParamInfo*> names;
};

// z_t of the options for t < H, its trailing ones dropped.
std::vector<double> ZPath(const TransitionOptions& o) {
  // CheckDated refuses z together with z_path, so the loop below appends to an empty list.
  std::vector<double> z = o.z_path;
  if (o.z) {
    const double eps = (*o.z)[0], rho = (*o.z)[1];
    double power = 1.0;
    // EPS = 0.02 and RHO = 0.5 give 1.02, 1.01, 1.005 and so on. With RHO = 0 only the first value
    // differs from 1, and dropping the trailing ones leaves a list of one, which keeps moving at 1
    // instead of the whole horizon.
    for (int t = 0; t < o.periods; ++t) {
      z.push_back(1.0 + eps * power);
      power *= rho;
    }
  }
  while (!z.empty() && z.back() == 1.0) z.pop_back();
  return z;
}

// The choices of a state (or of a path's period) as the statistics read them.
WeightedChoices Weighted(const ModelState& g, const int32_t* n, const int32_t* x,
                         const double* exit, double weight) {
  // The exit chances are passed only under an exit shock; otherwise the pointer is null and the 0
  // or 1 choices in x stand alone.
  return {n, x, g.p.exit_shock > 0.0 ? exit : nullptr, weight};
}

// One period's row from its mass (entry of it entrants) under its choices.
TransitionPeriod Row(const ModelState& g, int t, const double* mu, double entry, double wage,
                     double theta, double value, std::span<const WeightedChoices> parts,
                     PeriodWork& work) {
  // entmass is the mass that one unit of entry puts on each entrant state, so it is multiplied by
  // the period's entry here. mu must already include those entrants.
  PeriodSums s;
  SumPeriod(g, PeriodMass{mu, entry * g.entmass, parts}, wage, work, s);
  const PeriodRatios q = Ratios(s);
  TransitionPeriod r;
  r.t = t;
  r.wage = wage;
  r.entry_mass = entry;
  r.entry_binds = entry > 0 ? 1.0 : 0.0;
  r.theta = theta;
  r.entry_value = value;
  r.firm_count = s.NFirm;
  r.exitrate = q.ExitRate;
  r.avgemp = q.AvgEmp;
  r.avgemp_incumbents = q.AvgEmpSurv;
  r.avgemp_exiters = q.AvgEmpExit;
  r.coworker_mean = q.CoworkerMean;
  r.VarG = s.VarG;
  r.Correlation = q.Correlation;
  r.JC = q.JC;
  r.JD = q.JD;
  r.labor = s.L;
  r.production = s.production;
  r.adjust_cost = s.cost;
  // The tax rate is that of g's parameters, so a dated or temporary output_tax counts in its own
  // period only.
  r.tax_revenue = g.p.output_tax * s.production;
  r.inaction = q.Inaction;
  // Adjustment costs and the tax go back to the household unless the
  // adjustment costs are resources used up.
  r.consumption = HouseholdConsumption(g.p, s.Y, entry, s.cost);
  r.utility = std::log(r.consumption);
  return r;
}

// A solved model's stationary period, its mass times `scale`.
TransitionPeriod StationaryRow(const ModelState& s, double scale, PeriodWork& work) {
  // The solved masses belong to one unit of entry. Scaling all of them by the same factor is the
  // same as having that much entry, which is why scale is also passed to Row as the entry below.
  std::vector<double> mu(s.states());
  for (int i = 0; i < s.states(); ++i) mu[i] = scale * s.Mu[i];
  const WeightedChoices one[1] = {
      Weighted(s, s.DecN.data(), s.DecX.data(), s.ExitProb.data(), 1.0)};
  // Period -1 marks a row that stands before the path, and theta is 1 because a single set of
  // choices applies.
  return Row(s, -1, mu.data(), scale, s.wage, 1.0, EntryValue(s), one, work);
}

// The end's grids, with a period's parameters and z (production's exp(a)
// times z where z is not 1) for its row.
class PeriodGrids {
 public:
  // Copies the parameters, grids and wage only; choices, masses and the transition matrix stay
  // unset in g_, so they must not be read from what At returns. The Dated is kept by reference and
  // must outlive this object.
  PeriodGrids(const ModelState& end, const Dated& d) : d_(d) {
    g_.p = end.p;
    g_.na = end.na;
    g_.nl = end.nl;
    g_.entmass = end.entmass;
    g_.agrid = end.agrid;
    g_.ellgrid = end.ellgrid;
    g_.expagrid = end.expagrid;
    g_.ellpow = end.ellpow;
    g_.wage = end.wage;
    exp_ = end.expagrid;
    end_ = end.p;
  }
  // Returns the same object each time, rewritten for period t, so a reference from an earlier call
  // shows the later period's values.
  const ModelState& At(int t) {
    const double z = t < static_cast<int>(d_.z.size()) ? d_.z[t] : 1.0;
    g_.p = t < d_.moving ? d_.params[t] : end_;
    // Every call starts again from the unscaled exp_. Scaling g_.expagrid in place would multiply
    // the z of successive periods together.
    for (size_t a = 0; a < exp_.size(); ++a) g_.expagrid[a] = z == 1.0 ? exp_[a] : z * exp_[a];
    return g_;
  }
  double Z(int t) const { return t < static_cast<int>(d_.z.size()) ? d_.z[t] : 1.0; }
  const Dated& dated() const { return d_; }

 private:
  const Dated& d_;
  ModelState g_;
  std::vector<double> exp_;
  Parameters end_;
};

// The dated columns of a row: z, the dated parameters, tfp and tfp_firms.
void DatedColumns(const ModelState& g, double z, const Dated& d, TransitionPeriod& r) {
  // Appends to r.dated, so it must run once for each row. The order is that of d.names, which the
  // CSV header also follows.
  r.z = z;
  for (const ParamInfo* info : d.names) r.dated.push_back(HeldOf(*info, g.p));
  const double alpha = g.p.alpha;
  // With alpha = 0.5, production 12, labour 9 and 4 firms, tfp is 12 / 3 = 4 and tfp_firms is 12 /
  // (2 x 3) = 2. The second also takes out the number of firms.
  r.tfp = r.production / std::pow(r.labor, alpha);
  r.tfp_firms = r.production / (std::pow(r.firm_count, 1.0 - alpha) * std::pow(r.labor, alpha));
}

// The responses of each row against row -1 (B).
void FillResponses(std::vector<TransitionPeriod>& rows) {
  const TransitionPeriod& b = rows.front();
  // The order must match kResponses: TransitionCsv and Responses pair its names with irf by index.
  const auto of = [](const TransitionPeriod& r) {
    return std::array<double, kResponseCount>{r.wage,     r.production, r.consumption, r.entry_mass,
                                              r.exitrate, r.firm_count, r.JC,          r.JD,
                                              r.tfp,      r.tfp_firms};
  };
  // Taken before the loop, which also visits B's own row and gives it responses of 0.
  const std::array<double, kResponseCount> base = of(b);
  for (TransitionPeriod& r : rows) {
    const std::array<double, kResponseCount> x = of(r);
    // Log points times 100: a value 2 % above the baseline's gives 100 ln 1.02 = 1.98.
    for (int i = 0; i < kResponseCount; ++i) r.irf[i] = 100.0 * std::log(x[i] / base[i]);
  }
}

// The rows of a path's periods as the path visits them: a visit of period
// 0 starts them anew, so they are those of the pass the path returns.
PathVisit PathRows(PeriodGrids& grids, bool dated, std::vector<TransitionPeriod>& rows,
                   PeriodWork& work) {
  // The returned function keeps references to grids, rows and work, so all three must live until
  // the path has been solved.
  return [&grids, dated, &rows, &work](int t, const PathPeriod& p, const std::vector<double>& mu,
                                       const PeriodChoices* lo, const PeriodChoices& hi) {
    const ModelState& g = grids.At(t);
    // Drops what an earlier pass left. Without this the rows of every pass would pile up behind
    // one another.
    if (t == 0) rows.resize(1);  // after B's row
    const WeightedChoices one = Weighted(g, hi.n.data(), hi.x.data(), hi.exit.data(), 1.0);
    // With two sets of choices the period mixes them: a share theta of the firms follows lo and
    // the rest follow hi. The weights add up to 1, so no mass is lost.
    if (lo) {
      const WeightedChoices both[2] = {
          Weighted(g, lo->n.data(), lo->x.data(), lo->exit.data(), p.theta),
          Weighted(g, hi.n.data(), hi.x.data(), hi.exit.data(), 1.0 - p.theta)};
      rows.push_back(Row(g, t, mu.data(), p.entry, p.wage, p.theta, p.entry_value, both, work));
    } else {
      rows.push_back(Row(g, t, mu.data(), p.entry, p.wage, p.theta, p.entry_value,
                         std::span<const WeightedChoices>(&one, 1), work));
    }
    // grids still stands at period t from the call of At above, so g.p holds this period's dated
    // values.
    if (dated) DatedColumns(g, grids.Z(t), grids.dated(), rows.back());
  };
}

// B's firms at the start of period 0 (times `scale`), this period's entrants
// taken out.
std::vector<double> Incumbents(const ModelState& b, double scale) {
  std::vector<double> mass(b.states());
  for (int i = 0; i < b.states(); ++i) mass[i] = scale * b.Mu[i];
  // Entrants sit at n = 1 of the entrant band, each state holding entmass of them. They are taken
  // out because the path brings in its own entry in period 0; leaving them in would count them
  // twice. With a mass of 0.05, entmass 0.02 and scale 3, the state keeps 0.09.
  for (int a = b.p.ent_first; a <= b.p.ent_last; ++a) {
    const int i = b.Idx(a, 1);
    mass[i] = scale * (b.Mu[i] - b.entmass);
  }
  return mass;
}

// Solves the path in wage mode and measures its welfare. Everything is expressed at B's labour
// force: B's masses enter at B's own scale, and P's quantities are brought to the same labour
// force by r.scale. The rows are filled by the visitor while WagePath runs, after B's row has been
// put first.
TransitionResult WageTransition(const SolvedModel& b, const SolvedModel& p,
                                const TransitionOptions& o, const Dated& d,
                                const std::function<bool()>& poll, RowSplitter* split) {
  TransitionResult r;
  r.baseline_wage = b.s.wage;
  r.policy_wage = p.s.wage;
  r.labor_force = b.st.labor;
  r.scale = r.labor_force / p.st.L;
  PathInputs in;
  in.periods = o.periods;
  in.tol = o.tol;
  in.max_iter = o.max_iter;
  in.incumbents = Incumbents(b.s, b.st.MM);
  in.scale = r.scale;
  in.labor_force = r.labor_force;
  in.poll = poll;
  in.params = d.params;
  in.z = d.z;
  in.moving = d.moving;
  in.split = split;
  PeriodWork work;
  work.Prepare(b.s);                                    // the grids of B and P are the same
  r.rows.push_back(StationaryRow(b.s, b.st.MM, work));  // B's stationary period at its scale
  PeriodGrids grids(p.s, d);
  const bool dated = o.Dated();
  // B's row shows B's own parameter values and z = 1, so the responses are measured against an
  // economy without the shock.
  if (dated) DatedColumns(b.s, 1.0, d, r.rows.back());
  const PathResult path = WagePath(p.s, in, PathRows(grids, dated, r.rows, work));
  r.cycle = path.cycle;
  r.cycle_wages[0] = path.cycle_wages[0];
  r.cycle_wages[1] = path.cycle_wages[1];
  r.iterations = path.iterations;
  r.converged = path.converged;
  r.residual = path.residual;
  r.labor_gap = path.labor_gap;
  r.uncleared = path.uncleared;
  r.end = path.end;
  r.reached = path.reached;
  r.distance = path.distance;
  r.later_fall = path.later_fall;
  r.values_move = path.values_move;
  r.baseline_consumption = b.st.ConsumptionFixedLabor;
  r.steady_consumption = p.st.Consumption * r.scale;
  const double beta = b.s.p.beta;
  // Sums discounted utility over the path and then adds the new stationary state for ever. For
  // example, with beta = 0.5, path utilities 0.2 and 0.3 and a stationary utility of 0.4, welfare
  // is 0.2 + 0.15 + 0.25 x 0.4 / 0.5 = 0.55.
  double welfare = 0.0, discount = 1.0;
  for (const TransitionPeriod& row : r.rows) {
    if (row.t < 0) continue;
    // The end's period from T on (a period T whose inputs are not F's is
    // counted as it is).
    if (row.t >= r.end && r.reached && row.t >= d.moving) break;
    // If the path did not reach its end, no row is skipped and the stationary tail begins after
    // the last one.
    welfare += discount * row.utility;
    discount *= beta;
  }
  const double u_b = std::log(r.baseline_consumption), u_p = std::log(r.steady_consumption);
  welfare += discount * u_p / (1.0 - beta);
  // The constant share of extra consumption in B that gives the path's welfare. Under log utility,
  // (1 - beta) times welfare is the equivalent constant utility: 0.5 x 0.55 = 0.275 against u_b =
  // 0.25 gives exp(0.025) - 1, about 2.5 %.
  r.lambda_path = std::exp((1.0 - beta) * welfare - u_b) - 1.0;
  // Compares the two stationary states alone, leaving out what is gained or lost on the way
  // between them.
  r.lambda_steady = r.steady_consumption / r.baseline_consumption - 1.0;
  return r;
}

// Fixed mode: unit entry every period and P's choices at the fixed wage.
TransitionResult FixedTransition(const SolvedModel& b, const SolvedModel& p,
                                 const TransitionOptions& o, const Dated& d,
                                 const std::function<bool()>& poll, RowSplitter* split) {
  TransitionResult r;
  r.mode = Mode::kFixed;
  r.baseline_wage = b.s.wage;
  r.policy_wage = p.s.wage;
  // The wage is given in this mode, so there is no wage path to iterate on.
  r.iterations = 0;
  PathInputs in;
  in.periods = o.periods;
  in.tol = o.tol;
  // Entry is one unit in B as well, so its masses are used without rescaling, here and in B's row
  // below.
  in.incumbents = Incumbents(b.s, 1.0);
  in.poll = poll;
  in.params = d.params;
  in.z = d.z;
  in.moving = d.moving;
  in.split = split;
  PeriodWork work;
  work.Prepare(b.s);
  r.rows.push_back(StationaryRow(b.s, 1.0, work));
  PeriodGrids grids(p.s, d);
  const bool dated = o.Dated();
  if (dated) DatedColumns(b.s, 1.0, d, r.rows.back());
  const PathResult path = FixedPath(p.s, in, PathRows(grids, dated, r.rows, work));
  r.end = path.end;
  r.reached = path.reached;
  r.distance = path.distance;
  return r;
}

// The policy's parameters (F's) with one period's temporary values; the
// options' values as checked.
ModelSpec WithTemporary(const ModelSpec& policy, const TransitionOptions& o, int t) {
  ModelSpec spec = policy;
  for (const TransitionOptions::Temporary& x : o.temporary) {
    // A list shorter than t leaves the policy's own value in place: with two values, periods 0 and
    // 1 are temporary and period 2 is back at F's.
    if (t < static_cast<int>(x.values.size())) spec.SetAs("--temporary", x.name, x.values[t]);
  }
  return spec;
}

// The periods' inputs: F's parameters with the dated policy's values (B's
// before S, the phase after it) and the temporary ones, and z_t.
Dated DatedInputs(const ModelSpec& baseline, const ModelSpec& policy, const Parameters& b,
                  const Parameters& f, const TransitionOptions& o) {
  Dated d;
  // An undated path returns an empty Dated: moving is 0, and PeriodGrids then gives F's parameters
  // and z = 1 in every period.
  if (!o.Dated()) return d;
  std::vector<const ParamInfo*> policies;
  // Walks the table rather than the given names, so the dated columns come in the table's order
  // however the policy was written.
  for (const ParamInfo& info : ParameterTable()) {
    if (policy.given.count(info.name)) policies.push_back(&info);
  }
  d.names = policies;
  int moving = 0;
  // The first period at F's full values. A policy that starts at 0 without a phase holds from the
  // beginning and adds nothing here.
  if (!policies.empty() && (o.start > 0 || o.phase_in > 1)) moving = o.start + o.phase_in - 1;
  for (const TransitionOptions::Temporary& x : o.temporary) {
    d.names.push_back(&FindParameterOrThrow(x.name));
    moving = std::max(moving, static_cast<int>(x.values.size()));
  }
  d.z = ZPath(o);
  d.moving = std::max(moving, static_cast<int>(d.z.size()));
  for (int t = 0; t < d.moving; ++t) {
    Parameters x = f;
    if (!o.temporary.empty()) {
      // The period's whole parameter set is built and checked, but only the temporary parameters
      // are copied from it; the others stay as F holds them.
      const Parameters with = Tight(WithTemporary(policy, o, t), baseline).Checked();
      for (const TransitionOptions::Temporary& tmp : o.temporary) {
        const ParamInfo& info = FindParameterOrThrow(tmp.name);
        SetHeld(info, HeldOf(info, with), x);
      }
    }
    // CheckDated refuses a temporary parameter that is also a policy, so this loop does not
    // overwrite what was set above.
    for (const ParamInfo* info : policies) {
      const double from = HeldOf(*info, b), to = HeldOf(*info, f);
      if (t < o.start) {
        SetHeld(*info, from, x);
      } else if (t < o.start + o.phase_in - 1) {
        // With start = 2 and phase_in = 4, periods 0 and 1 have B's value, periods 2, 3 and 4 have
        // 1/4, 2/4 and 3/4 of the change, and from period 5 neither branch applies and x keeps F's
        // value. That makes moving 2 + 4 - 1 = 5.
        const double share = static_cast<double>(t - o.start + 1) / o.phase_in;
        SetHeld(*info, Hold(*info, from + (to - from) * share), x);
      }
    }
    d.params.push_back(x);
  }
  // F's own parameters close the list at index moving, which gives the last moving period a
  // successor.
  if (d.moving > 0) d.params.push_back(f);
  return d;
}

// Throws InputError for a dated or temporary input out of range.
void CheckDated(const ModelSpec& policy, const TransitionOptions& o) {
  if (o.start < 0 || o.start >= o.periods) {
    throw InputError("--start", "must be >= 0 and below the horizon (periods)");
  }
  if (o.phase_in < 1) throw InputError("--phase-in", "must be >= 1");
  const auto in = [](const auto& names, const std::string& name) {
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* n) { return name == n; });
  };
  // The defaults, start 0 and phase_in 1, date nothing and so need no policy.
  if (o.start > 0 || o.phase_in > 1) {
    if (policy.given.empty()) {
      throw InputError(o.start > 0 ? "--start" : "--phase-in", "dates a policy: give --policy");
    }
    for (const std::string& name : policy.given) {
      if (in(kChoiceShape, name)) {
        throw InputError("--policy " + name,
                         "changes what a period's choice is; it cannot be dated or phased in");
      }
      const ParamInfo& info = FindParameterOrThrow(name);
      // A word or an integer has no values part of the way between two settings. It may still be
      // given a later start, as that only switches between B's value and F's.
      if (o.phase_in > 1 && (info.cls == ParamClass::kWord || info.cls == ParamClass::kInteger)) {
        throw InputError("--policy " + name, "is not a real; it cannot be phased in");
      }
    }
  }
  std::set<std::string> seen;
  for (const TransitionOptions::Temporary& x : o.temporary) {
    const std::string option = "--temporary " + x.name;
    NamingOption(option, "", [&] { FindParameterOrThrow(x.name); });
    if (in(kStateSpace, x.name)) {
      throw InputError(option, "changes the state space; a path keeps the baseline's");
    }
    if (in(kChoiceShape, x.name)) {
      throw InputError(option, "changes what a period's choice is; it cannot be temporary");
    }
    if (policy.given.count(x.name)) throw InputError(option, "is also a policy");
    // A second list for the same name would silently replace the first, value by value, in
    // WithTemporary.
    if (!seen.insert(x.name).second) throw InputError(option, "given twice");
    if (x.values.empty()) throw InputError(option, "no values");
    if (static_cast<int>(x.values.size()) > o.periods) {
      throw InputError(option, "has more values than the horizon (periods) has periods");
    }
  }
  size_t longest = 0;
  for (const TransitionOptions::Temporary& x : o.temporary) {
    longest = std::max(longest, x.values.size());
  }
  // Checks each period's parameters as a set, since lists of different lengths give different
  // combinations: where one list has ended, its parameter is back at the policy's value while
  // another is still temporary.
  for (size_t t = 0; t < longest; ++t) {
    const ModelSpec spec = WithTemporary(policy, o, static_cast<int>(t));
    NamingOption("--temporary", "period " + std::to_string(t) + ": ", [&] { spec.Checked(); });
  }
  if (o.z && !o.z_path.empty()) throw InputError("--z", "give --z or --z-path, not both");
  if (o.z) {
    const double eps = (*o.z)[0], rho = (*o.z)[1];
    // Written as a negation so that a NaN is refused too. The bound on EPS, with RHO in [0, 1),
    // keeps every z_t above 0.
    if (!(std::fabs(eps) < 1)) throw InputError("--z", "EPS must lie in (-1, 1)");
    if (!(rho >= 0 && rho < 1)) throw InputError("--z", "RHO must lie in [0, 1)");
  }
  for (size_t t = 0; t < o.z_path.size(); ++t) {
    // The first test catches zero, negative values and NaN, the second infinity.
    if (!(o.z_path[t] > 0) || !std::isfinite(o.z_path[t])) {
      throw InputError("--z-path", "z_" + std::to_string(t) + " must be > 0 and finite");
    }
  }
  if (static_cast<int>(o.z_path.size()) > o.periods) {
    throw InputError("--z-path", "has more values than the horizon (periods) has periods");
  }
}

}  // namespace

ModelSpec TransitionEnd(const ModelSpec& baseline, const std::vector<std::string>& policy,
                        const TransitionOptions& options) {
  // Without a policy the path returns to the baseline itself. The given names are cleared because
  // CheckTransition and DatedInputs read them as the policy's parameters; left in place, the
  // baseline's own settings could be refused or dated.
  if (policy.empty() && (options.z || !options.z_path.empty() || !options.temporary.empty())) {
    ModelSpec end = baseline;
    end.given.clear();
    return end;
  }
  return PolicyModel(baseline, policy);
}

std::span<const TransitionColumn> TransitionColumns() {
  using P = TransitionPeriod;
  // Static, so the returned span stays valid after the call. The order is that of the CSV's
  // columns, and the last field marks those shown in wage mode only.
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
  // B's masses are carried onto P's grids state by state, so both models must have the same states
  // and entrant band.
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
  // Called for what it throws; the checked parameters are not kept. Both models are checked before
  // CheckDated, which builds its temporary periods on top of the policy.
  baseline.Checked();
  policy.Checked();
  CheckDated(policy, options);
}

namespace {

// One path over the solved B and F; nullopt when `poll` stops it.
std::optional<TransitionResult> PathOf(const ModelSpec& baseline, const ModelSpec& policy,
                                       const SolvedModel& b, const SolvedModel& p,
                                       const TransitionOptions& options,
                                       const std::function<bool()>& poll, RowSplitter* split) {
  // Lives through the whole path, because PeriodGrids only refers to it.
  const Dated dated = DatedInputs(baseline, policy, b.s.p, p.s.p, options);
  std::optional<TransitionResult> r;
  try {
    // The baseline's mode decides how the path is solved; the policy's is not read here.
    if (baseline.mode == Mode::kFixed) {
      r = FixedTransition(b, p, options, dated, poll, split);
    } else {
      r = WageTransition(b, p, options, dated, poll, split);
      r->lambda_compare = ConsumptionEquivalent(b.st, b.params, p.st, p.params);
    }
  } catch (const SolveStopped&) {
    return std::nullopt;
  }
  r->baseline_sound = b.sound;
  r->policy_sound = p.sound;
  r->stationary_warnings.clear();
  for (const auto& [which, w] :
       {std::pair{"the baseline: ", &b.warnings}, std::pair{"the policy: ", &p.warnings}}) {
    for (const RunWarning& x : *w) r->stationary_warnings.push_back({x.kind, which + x.text});
  }
  r->records[0] = b.record;
  r->records[1] = p.record;
  r->max_iter = options.max_iter;
  r->dated = options.Dated();
  r->moving = dated.moving;
  for (const ParamInfo* info : dated.names) r->dated_names.push_back(info->name);
  // Has to wait for the finished path: rows are replaced with every pass.
  if (r->dated) FillResponses(r->rows);
  JudgeWelfare(*r, {b.st.viable, p.st.viable}, p.params);
  return r;
}

}  // namespace

std::optional<std::vector<TransitionResult>> Transitions(
    const ModelSpec& baseline, const ModelSpec& policy, const std::vector<TransitionOptions>& paths,
    const std::function<bool()>& poll) {
  // Every path is checked before anything is solved, so a bad last path costs no solve of B and F.
  for (const TransitionOptions& o : paths) {
    CheckTransition(baseline, policy, o);
    CheckTransitionMemory(baseline, policy, o);
  }
  // The first path's worker count serves the whole call; the other paths' counts are not read.
  const int workers = paths.empty() ? 1 : paths.front().workers;
  const std::optional<std::vector<SolvedModel>> solved =
      SolveModels({Tight(baseline, baseline), Tight(policy, baseline)}, workers, poll);
  if (!solved) return std::nullopt;
  const SolvedModel &b = (*solved)[0], &p = (*solved)[1];
  // One path on a worker whose spare ones help its steps; several side by
  // side, one a worker. The poll on this thread, the paths seeing the pool's
  // stop.
  std::vector<std::optional<TransitionResult>> results(paths.size());
  // Each task writes only its own element of results and only reads the two solved models, so the
  // paths need no lock.
  const auto task = [&](tasks::Worker& worker, size_t i) {
    results[i] = PathOf(
        baseline, policy, b, p, paths[i], [&worker] { return !worker.Stopping(); },
        &worker.Splitter());
  };
  if (paths.size() == 1) {
    const Parameters& g = p.s.p;
    tasks::RunHelped(
        workers, g.na, g.nl, [&](tasks::Worker& worker) { task(worker, 0); }, poll);
  } else {
    tasks::RunTasks(
        static_cast<int64_t>(paths.size()), workers,
        [&](tasks::Worker& worker, int64_t i) { task(worker, static_cast<size_t>(i)); }, poll);
  }
  std::vector<TransitionResult> out;
  // One stopped path makes the whole call return nullopt. Otherwise the results keep the order of
  // paths, whichever finished first.
  for (std::optional<TransitionResult>& r : results) {
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return out;
}

std::optional<TransitionResult> Transition(const ModelSpec& baseline, const ModelSpec& policy,
                                           const TransitionOptions& options,
                                           const std::function<bool()>& poll) {
  std::optional<std::vector<TransitionResult>> r = Transitions(baseline, policy, {options}, poll);
  if (!r) return std::nullopt;
  return std::move(r->front());
}

std::string TransitionCsv(const TransitionResult& r) {
  std::string out;
  const auto shown = [&](const TransitionColumn& c) {
    return r.mode == Mode::kWage || !c.wage_only;
  };
  for (const TransitionColumn& c : TransitionColumns()) {
    if (!shown(c)) continue;
    // An empty text means that no column has been written yet, which also holds when the first
    // columns are hidden.
    if (!out.empty()) out += ',';
    out += c.name;
  }
  if (r.dated) {
    out += ",z";
    for (const std::string& name : r.dated_names) out += "," + name;
    out += ",tfp,tfp_firms";
    for (const char* name : kResponses) out += std::string(",irf_") + name;
  }
  out += '\n';
  for (const TransitionPeriod& row : r.rows) {
    bool first = true;
    // Values must follow the header's order exactly: the shown columns, then z, the dated
    // parameters, tfp, tfp_firms and the responses. A change to one loop needs the same change to
    // the other.
    for (const TransitionColumn& c : TransitionColumns()) {
      if (!shown(c)) continue;
      if (!first) out += ',';
      first = false;
      AppendRealText(out, row.*c.field);
    }
    if (r.dated) {
      const auto add = [&](double x) {
        out += ',';
        AppendRealText(out, x);
      };
      add(row.z);
      for (double x : row.dated) add(x);
      add(row.tfp);
      add(row.tfp_firms);
      for (double x : row.irf) add(x);
    }
    out += '\n';
  }
  return out;
}

namespace {

// The first three periods of a list, "1, 2, 3, ..." when there are more.
std::string FirstPeriods(const std::vector<int>& periods) {
  std::string text;
  for (size_t i = 0; i < periods.size() && i < 3; ++i) {
    text += (i ? ", " : "") + std::to_string(periods[i]);
  }
  if (periods.size() > 3) text += ", ...";
  return text;
}

}  // namespace

std::vector<RunWarning> TransitionWarnings(const TransitionResult& r) {
  std::vector<RunWarning> lines = r.stationary_warnings;
  // A cycle has its own line below.
  if (!r.converged && r.cycle.empty()) {
    // Before the limit the iterations stop only when no wage changed: more
    // of them would find the same path.
    const bool at_limit = r.iterations >= r.max_iter;
    // The causes are tried in order: unconverged ends come first, since a path cannot be judged
    // against ends that are themselves wrong, and only then does the iteration limit decide the
    // advice.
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
  if (!r.cycle.empty()) {
    const std::string periods = FirstPeriods(r.cycle);
    lines.push_back({WarningKind::kWageLoop,
                     "the wage path cycles after " + std::to_string(r.iterations) +
                         " path iterations: period" + (r.cycle.size() > 1 ? "s " : " ") + periods +
                         " alternate between the clearing wages " + RealText(r.cycle_wages[0]) +
                         " and " + RealText(r.cycle_wages[1]) + " (the grid's choices flip)"});
  }
  if (!r.uncleared.empty()) {
    const std::string periods = FirstPeriods(r.uncleared);
    lines.push_back({WarningKind::kWageLoop,
                     "no wage clears " + std::to_string(r.uncleared.size()) + " period" +
                         (r.uncleared.size() > 1 ? "s" : "") + " (" + periods +
                         "): the incumbents demand more than the labour force at every wage"});
  }
  if (!r.reached) {
    // A distance that fell by less than half from H / 2 to 3H / 4 is held by
    // the values' tolerance when the path ends on other choices than P's;
    // else the horizon is short.
    const bool held = r.values_move && r.later_fall > 0.5;
    // The number of periods is one less than the number of rows, because B's row comes first.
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

std::vector<ResponseSummary> Responses(const TransitionResult& r) {
  std::vector<ResponseSummary> out;
  // A single row is B's alone, so there is no period to summarise.
  if (!r.dated || r.rows.size() < 2) return out;
  for (int i = 0; i < kResponseCount; ++i) {
    ResponseSummary s{kResponses[i]};
    // Row 1 is period 0, as row 0 is B at t = -1; a period t is found at index t + 1.
    s.impact = r.rows[1].irf[i];
    for (size_t k = 1; k < r.rows.size(); ++k) {
      const double x = r.rows[k].irf[i];
      // Sizes are compared but the sign is kept, so a fall is reported as a negative peak. Of
      // equal sizes the earliest period wins.
      if (std::fabs(x) > std::fabs(s.peak)) {
        s.peak = x;
        s.peak_t = static_cast<int>(r.rows[k].t);
      }
    }
    // Index peak_t + 1 is the peak's own row. Responses of 2, 4, 3 and 1.9 in periods 0 to 3 peak
    // at 4 in period 1, and the first at or below 2 is in period 3, so half_life is 2. If none
    // falls that far, half_life keeps its initial value.
    for (size_t k = s.peak_t + 1; k < r.rows.size(); ++k) {
      if (std::fabs(r.rows[k].irf[i]) <= std::fabs(s.peak) / 2) {
        s.half_life = static_cast<int>(r.rows[k].t) - s.peak_t;
        break;
      }
    }
    out.push_back(s);
  }
  return out;
}

bool TransitionSound(const TransitionResult& r) {
  // The lists of cycling and uncleared periods are not read here themselves; they only have their
  // own warnings in TransitionWarnings.
  return r.stationary_converged() && r.converged && r.reached && r.verdicts.empty();
}

}  // namespace firm::studies
