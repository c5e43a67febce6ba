// solver/value_iteration.h - the firm's problem, solved by value iteration.
//
// One sweep sets, for every state (a, n),
//   W(a, n)  = max over k of  ((exp(agrid(a)) * ellgrid(k)^alpha - cf)
//                              + beta * max(EV(a, k), 0)) - ellgrid(k) * wage
//   EV(a, k) = grouped sum over a' of tra(a, a') * WOld(a', k)   (see core)
// DecN(a, n) is the first k attaining the maximum; DecX(a, n) = 1 when
// EV(a, DecN) < 0 (exit, continuation 0); an EV of exactly 0 stays.
// Err = max |WOld - W|. Sweeps repeat while Err > tolV, at most maxitV times;
// after a non-converged sweep WOld = W, after the converging one WOld keeps
// the iterate it started from (the warm start of the next solve).
//
// Fast path, bit-identical to the sweep above: current employment n never
// enters the problem, so every column of W is the same; once WOld has that
// shape too, EV(a, k) does not depend on k and a sweep needs na grouped sums
// and one choice per a, among the few choices that can attain the maximum
// (solver/choice.h). The solve works on these rows and
// writes the full arrays when it returns. A WOld with unequal columns (a
// start from outside) takes the general per-choice sums in the first sweep;
// the check is made once per solve, so the path holds for any model.
#pragma once

#include "core/model_state.h"
#include "solver/loop_outcome.h"
#include "solver/workspace.h"

namespace firm {

// Reporting points of a solve. Observers see `iter` and `Err` of the state;
// the arrays are complete only when the solve returns.
class ValueObserver {
 public:
  virtual ~ValueObserver() = default;
  // Before every sweep, with s.iter the number of that sweep.
  virtual void BeforeSweep(const ModelState& s) = 0;
  // After a sweep that did not converge, with s.Err its error.
  virtual void AfterSweep(const ModelState& s) = 0;
};

// Solves at s.wage from the current WOld, with scratch `ws` sized for s.
// Returns how the loop ended.
LoopOutcome SolveValueFunction(ModelState& s, SolverWorkspace& ws,
                               ValueObserver* observer = nullptr);

}  // namespace firm
