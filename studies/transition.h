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
//
// Inputs that vary over time, all announced at t = 0 and foreseen from then
// on: the policy from period S (--start) on, phased in over N periods
// (--phase-in: x_t = b + (v - b)(t - S + 1) / N for S <= t < S + N - 1, held
// by the parameter's class, v from S + N - 1 on); temporary paths of a
// parameter (its value V_t in period t, B's after the list); aggregate
// productivity z_t (a shock z_t = 1 + EPS RHO^t for t < H, or a given path,
// 1 after it). The end F is P (B when no policy is given). The periods whose
// inputs differ from F's solve free entry against F's own residual
// (solver/path.h). Such a path adds the columns z, each dated parameter,
// tfp, tfp_firms and the responses irf_X = 100 log(X_t / X_B).
#pragma once

#include <array>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "input/model_spec.h"
#include "input/param_text.h"
#include "program/record.h"
#include "program/warnings.h"

namespace firm::studies {

struct TransitionOptions {
  int periods = 200;   // the horizon H (--periods)
  double tol = 1e-10;  // the end: sum |mu_T - MM' Mu_P| <= tol * sum MM' Mu_P (--tol)
  int max_iter = 100;  // iterations of the wage path (--max-iter)
  int workers = 2;     // workers: the two stationary solves, then the path's steps (or paths)
  // Inputs that vary over time.
  int start = 0;     // S: the policy holds from period S on (--start)
  int phase_in = 1;  // N: periods over which it is phased in (--phase-in)
  struct Temporary {
    std::string name;
    std::vector<ParamValue> values;  // V_0, V_1, ...
  };
  std::vector<Temporary> temporary;        // --temporary NAME=V0,V1,...
  std::optional<std::array<double, 2>> z;  // EPS, RHO (--z)
  std::vector<double> z_path;              // z_0, z_1, ... (--z-path)
  // Any input that varies over time: the path then has the dated columns.
  bool Dated() const {
    return start != 0 || phase_in != 1 || !temporary.empty() || z || !z_path.empty();
  }
};

// The responses the dated columns hold, irf_X = 100 log(X_t / X_B).
inline constexpr const char* kResponses[] = {"wage",     "production", "consumption", "entry_mass",
                                             "exitrate", "firm_count", "JC",          "JD",
                                             "tfp",      "tfp_firms"};
inline constexpr int kResponseCount = static_cast<int>(std::size(kResponses));

// One period. Row t = -1 is B's stationary period (at B's scale), the
// economy before the change.
struct TransitionPeriod {
  double t = 0;
  double wage = 0, entry_mass = 0, entry_binds = 0, theta = 1, entry_value = 0;
  double firm_count = 0, exitrate = 0, avgemp = 0, avgemp_incumbents = 0, avgemp_exiters = 0,
         coworker_mean = 0, VarG = 0, Correlation = 0, JC = 0, JD = 0;
  double labor = 0, production = 0, consumption = 0, adjust_cost = 0, tax_revenue = 0, inaction = 0,
         utility = 0;
  // The dated columns: z, tfp = production / labor^alpha, tfp_firms =
  // production / (firm_count^(1 - alpha) labor^alpha), each dated
  // parameter's value (TransitionResult::dated_names) and the responses
  // (kResponses; -inf where a quantity is 0, as entry without entrants).
  double z = 1, tfp = 0, tfp_firms = 0;
  std::vector<double> dated;
  std::array<double, kResponseCount> irf{};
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
  // Dated inputs: the columns after the path's, the names of the dated
  // parameters, the periods with inputs other than F's; a cycle of two path
  // iterations (the periods that alternate, the two wages of the first).
  bool dated = false;
  std::vector<std::string> dated_names;
  int moving = 0;
  std::vector<int> cycle;
  double cycle_wages[2] = {0, 0};
};

// A response's summary: its value at t = 0, its largest size and the period
// of it, and the first period after the peak within half of it (-1 when the
// path ends first).
struct ResponseSummary {
  const char* name;
  double impact = 0, peak = 0;
  int peak_t = 0, half_life = -1;
};
std::vector<ResponseSummary> Responses(const TransitionResult& r);

// The end F: the policy model, or B itself when no policy is given but z or
// a temporary path is (PolicyModel's refusal otherwise).
ModelSpec TransitionEnd(const ModelSpec& baseline, const std::vector<std::string>& policy,
                        const TransitionOptions& options);

// Throws InputError for a policy that changes the state space, an option
// out of range, or a dated or temporary input that is refused.
void CheckTransition(const ModelSpec& baseline, const ModelSpec& policy,
                     const TransitionOptions& options);

// Paths over the same B and F (their options differ in the dated inputs
// only; the first one's workers): checks each, solves B and F once, and runs
// the paths on the workers (one path with its steps split among them,
// several side by side). nullopt when stopped.
std::optional<std::vector<TransitionResult>> Transitions(
    const ModelSpec& baseline, const ModelSpec& policy, const std::vector<TransitionOptions>& paths,
    const std::function<bool()>& poll);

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
