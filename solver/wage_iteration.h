// solver/wage_iteration.h - the free-entry wage.
//
// The free-entry error at a wage is ErrCe = EntryValue + ce_entry, with
// EntryValue = entmass W(ent_first, 1) + ... + entmass W(ent_last, 1), left
// to right, from a value solve at that wage warm-started from the WOld the
// previous solve left. The wage iteration stops when |ErrCe| <= tolWage (a
// NaN included), after at most maxitWage value solves (wage iterations).
//
// seed:    wage = wage + ErrCe * wage_step after each solve (a positive error
//          raises the wage). It converges only while 1 + wage_step * dErrCe/dw
//          lies in (-1, 1). At the cap W, DecN and DecX belong to the last
//          solve's wage while `wage` already holds the value after the update.
// bracket: from the first wage, doubles (ErrCe > 0) or halves (ErrCe < 0) the
//          wage until ErrCe changes sign, then Boost's TOMS 748 root finder on
//          that bracket; each evaluation is one wage iteration. The state is
//          the last evaluation's.
// A wage update that is not a positive finite number ends the iteration,
// not converged, at the last wage solved; so does a bracket that shrinks to
// adjacent wages without meeting the tolerance (the error jumps over zero),
// and a search whose positive error stops changing as the wage doubles
// (entrants hire no one, the error is at its bound ce_entry - cf and no
// higher wage lowers it). A negative error that stops changing proves
// nothing: at high wages every entrant exits at once, and the halving goes
// on until the sign changes, the cap is reached or the wage leaves the
// positive finite numbers.
#pragma once

#include "core/model_state.h"
#include "solver/loop_outcome.h"
#include "solver/value_iteration.h"
#include "solver/workspace.h"

namespace firm {

class WageObserver {
 public:
  virtual ~WageObserver() = default;
  // Before the value solve of wage iteration i.
  virtual void BeforeWageIteration(int i) = 0;
  // After the value solve of wage iteration i.
  virtual void AfterValueSolve(int i, const LoopOutcome& solve) = 0;
  // Not converged: s.wage is already the next wage.
  virtual void NotConverged(double err_ce, const ModelState& s) = 0;
  // Converged at s.wage.
  virtual void Converged(const ModelState& s) = 0;
};

// Runs from the current s.wage by s.p.wage_method. The outcome counts wage
// iterations; last_error is the last ErrCe.
LoopOutcome SolveWage(ModelState& s, SolverWorkspace& ws, WageObserver& observer);

}  // namespace firm
