// studies/transition_checks.cc - a transition's size and the verdicts on its welfare.
#include "studies/transition_checks.h"

#include <cmath>
#include <limits>
#include <string>

#include "core/real_text.h"
#include "program/run.h"
#include "tasks/memory.h"

namespace firm::studies {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first period t >= 0 for which `fails` holds, and how many more do.
template <class Fails>
bool FirstFailing(const TransitionResult& r, Fails&& fails, const TransitionPeriod*& first,
                  int& more) {
  // Both outputs are reset here because JudgeWelfare passes the same two variables to successive
  // searches.
  first = nullptr;
  more = 0;
  for (const TransitionPeriod& row : r.rows) {
    // Row t = -1 is the baseline's stationary period, so it can never be reported as a failing
    // period of the path.
    if (row.t < 0 || !fails(row)) continue;
    if (first) {
      ++more;
    } else {
      first = &row;
    }
  }
  return first != nullptr;
}

// The count excludes the period already named: 0 adds nothing, 1 gives " (and in 1 more period)",
// 3 gives " (and in 3 more periods)".
std::string AndMore(int more) {
  if (more == 0) return "";
  return " (and in " + std::to_string(more) + (more == 1 ? " more period)" : " more periods)");
}

}  // namespace

int64_t TransitionBytes(const ModelSpec& baseline, const ModelSpec& policy,
                        const TransitionOptions& options) {
  const Parameters b = baseline.Checked(), p = policy.Checked();
  // Widening na before the multiplication forms the product in 64 bits.
  const int64_t states = static_cast<int64_t>(p.na) * p.nl;
  const int64_t periods = options.periods;
  const int64_t state = ModelState::Bytes(p);
  // The two runs, their solved states kept, the path's two states and scratch.
  const int64_t fixed_part =
      RunBytes(b) + RunBytes(p) + 2 * state + 2 * state + SolverWorkspace::Bytes(p.na, p.nl);
  // A row is held twice (the last pass and the result) and written as text.
  const int64_t row = 2 * static_cast<int64_t>(sizeof(TransitionPeriod)) +
                      static_cast<int64_t>(TransitionColumns().size()) * 25;
  const bool shock = b.exit_shock > 0.0 || p.exit_shock > 0.0;
  // Only wage mode adds storage per state and period. With 1000 states and 200 periods, 24 bytes
  // per state come to 202 * 24000 = 4848000 bytes, and an exit shock in either model raises the 24
  // to 40.
  const int64_t per_state = baseline.mode == Mode::kWage ? 24 + (shock ? 16 : 0) : 0;
  // At most 2^31 periods of 5e7 states at 40 bytes: within int64_t.
  return fixed_part + (periods + 2) * (row + per_state * states);
}

void CheckTransitionMemory(const ModelSpec& baseline, const ModelSpec& policy,
                           const TransitionOptions& options) {
  const Parameters p = policy.Checked();
  tasks::CheckFits(TransitionBytes(baseline, policy, options),
                   "the transition (" + std::to_string(options.periods) + " periods of " +
                       std::to_string(static_cast<int64_t>(p.na) * p.nl) + " states)");
}

// Works on a finished result: each failed check appends a verdict and turns to NaN just the
// lambdas that rest on the failed quantity. Fixed mode has no welfare, so it returns untouched.
void JudgeWelfare(TransitionResult& r, StationaryViability viable, const Parameters& policy) {
  if (r.mode != Mode::kWage) return;
  const auto verdict = [&](const std::string& why) {
    r.verdicts.push_back({WarningKind::kNotViable, "welfare is not defined (NaN): " + why});
  };
  // An unviable model undermines all three lambdas, so the later checks are skipped and one
  // verdict stands for the cause.
  if (!viable.baseline || !viable.policy) {
    verdict(!viable.policy ? (!viable.baseline ? "neither the baseline nor the policy is viable"
                                               : "the policy is not viable")
                           : "the baseline is not viable");
    r.lambda_path = r.lambda_steady = r.lambda_compare = kNaN;
    return;
  }
  // NaN fails the comparison and infinity fails isfinite, so neither passes as a consumption
  // level.
  const auto positive = [](double c) { return c > 0 && std::isfinite(c); };
  if (!positive(r.baseline_consumption) || !positive(r.steady_consumption)) {
    verdict("consumption C_B = " + RealText(r.baseline_consumption) +
            ", C_P' = " + RealText(r.steady_consumption) + ": not both positive");
    // lambda_compare keeps its value because it belongs to the household closure, not to C_B and
    // C_P'.
    r.lambda_path = r.lambda_steady = kNaN;
  }
  const TransitionPeriod* first = nullptr;
  int more = 0;
  if (FirstFailing(
          r, [&](const TransitionPeriod& row) { return !positive(row.consumption); }, first,
          more)) {
    verdict("consumption is not positive in period " + std::to_string(static_cast<int>(first->t)) +
            " (" + RealText(first->consumption) + ")" + AndMore(more));
    // lambda_steady survives, since it compares the two end points and uses no period of the path.
    r.lambda_path = kNaN;
  }
  const double ce = policy.ce_entry, tol = policy.tolWage;
  const auto entry_fails = [&](const TransitionPeriod& row) {
    const double err = row.entry_value + ce;
    if (!(row.entry_mass >= 0) || !std::isfinite(row.entry_mass)) return true;
    // Entrants must break even within tolWage, while without entry their value may lie below the
    // cost. With ce = 2, an entry value of -2.5 gives err = -0.5: this passes at entry mass 0 and
    // fails at any positive mass.
    return row.entry_mass > 0 ? !(std::fabs(err) <= tol) : err > tol;
  };
  if (FirstFailing(r, entry_fails, first, more)) {
    verdict("free entry fails in period " + std::to_string(static_cast<int>(first->t)) +
            ": entry mass " + RealText(first->entry_mass) + ", the entrants' value " +
            RealText(first->entry_value) + " against -ce_entry = " + RealText(-ce) + ", tolWage " +
            RealText(tol) + AndMore(more));
    r.lambda_path = kNaN;
  }
}

}  // namespace firm::studies
