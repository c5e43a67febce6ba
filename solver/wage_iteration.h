// solver/wage_iteration.h - the free-entry wage of wage_equilibrium.
//
// For wage iteration i = 1 .. maxitWage:
//   solve the firm problem at `wage`, warm-started from the WOld it left;
//   EntryValue = 0.125 W(6, 1) + ... + 0.125 W(13, 1), left to right;
//   ErrCe = EntryValue + ce_entry;
//   if |ErrCe| <= tolWage (a NaN included): converged, wage unchanged;
//   else wage = wage + ErrCe * wage_step (a positive error raises the wage).
// At the cap W, DecN and DecX belong to the last solve's wage while `wage`
// already holds the value after the last update.
#pragma once

#include "core/model_state.h"
#include "solver/loop_outcome.h"
#include "solver/value_iteration.h"

namespace firm {

class WageObserver {
 public:
  virtual ~WageObserver() = default;
  // Before the value solve of wage iteration i.
  virtual void BeforeWageIteration(int i) = 0;
  // After the value solve of wage iteration i.
  virtual void AfterValueSolve(int i, const LoopOutcome& solve) = 0;
  // Not converged: s.wage is already the updated wage.
  virtual void NotConverged(double err_ce, const ModelState& s) = 0;
  // Converged at s.wage.
  virtual void Converged(const ModelState& s) = 0;
};

// Runs from the current s.wage (the driver sets 1). The outcome counts wage
// iterations; last_error is the last ErrCe.
LoopOutcome SolveWage(ModelState& s, WageObserver& observer);

}  // namespace firm
