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

// The choices of a state (or of a path's period) as the statistics read them.
WeightedChoices Weighted(const ModelState& g, const int32_t* n, const int32_t* x,
                         const double* exit, double weight) {
  return {n, x, g.p.exit_shock > 0.0 ? exit : nullptr, weight};
}

// One period's row from its mass (entry of it entrants) under its choices.
TransitionPeriod Row(const ModelState& g, int t, const double* mu, double entry, double wage,
                     double theta, double value, std::span<const WeightedChoices> parts,
                     PeriodWork& work) {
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
  std::vector<double> mu(s.states());
  for (int i = 0; i < s.states(); ++i) mu[i] = scale * s.Mu[i];
  const WeightedChoices one[1] = {
      Weighted(s, s.DecN.data(), s.DecX.data(), s.ExitProb.data(), 1.0)};
  return Row(s, -1, mu.data(), scale, s.wage, 1.0, EntryValue(s), one, work);
}

// The rows of a path's periods as the path visits them: a visit of period
// 0 starts them anew, so they are those of the pass the path returns.
PathVisit PathRows(const ModelState& g, std::vector<TransitionPeriod>& rows, PeriodWork& work) {
  work.Prepare(g);  // the grids of B and P are the same
  return [&g, &rows, &work](int t, const PathPeriod& p, const std::vector<double>& mu,
                            const PeriodChoices* lo, const PeriodChoices& hi) {
    if (t == 0) rows.resize(1);  // after B's row
    const WeightedChoices one = Weighted(g, hi.n.data(), hi.x.data(), hi.exit.data(), 1.0);
    if (lo) {
      const WeightedChoices both[2] = {
          Weighted(g, lo->n.data(), lo->x.data(), lo->exit.data(), p.theta),
          Weighted(g, hi.n.data(), hi.x.data(), hi.exit.data(), 1.0 - p.theta)};
      rows.push_back(Row(g, t, mu.data(), p.entry, p.wage, p.theta, p.entry_value, both, work));
    } else {
      rows.push_back(Row(g, t, mu.data(), p.entry, p.wage, p.theta, p.entry_value,
                         std::span<const WeightedChoices>(&one, 1), work));
    }
  };
}

// B's firms at the start of period 0 (times `scale`), this period's entrants
// taken out.
std::vector<double> Incumbents(const ModelState& b, double scale) {
  std::vector<double> mass(b.states());
  for (int i = 0; i < b.states(); ++i) mass[i] = scale * b.Mu[i];
  for (int a = b.p.ent_first; a <= b.p.ent_last; ++a) {
    const int i = b.Idx(a, 1);
    mass[i] = scale * (b.Mu[i] - b.entmass);
  }
  return mass;
}

TransitionResult WageTransition(const SolvedModel& b, const SolvedModel& p,
                                const TransitionOptions& o, const std::function<bool()>& poll,
                                RowSplitter* split) {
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
  in.split = split;
  PeriodWork work;
  work.Prepare(b.s);
  r.rows.push_back(StationaryRow(b.s, b.st.MM, work));  // B's stationary period at its scale
  const PathResult path = WagePath(p.s, in, PathRows(p.s, r.rows, work));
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
  double welfare = 0.0, discount = 1.0;
  for (const TransitionPeriod& row : r.rows) {
    if (row.t < 0) continue;
    if (row.t >= r.end && r.reached) break;
    welfare += discount * row.utility;
    discount *= beta;
  }
  const double u_b = std::log(r.baseline_consumption), u_p = std::log(r.steady_consumption);
  welfare += discount * u_p / (1.0 - beta);
  r.lambda_path = std::exp((1.0 - beta) * welfare - u_b) - 1.0;
  r.lambda_steady = r.steady_consumption / r.baseline_consumption - 1.0;
  return r;
}

// Fixed mode: unit entry every period and P's choices at the fixed wage.
TransitionResult FixedTransition(const SolvedModel& b, const SolvedModel& p,
                                 const TransitionOptions& o, const std::function<bool()>& poll,
                                 RowSplitter* split) {
  TransitionResult r;
  r.mode = Mode::kFixed;
  r.baseline_wage = b.s.wage;
  r.policy_wage = p.s.wage;
  r.iterations = 0;
  PathInputs in;
  in.periods = o.periods;
  in.tol = o.tol;
  in.incumbents = Incumbents(b.s, 1.0);
  in.poll = poll;
  in.split = split;
  PeriodWork work;
  work.Prepare(b.s);
  r.rows.push_back(StationaryRow(b.s, 1.0, work));
  const PathResult path = FixedPath(p.s, in, PathRows(p.s, r.rows, work));
  r.end = path.end;
  r.reached = path.reached;
  r.distance = path.distance;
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
  const std::optional<std::vector<SolvedModel>> solved =
      SolveModels({Tight(baseline, baseline), Tight(policy, baseline)}, options.workers, poll);
  if (!solved) return std::nullopt;
  const SolvedModel &b = (*solved)[0], &p = (*solved)[1];
  // The path on a worker whose spare ones help its steps; the poll on this
  // thread, the path seeing the pool's stop.
  std::optional<TransitionResult> r;
  const Parameters& g = p.s.p;
  tasks::RunHelped(
      options.workers, g.na, g.nl,
      [&](tasks::Worker& worker) {
        const auto stopping = [&worker] { return !worker.Stopping(); };
        if (baseline.mode == Mode::kFixed) {
          r = FixedTransition(b, p, options, stopping, &worker.Splitter());
        } else {
          r = WageTransition(b, p, options, stopping, &worker.Splitter());
          r->lambda_compare = ConsumptionEquivalent(b.st, b.params, p.st, p.params);
        }
      },
      poll);
  if (!r) return std::nullopt;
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
  JudgeWelfare(*r, {b.st.viable, p.st.viable}, p.params);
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
  if (!r.uncleared.empty()) {
    std::string periods;
    for (size_t i = 0; i < r.uncleared.size() && i < 3; ++i) {
      periods += (i ? ", " : "") + std::to_string(r.uncleared[i]);
    }
    if (r.uncleared.size() > 3) periods += ", ...";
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
