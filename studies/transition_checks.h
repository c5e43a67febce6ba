// studies/transition_checks.h - what a transition is checked for: its size
// before the solves, its welfare after the path.
//
// Size: the two stationary runs, their solved states, the path's own states
// and, per period of the horizon, in wage mode the values (8 bytes a state),
// the choices and those at the lower end of a split (8 each; 16 more with an
// exit shock's chances), and in either mode its rows and their text.
//
// Welfare (wage mode) is defined only for an economy that is one: each cause
// below sets what it leaves undefined to NaN and adds a verdict naming it,
//   the baseline or the policy is not viable          every lambda
//   C_B or C_P' is not a positive number               lambda_path, lambda_steady
//   some period's consumption is not positive          lambda_path
//   free entry fails in some period: entry_mass < 0 or NaN, or with entry
//   |entry_value + ce_entry| > tolWage, or without it
//   entry_value + ce_entry > tolWage                   lambda_path
// The checks read the finished result only, whatever consumption and welfare
// the path defines.
#pragma once

#include <cstdint>

#include "studies/transition.h"

namespace firm::studies {

int64_t TransitionBytes(const ModelSpec& baseline, const ModelSpec& policy,
                        const TransitionOptions& options);

// Throws RunError (status 41) naming the periods, the states and the size
// when TransitionBytes do not fit in the memory this process may use.
void CheckTransitionMemory(const ModelSpec& baseline, const ModelSpec& policy,
                           const TransitionOptions& options);

// The two stationary economies as the verdicts read them.
struct StationaryViability {
  bool baseline = true, policy = true;
};

// Adds r's verdicts and sets the welfare they leave undefined to NaN; `policy`
// gives ce_entry and tolWage. Nothing in fixed mode, which has no welfare.
void JudgeWelfare(TransitionResult& r, StationaryViability viable, const Parameters& policy);

}  // namespace firm::studies
