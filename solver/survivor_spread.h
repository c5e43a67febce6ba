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
#include <vector>

#include "core/lanes.h"
#include "solver/row_splitter.h"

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

// The list's runs grouped by their target column, for a step split among
// workers by target columns: each column's runs in the order of the list,
// so that every element gets its terms in the same order as above. Blocks
// of consecutive columns of about equal work (a run costs its sources and
// one more, times na). Sized only for a grid whose steps split.
struct TargetRuns {
  std::vector<int32_t> first;         // a run: its first source in the list
  std::vector<int32_t> column_start;  // column k's runs: [column_start[k - 1], column_start[k])
  std::vector<int32_t> cursor;        // nl + 1, scratch of the grouping
  std::vector<int64_t> cost;          // nl + 1, a column's work
  std::vector<int32_t> bounds;        // block b: columns bounds[b] + 1 .. bounds[b + 1]
  int blocks = 0;

  void Reset(int na, int nl);
  static int64_t Bytes(int64_t na, int64_t nl);
};

// Groups the runs of `list` (targets 1..nl) into `blocks` blocks.
void GroupRuns(const SurvivorList& list, int nl, int blocks, TargetRuns& runs);
// The terms of block b's columns, as SpreadSurvivors adds them.
void SpreadBlock(const SurvivorList& list, const TargetRuns& runs, int b, const double* mu_old,
                 double* mu);

}  // namespace firm
