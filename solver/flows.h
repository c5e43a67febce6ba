// solver/flows.h - the two programs' flows and their progress lines.
//
// fixed_wage: at wage 1, a stamp line "Iteration k started at ..." in the log
// before every value sweep, and after every sweep that did not converge its
// error on the console and "error = " in the log. Then the distribution.
// wage_equilibrium: wage 1, then per wage iteration a stamp line
// "Wage Iteration i started at ..." and a silent warm-started value solve,
// then "error ce" / "converged wage" on the console and "error ce= " /
// "wage = " in the log, or at convergence "converged wage= " in the log and
// "converged wage" on the console. Then the distribution.
// Both: after every distribution step that did not converge, its error on
// the console and "error = " in the log; then the statistics report and the
// result files. A loop that stops at its cap or on a NaN error also gets one
// warning line on stderr; the console, the log and the status are unchanged.
#pragma once

#include "core/model_state.h"
#include "solver/frame.h"
#include "solver/loop_outcome.h"
#include "stats/statistics.h"

namespace firm {

struct Flow {
  ModelState& s;
  Statistics& st;
  RunFiles& files;
  const char* program_name;
};

void RunFixedWage(Flow& flow);
void RunWageEquilibrium(Flow& flow);
// The flow of `program`.
void RunFlow(Program program, Flow& flow);

// The stderr warning for a loop that ended at its cap or on a NaN error;
// empty when it converged. `loop` names the loop, `unit` what it counts.
std::string LoopWarning(const char* program_name, const char* loop, const char* unit,
                        const LoopOutcome& outcome);

}  // namespace firm
