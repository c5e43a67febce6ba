// core/model_state.h - the state of one model: grids, transition and iterates.
//
// A ModelState is sized for its parameters once (one allocation per array)
// and nothing is allocated while solving. Arrays over (a, n) store a fastest:
// element (a, n), 1-based, is at Idx(a, n) = (a - 1) + na (n - 1); tra(a, a')
// uses the same rule. The state owns its parameters, so several models live
// side by side in one process (one per thread).
#pragma once

#include <cstdint>
#include <vector>

#include "core/lanes.h"
#include "core/params.h"

namespace firm {

struct ModelState {
  Parameters p;        // as held, entrant band resolved
  int na = 0, nl = 0;  // grid sizes, p.na and p.nl
  double entmass = 0;  // mass of each entrant index: 1 / (ent_last - ent_first + 1)

  std::vector<double> agrid;    // log-productivity points, increasing
  std::vector<double> ellgrid;  // employment levels: 0, 1, ..., ell_max
  std::vector<double> tra;      // tra(a, a'): P(a' next | a now)
  // Production terms of the grids, computed once: exp(agrid(a)) and
  // ellgrid(k)^alpha, the same doubles as evaluating them where they are used.
  std::vector<double> expagrid;
  std::vector<double> ellpow;

  std::vector<double> W;      // value of state (a, n), latest Bellman step
  std::vector<double> WOld;   // iterate the latest Bellman step started from
  std::vector<int32_t> DecN;  // chosen employment index, 1 .. nl
  std::vector<int32_t> DecX;  // 1 if the firm exits after the period (the likelier choice)
  // The chance that the firm exits after the period, under an exit shock
  // only (empty without one: DecX is then the whole decision).
  std::vector<double> ExitProb;
  std::vector<double> Mu;     // mass of firms at (a, n), latest step
  std::vector<double> MuOld;  // distribution the latest step started from

  double Err = 0.0;              // error of the latest Bellman or distribution step
  double DistChangeTotal = 0.0;  // sum of |Mu - MuOld| at the distribution's last step
  double wage = 1.0;             // wage at which the firm problem is solved
  int32_t iter = 0;              // number of the Bellman or distribution step under way

  ModelState() = default;
  explicit ModelState(const Parameters& params) { Reset(params); }

  // Takes the parameters (resolved), sizes every array for them (memory is
  // kept when the sizes shrink) and zeroes the start of a solve: WOld, Mu,
  // MuOld and the scalars. The grids and tra, which their builders
  // (core/grids.h) write whole, and W, DecN, DecX and ExitProb, which every
  // value solve writes whole, keep what they held (zeros when new).
  void Reset(const Parameters& params);
  // The bytes Reset sizes the arrays to for params, counted next to Reset
  // so that an array added there is counted here.
  static int64_t Bytes(const Parameters& params);

  int Idx(int a, int n) const { return (a - 1) + na * (n - 1); }
  int states() const { return na * nl; }
  bool IsEntrant(int a) const { return a >= p.ent_first && a <= p.ent_last; }
};

// The largest |x[i] - y[i]| over i < count. A NaN difference makes the
// result NaN, so a broken iterate can never look converged by accident of
// the comparison order.
double MaxAbsDiff(const double* x, const double* y, int count);
// The same over the columns of `length` elements that start at
// (columns[i] - 1) * length, i < count, in that order.
double MaxAbsDiffColumns(const double* x, const double* y, const int32_t* columns, int count,
                         int length);
// The same in the lanes of one instruction set (which must be supported),
// for tests that compare them: every width gives the same bits.
double MaxAbsDiffColumns(lanes::Isa isa, const double* x, const double* y, const int32_t* columns,
                         int count, int length);

}  // namespace firm
