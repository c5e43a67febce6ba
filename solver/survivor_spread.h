// solver/survivor_spread.h - the surviving sources of a distribution step
// added into their target columns, in vector lanes.
//
// For every listed source (a, n), a and then n ascending, and each a' = 1..na,
//   Mu(a', DecN(a, n)) = (tra(a, a') * MuOld(a, n)) + Mu(a', DecN(a, n)),
// a source of zero mass skipped (it adds +0). The terms of every element
// come in the order of the list, as in the scalar form. The kernels add the
// terms of zero masses too, without a branch: such a term is +0 or -0, and
// it leaves a sum as it is unless the sum is -0, which none is on the
// distribution's fast path (every mass and tra finite, no mass -0 at the
// start, and x + y is -0 only when both are). What the order
// leaves free: consecutive sources of one row with the same target (every
// source of a row without costs of adjustment) form a run, whose target
// column stays in registers while the run's masses are added into it, in
// blocks of up to four vectors plus the column's last W elements. Each lane
// does the scalar form's product and sum, never an FMA, so every kernel
// gives the same bits. The widest kernel the processor runs is chosen at the
// first call.
#pragma once

#include <cstdint>

#include "core/lanes.h"

namespace firm {

// The sources: offsets `survivors` (into Mu, MuOld and DecN, state order
// (a - 1) + na (n - 1)), row a's ending at row_end[a - 1]; tra_rows has
// row a of tra contiguous at (a - 1) na.
struct SurvivorList {
  const int32_t* survivors;
  const int32_t* row_end;
  const int32_t* decn;
  const double* tra_rows;
  int na;
};

void SpreadSurvivors(const SurvivorList& list, const double* mu_old, double* mu);
// The same in the kernel of one instruction set, for tests that compare them.
void SpreadSurvivors(lanes::Isa isa, const SurvivorList& list, const double* mu_old, double* mu);

}  // namespace firm
