// solver/value_iteration.h - the firm's problem, solved by value iteration.
//
// One Bellman step sets, for every state (a, n),
//   W(a, n)  = max over k of  ((exp(agrid(a)) * ellgrid(k)^alpha - cf)
//                              + beta * max(EV(a, k), 0)) - ellgrid(k) * wage
//   EV(a, k) = grouped sum over a' of tra(a, a') * WOld(a', k)   (see core)
// DecN(a, n) is the first k attaining the maximum; DecX(a, n) = 1 when
// EV(a, DecN) < 0 (exit, continuation 0); an EV of exactly 0 stays.
// Err = max |WOld - W|. Steps repeat while Err > tolV, at most maxitV times;
// after a non-converged step WOld = W, after the converging one WOld keeps
// the iterate it started from (the warm start of the next solve).
//
// Fast path, bit-identical to the step above: current employment n never
// enters the problem, so every column of W is the same; once WOld has that
// shape too, EV(a, k) does not depend on k and a step needs na grouped sums
// and one choice per a, among the few choices that can attain the maximum
// (solver/choice.h). The solve works on these rows and writes the full
// arrays when it returns (ValueSolves: when asked). A WOld with unequal
// columns (a start from outside) takes the general per-choice sums in the
// first step; the check is made once per solve, so the path holds for any
// model.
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
  // Before every Bellman step, with s.iter the number of that step.
  virtual void BeforeBellmanStep(const ModelState& s) = 0;
  // After a step that did not converge, with s.Err its error.
  virtual void AfterBellmanStep(const ModelState& s) = 0;
};

// Solves at s.wage from the current WOld, with scratch `ws` sized for s.
// Returns how the loop ended.
LoopOutcome SolveValueFunction(ModelState& s, SolverWorkspace& ws,
                               ValueObserver* observer = nullptr);

// Value solves at changing wages, each warm-started from the WOld the last
// one left, as in the wage iteration: the same steps as SolveValueFunction
// at each wage. Between solves the iterates stay in the workspace's rows and
// the tables that do not depend on the wage are kept; a solve writes only
// column 1 of W (what the free-entry error reads). WriteColumns then writes
// W, DecN, DecX and WOld as SolveValueFunction leaves them after the last
// solve. Only s.wage may change between solves. A solve that throws
// SolveStopped leaves the arrays unfinished.
class ValueSolves {
 public:
  ValueSolves(ModelState& s, SolverWorkspace& ws) : s_(s), ws_(ws) {}
  LoopOutcome Solve(ValueObserver* observer = nullptr);
  void WriteColumns();

 private:
  ModelState& s_;
  SolverWorkspace& ws_;
  bool tables_built_ = false;  // tra_rows and the choosers' base
  bool wold_in_rows_ = false;  // every column of WOld is ws.wold
  bool wold_written_ = true;   // s.WOld is WOld
  bool rows_written_ = true;   // s.W, s.DecN, s.DecX are the last solve's
};

}  // namespace firm
