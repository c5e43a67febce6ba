// solver/distribution.h - the stationary distribution of firms.
//
// One step builds Mu from MuOld: entrants of mass entmass at (a, 1) for
// a = ent_first..ent_last first, then for every source (a, n), a and then n ascending,
//   Mu(a', DecN(a, n)) = ((d * tra(a, a')) * MuOld(a, n)) + Mu(a', DecN(a, n))
// for a' = 1..na, with d = 1 - DecX(a, n) (exiting firms add +0), or
// d = 1 - ExitProb(a, n) under an exit shock (every source visited). This
// scatter gives every element the same terms in the same order as summing
// over the sources of each target. Err = max |MuOld - Mu| (dist_rule cell)
// or the sum of |MuOld - Mu| over every state (total); steps repeat from an
// empty industry while Err > tolMu, at most maxitMu times; between steps
// MuOld = Mu and Mu is cleared. The largest change loosens as mass spreads
// over more states: on fine grids the cell rule can stop while the
// distribution is still far from stationary, which DistChangeTotal (the sum
// at the last step) shows.
//
// Fast path, bit-identical: only column 1 and the columns that DecN reaches
// ever hold mass, and a source with zero mass, or an exiting source with
// finite mass, adds +0 (which leaves a non-negative sum unchanged), so only
// those columns are visited and such sources skipped. This is checked once
// per solve: when the inputs do not allow it (mass outside those columns at
// the start, a negative or -0 mass, a non-finite tra) every column and
// source is visited. While every mass is finite an exiting source adds +0
// too, so a step visits only the surviving sources, listed once per solve
// (a finite error bounds every |MuOld - Mu|, so it keeps the masses of the
// next step finite; otherwise that step tests each source as above).
//
// At the cap Mu keeps the last step's distribution (equal to MuOld), so the
// statistics and files of a non-converged run still show that distribution.
#pragma once

#include "core/model_state.h"
#include "solver/loop_outcome.h"
#include "solver/workspace.h"

namespace firm {

class DistributionObserver {
 public:
  virtual ~DistributionObserver() = default;
  // After a step that did not converge, once MuOld = Mu and Mu is cleared,
  // with s.Err its error.
  virtual void AfterStep(const ModelState& s) = 0;
};

// Runs from the current Mu and MuOld with scratch `ws` sized for s.
LoopOutcome SolveDistribution(ModelState& s, SolverWorkspace& ws,
                              DistributionObserver* observer = nullptr);

}  // namespace firm
