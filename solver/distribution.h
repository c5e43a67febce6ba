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
//
// Before the first step a search from the entrants (and any mass at the
// start) over the surviving transitions, tra(a, a') != 0, finds the states
// firms reach. When none of them exits, or some of them can never lead to an
// exit, mass gathers without bound and no stationary distribution exists:
// the loop stops after its first step, as at a cap of 1 (stop no_exit, the
// reason in the outcome's failure), instead of running to the cap. A NaN
// error ends it as nan, the cap as cap.
//
// The surviving-sources path visits, of those columns, only column 1, the
// columns with mass at the start and those a surviving source chooses (the
// others stay 0), and runs its steps in the widest vector lanes the
// processor has: the same bits.
//
// dist_method (on the surviving-sources path; other starts and an exit shock
// iterate):
//   iterate  the step above, in its fixed order: the original bits.
//   grouped  the same loop, but each source row a first adds its survivors'
//            masses per chosen level, g(k) = sum over n with DecN(a, n) = k
//            of MuOld(a, n), n ascending, then adds tra(a, a') * g(k) into
//            Mu(a', k): na^2 products a step where every n of a row chooses
//            the same level, instead of na per surviving source. Fixed
//            order, so the same bits on every machine; not those of iterate.
//   solve    z(b, k), the surviving mass at productivity b that chose k,
//            solves z(a, k) = sum over n in S(a, k) of
//                             (E(a, n) + sum over b of tra(b, a) z(b, n)),
//            S(a, k) the surviving n with DecN(a, n) = k, E the entrants
//            (a sparse LU of I - M by UMFPACK). MuOld = E + the z spread by
//            tra, then one step of the original order into Mu: its summed
//            change, the residual, is Err and DistChangeTotal and must be at
//            most tolMu (else stop cap). A singular system stops no_exit,
//            a factorisation that fails otherwise cap.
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

// Why the distribution stopped; in text (the record) the names below.
enum class DistStop { kConverged, kCap, kNoExit, kNaN };
// "converged", "cap", "no_exit", "nan".
const char* DistStopName(DistStop stop);

struct DistributionOutcome : LoopOutcome {
  DistStop stop = DistStop::kConverged;
};

// One step of a mass, as a period of a path takes it: Mu (cleared first)
// from MuOld under DecN and DecX (ExitProb under an exit shock), with
// `entrants` at (a, 1) for a = ent_first..ent_last, in the order and with the
// bits of a step of the loop (dist_method iterate).
void DistributionStep(ModelState& s, double entrants, SolverWorkspace& ws);

// Runs from the current Mu and MuOld with scratch `ws` sized for s.
DistributionOutcome SolveDistribution(ModelState& s, SolverWorkspace& ws,
                                      DistributionObserver* observer = nullptr);

}  // namespace firm
