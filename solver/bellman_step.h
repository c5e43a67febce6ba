// solver/bellman_step.h - one Bellman step of a period, and the loop of steps
// that a stationary value solve is.
//
// A period's step takes its parameters (s.p), its wage (s.wage) and next
// period's values (s.WOld) and writes the period's values and choices: W,
// DecN, DecX and, under an exit shock, ExitProb, for every state. Its form
// follows the model: with an exit shock solver/exit_shock.h, with costs of
// adjustment or a tax solver/adjustment.h, else the step of
// solver/value_iteration.h (on rows when every column of WOld is the same).
// The stationary solves repeat the same steps from their warm start in
// BellmanLoop; a path takes one per period.
#pragma once

#include <vector>

#include "core/model_state.h"
#include "solver/loop_outcome.h"
#include "solver/value_iteration.h"
#include "solver/workspace.h"

namespace firm {

// True when every column of `x` equals its first column bit for bit: EV(a, k)
// then does not depend on k.
bool ColumnsEqual(const ModelState& s, const std::vector<double>& x);

// One step of the period that s describes (parameters, wage, next period's
// values in WOld), with scratch `ws` sized for s. Returns max |WOld - W|.
double BellmanStep(ModelState& s, SolverWorkspace& ws);

// The loop of a value solve: `step()` runs a Bellman step and returns its
// error; while the error is above tolV and within maxitV steps,
// `keep(last)` makes the step's values next step's WOld (`last`: no step
// follows, the cap is reached). s.iter counts the steps, s.Err the error;
// the observer sees both.
template <class Step, class Keep>
LoopOutcome BellmanLoop(ModelState& s, const SolverWorkspace& ws, ValueObserver* observer,
                        Step step, Keep keep) {
  LoopOutcome out;
  s.iter = 1;
  for (;;) {
    ThrowIfStopped(ws);
    if (observer) observer->BeforeBellmanStep(s);
    s.Err = step();
    out.iterations = s.iter;
    out.last_error = s.Err;
    if (!(s.Err > s.p.tolV)) break;
    keep(s.iter + 1 > s.p.maxitV);
    if (observer) observer->AfterBellmanStep(s);
    ++s.iter;
    if (s.iter > s.p.maxitV) {
      out.at_cap = true;
      break;
    }
  }
  return out;
}

}  // namespace firm
