// solver/path.h - a path of periods: the values backward over given wages,
// the distribution forward, and the clearing of each period's labour market.
//
// A period t has its own inputs (its parameters) and wage. Given next
// period's values W_{t+1} (W_H the end's values), one Bellman step
// (solver/bellman_step.h) gives W_t and the period's choices; given the
// incumbents I_t, entry M_t at the entrant indices makes the period's firms
// mu_t = I_t + M_t E (E the unit entrants), and one distribution step under
// the choices gives I_{t+1}.
//
// Wage mode. The labour force Lbar is fixed. A period clears in one of three
// ways (PeriodClearing):
//   entry  at the end's free-entry wage w_P the incumbents demand at most
//          Lbar, and entrants fill the gap: M_t = (Lbar - L(I_t)) / L(E);
//   split  the incumbents alone demand more than Lbar at w_P; no entry, and
//          the wage is the threshold where their demand, a step function of
//          the wage, falls to Lbar: the two wages are adjacent doubles, so
//          the two choice sets are neighbours (they differ only in the states
//          indifferent at the threshold) and the split is unique; a share
//          theta of the incumbents follows the choices just below it, 1 -
//          theta those at it, so that labour is Lbar;
//   none   no wage clears (the demand does not fall to Lbar at any wage
//          bracketed): the period keeps its wage and the choices at it, with
//          no entry, and the path says so.
// A path iteration runs the values backward at the current wages, then the
// distribution forward. A period whose wage and choices of the backward pass
// clear it keeps them; another gets its clearing anew, given next period's
// values of this iteration, and the forward pass goes on with it
// (Gauss-Seidel in time); the next iteration takes its wage, or a share of
// the change while the iterations overshoot. An iteration that changes no
// wage has used, in every period, the choices of the backward pass at the
// wages it reports: that path is the answer. The forward pass ends at the
// first period whose mu is within tol (relative) of the target, or at H.
//
// The backward pass repeats a period whose inputs, wage and lower wage are
// those of the period after it, when that period's step left the values as
// it found them (bit for bit): the step would give the same bits again.
//
// Fixed mode: unit entry in every period, the end's choices at the fixed
// wage; one forward pass.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/model_state.h"
#include "solver/row_splitter.h"

namespace firm {

// The choices of a period over every state: DecN, DecX and the chance of
// exit (read under an exit shock).
struct PeriodChoices {
  std::vector<int32_t> n, x;
  std::vector<double> exit;
};

enum class Clearing { kEntry, kSplit, kNone };

// What a path is given. `end` is the state the path runs to: its grids and
// transition matrix are every period's, its W the values from period H on,
// its wage w_P, its Mu (times `scale`) the target.
struct PathInputs {
  int periods = 200;  // H
  double tol = 1e-10;
  int max_iter = 100;  // path iterations (wage mode)
  // Period t's parameters: params[min(t, size - 1)]; the end's when empty.
  std::vector<Parameters> params;
  std::vector<double> incumbents;  // I_0
  double scale = 1;                // the target is scale * end.Mu
  double labor_force = 0;          // Lbar (wage mode)
  // Called between periods (at most every 20 ms); false stops the path
  // (SolveStopped).
  std::function<bool()> poll;
  // When set, the periods' large steps run their blocks through it.
  RowSplitter* split = nullptr;
};

struct PathPeriod {
  Clearing clearing = Clearing::kEntry;
  double wage = 0, entry = 0, theta = 1;
  double entry_value = 0;  // the entrants' value at the period's wage
  double lower = 0;        // a split's lower wage, the double below `wage`
};

// A period of the path as its statistics read it: the period, its firms mu
// (entrants included), the choices a share theta of them follows (nullptr
// without a split) and those the rest follows.
using PathVisit = std::function<void(int t, const PathPeriod& period, const std::vector<double>& mu,
                                     const PeriodChoices* lo, const PeriodChoices& hi)>;

struct PathResult {
  std::vector<PathPeriod> periods;  // 0 .. end
  int end = 0;
  bool reached = false;  // mu_end within tol of the target before H
  double distance = 0;   // sum |mu_end - target| / sum target
  // Wage mode: the distance at 3H / 4 over that at H / 2 (H >= 8), and
  // whether the choices of period H - 1 (at w_P) differ from the end's when
  // the target is not reached: the end's values still move by a Bellman step.
  double later_fall = 0;
  bool values_move = false;
  // Wage mode: the path iterations, the largest free-entry residual
  // (|V_t + ce_entry| with entry, max(V_t + ce_entry, 0) without), the
  // largest relative labour gap |L_t - Lbar| / Lbar, the periods of the last
  // pass where no wage clears; converged when an iteration changed no wage,
  // every period cleared and the residual is within tolWage.
  int iterations = 0;
  double residual = 0, labor_gap = 0;
  std::vector<int> uncleared;
  bool converged = true;
};

// The equilibrium path in wage mode. `visit` sees every period of the pass
// whose path is returned, in order, while it is run: a pass visits its
// periods until it changes a wage, and a pass that visits period 0 again
// starts anew (so the visits after the last t = 0 are the path's, each
// period once).
PathResult WagePath(const ModelState& end, const PathInputs& in, const PathVisit& visit);

// The path in fixed mode, each period visited once.
PathResult FixedPath(const ModelState& end, const PathInputs& in, const PathVisit& visit);

}  // namespace firm
