// studies/transition.h - the path from a baseline to a policy, period by period.
//
// The baseline B and the policy model P (B with --policy values) are solved
// as stationary models, with the distribution converged tightly (dist_rule
// total and tolMu at most 1e-13 unless the user sets them). At the start of
// period 0 the policy is announced, unexpected and permanent; the incumbents
// carry B's workforces.
//
// Wage mode. Along a path the household of the stationary model (utility
// log C - disutility L, labour supplied at w = disutility C) makes entry
// explosive: the wage pins C, and each entrant adds more later output than
// it costs. The path instead has a fixed labour force Lbar = labor of B,
// supplied inelastically, and utility log C per period. Its end is P': P's
// choices at P's free-entry wage w_P, scaled to Lbar, MM' = Lbar / L_P.
// Given a wage path (w_P from the horizon H on), the values run backward
// from P's W, one Bellman step per period at its wage; the distribution runs
// forward from I_0 = MM_B (Mu_B - E) (E the entrants of unit mass), with
// entry M_t = (Lbar - L_t(I_t)) / L_t(E) and mu_t = I_t + M_t E. Where the
// incumbents alone demand more than Lbar at w_P, entry is 0 and the wage is
// the threshold where their demand, a step function of the wage, crosses
// Lbar: a share theta of their mass follows the choices just below it (the
// adjacent double) and 1 - theta those at it, so that labour is Lbar; where
// no wage clears, the result says which periods. The wage path is found by
// path iterations (solver/path.h); the path ends at the first period whose
// mu is within --tol (relative) of MM' Mu_P, or at H.
//
// Welfare, with B's beta and C_t the household's consumption
// (HouseholdConsumption, stats/statistics.h): W = sum_{t<T} beta^t log C_t +
// beta^T log C_P' / (1 - beta), lambda_path = exp((1 - beta) W - log C_B) -
// 1, C_B = B's consumption_fixed_labor, C_P' = MM' times P's consumption per
// unit mass of entrants; next to it the
// steady state's C_P' / C_B - 1 under the same closure and compare's
// consumption equivalent under the household closure.
//
// Fixed mode: entry mass 1 every period, I_0 = Mu_B - E, P's stationary
// choices at the fixed wage; the same statistics without consumption,
// utility or welfare.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "input/model_spec.h"
#include "program/record.h"
#include "program/warnings.h"

namespace firm::studies {

struct TransitionOptions {
  int periods = 200;   // the horizon H (--periods)
  double tol = 1e-10;  // the end: sum |mu_T - MM' Mu_P| <= tol * sum MM' Mu_P (--tol)
  int max_iter = 100;  // iterations of the wage path (--max-iter)
  int workers = 2;     // workers: the two stationary solves, then the path's steps
};

// One period. Row t = -1 is B's stationary period (at B's scale), the
// economy before the change.
struct TransitionPeriod {
  double t = 0;
  double wage = 0, entry_mass = 0, entry_binds = 0, theta = 1, entry_value = 0;
  double firm_count = 0, exitrate = 0, avgemp = 0, avgemp_incumbents = 0, avgemp_exiters = 0,
         coworker_mean = 0, VarG = 0, Correlation = 0, JC = 0, JD = 0;
  double labor = 0, production = 0, consumption = 0, adjust_cost = 0, tax_revenue = 0, inaction = 0,
         utility = 0;
};

// The columns of the path's CSV and frame, in order; `wage_only` ones are
// absent in fixed mode.
struct TransitionColumn {
  const char* name;
  double TransitionPeriod::*field;
  bool wage_only;
};
std::span<const TransitionColumn> TransitionColumns();

struct TransitionResult {
  Mode mode = Mode::kWage;
  std::vector<TransitionPeriod> rows;  // t = -1, 0, ..., T
  int end = 0;                         // T
  bool reached = false;                // mu_T within tol of P' before the horizon
  double distance = 0;                 // sum |mu_T - MM' Mu_P| / sum MM' Mu_P at the last row
  // The distance at 3H / 4 over that at H / 2 (wage mode, H >= 8), and
  // whether the path's last choices differ from P's (P's values still
  // move by a Bellman step): a distance that no longer falls is then held
  // by tolV, not by the horizon.
  double later_fall = 0;
  bool values_move = false;
  // The wage path: its iterations, the largest free-entry residual (|V_t + ce_entry|
  // with entry, max(V_t + ce_entry, 0) without) and the largest relative
  // gap |L_t - Lbar| / Lbar; converged when an iteration changed no wage,
  // every period cleared and the residual is within tolWage.
  int iterations = 0;
  double residual = 0, labor_gap = 0;
  std::vector<int> uncleared;  // periods of the last pass where no wage clears
  bool converged = true;
  // Each stationary solve (B, P) converged and is viable.
  bool baseline_sound = true, policy_sound = true;
  std::vector<RunWarning> stationary_warnings;  // the two solves', named
  bool stationary_converged() const { return baseline_sound && policy_sound; }
  double labor_force = 0, scale = 0;  // Lbar and MM' (wage mode)
  double baseline_wage = 0, policy_wage = 0;
  double baseline_consumption = 0, steady_consumption = 0;           // C_B, C_P'
  std::optional<double> lambda_path, lambda_steady, lambda_compare;  // wage mode
  Record records[2];  // the stationary solves' records, baseline and policy (points 0 and 1)
  int max_iter = 0;   // the limit on path iterations it ran under
  // What the checks after the path found (studies/transition_checks.h): each
  // cause that leaves welfare undefined, one line each.
  std::vector<RunWarning> verdicts;
};

// Throws InputError for a policy that changes the state space or an option
// out of range.
void CheckTransition(const ModelSpec& baseline, const ModelSpec& policy,
                     const TransitionOptions& options);

// Checks (the input, then the memory), solves B and P with SolveModels on
// the workers (two at once, the spare ones helping) and computes the path,
// its steps split among them; `poll` as there, also between the periods of
// the path. nullopt when stopped.
std::optional<TransitionResult> Transition(const ModelSpec& baseline, const ModelSpec& policy,
                                           const TransitionOptions& options,
                                           const std::function<bool()>& poll);

// The path as CSV: a header of the mode's columns, then every row, reals
// in their shortest round-trip text.
std::string TransitionCsv(const TransitionResult& r);

// The warnings a result calls for: the two stationary solves' (by the rule
// of every solve, "the baseline: " or "the policy: " before each), a wage
// path that did not converge (stopped at max_iter, or with wages that no
// longer change, which more iterations would not), a path that did not
// reach P', then the verdicts; each one line without the program's name.
std::vector<RunWarning> TransitionWarnings(const TransitionResult& r);

// A result whose numbers can be read: both stationary solves sound, the
// wage path converged, P' reached and no verdict (what --strict asks).
bool TransitionSound(const TransitionResult& r);

}  // namespace firm::studies
