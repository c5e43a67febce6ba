// solver/workspace.cc - sizing the scratch arrays for a grid.
#include "solver/workspace.h"

#include "core/held_bytes.h"

namespace firm {

// Sizes a solve's scratch arrays to a model's grid, reports the bytes those sizes take, and copies
// tra into row order. Reset comes first: TransitionRows writes into tra_rows without sizing it.
// Resizing keeps old elements, so a reused workspace may hold values of an earlier solve. Bytes
// repeats Reset's lengths by hand, so a change to an array here needs the matching term there.
void SolverWorkspace::Reset(const ModelState& s) {
  na = s.na;
  nl = s.nl;
  const size_t rows = static_cast<size_t>(na), cols = static_cast<size_t>(nl);
  bill.resize(cols);
  row.resize(rows);
  base.resize(rows * cols);
  gap.resize(rows * cols);
  candidates.resize(rows * cols);
  values.resize(cols);
  exits.resize(cols);
  exit_value.resize(cols);
  step.Fit(nl);
  // Rounded up, so a last, partly filled block has its own slot: 17 rows in blocks of 8 would give
  // (17 + 7) / 8 = 3.
  block_error.resize((rows + kEvBlockRows - 1) / kEvBlockRows);
  wold.resize(rows);
  w.resize(rows);
  ev_rows.resize(rows);
  decn.resize(rows);
  decx.resize(rows);
  tra_rows.resize(rows * rows);
  columns.resize(cols);
  active.resize(cols + 1);
  survivors.resize(rows * cols);
  row_end.resize(rows);
  dist.Reset(na, nl);
  runs.Reset(na, nl);
}

int64_t SolverWorkspace::Bytes(int64_t na, int64_t nl) {
  const int64_t states = na * nl;
  // base, gap; candidates, survivors.
  const int64_t per_state = 2 * HeldBytes(states, 8) + 2 * HeldBytes(states, 4);
  // bill, values, exit_value; exits, columns; active (one more).
  const int64_t per_level = 3 * HeldBytes(nl, 8) + 2 * HeldBytes(nl, 4) + HeldBytes(nl + 1, 1);
  // row; wold, w, ev_rows, block_error; decn, decx, row_end; tra_rows.
  const int64_t per_point = HeldBytes(na, sizeof(RowChooser)) + 3 * HeldBytes(na, 8) +
                            HeldBytes((na + kEvBlockRows - 1) / kEvBlockRows, 8) +
                            3 * HeldBytes(na, 4) + HeldBytes(na * na, 8);
  return per_state + per_level + StepScratch::Bytes(nl) + per_point +
         DistributionScratch::Bytes(na, nl) + TargetRuns::Bytes(na, nl);
}

void TransitionRows(const ModelState& s, SolverWorkspace& ws) {
  const int na = s.na;
  for (int a = 1; a <= na; ++a) {
    // With na = 3, tra(2, 3) lands at 1 * 3 + 2 = 5.
    for (int b = 1; b <= na; ++b) ws.tra_rows[(a - 1) * na + (b - 1)] = s.tra[s.Idx(a, b)];
  }
}

}  // namespace firm
