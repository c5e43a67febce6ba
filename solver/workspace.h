// solver/workspace.h - the scratch arrays of the iterations, sized once.
//
// A solve needs per-row choice tables and row copies of the iterates, the
// distribution step the columns that hold mass and tra by rows. They live
// here, sized for a model's grid by Reset (memory is kept when the grid
// shrinks), so that no solve allocates and each worker owns its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/expected_values.h"
#include "core/model_state.h"
#include "solver/choice.h"
#include "solver/distribution_scratch.h"

namespace firm {

// Thrown by a loop that finds its workspace's stop flag set: the solve is
// abandoned between two Bellman or distribution steps, and the state is not a solution.
struct SolveStopped {};

struct SolverWorkspace {
  int na = 0, nl = 0;
  // When set, the value and distribution loops check it before each Bellman step or
  // step (one relaxed load) and throw SolveStopped once it is true; kept by Reset.
  const std::atomic<bool>* stop = nullptr;

  // Value iteration: the bill ellgrid(k) * wage, one chooser per row with
  // its tables (row a at offset (a - 1) * nl), and the rows of the iterates.
  std::vector<double> bill;
  std::vector<RowChooser> row;
  std::vector<double> base, gap;
  std::vector<int32_t> candidates;
  std::vector<double> values;      // nl: scratch of a full choice scan
  std::vector<int32_t> exits;      // nl: exit flags of a general step
  std::vector<double> exit_share;  // nl: chances of exit under an exit shock
  std::vector<double> wold, w;     // na: WOld(a, n) and W(a, n) for every n
  std::vector<double> ev_rows;     // na: EV(a, k) for every k
  std::vector<int32_t> decn, decx;
  // The Bellman step with costs of adjustment (solver/adjustment.cc): for a block
  // of rows and every choice (kEvBlockRows x nl), EV(a, k) and then the
  // values before the cost, those values shifted by the cost's slope up and
  // down and the exit flags; per row of the block the largest value and
  // whether all are finite; nl each, the exit value x(k) at the solve's
  // wage, the best choice above each n and the near-best choices under
  // consideration.
  std::vector<double> ev_block, up, down;
  std::vector<int64_t> exit_block;
  std::array<double, kEvBlockRows> row_largest;
  std::array<bool, kEvBlockRows> row_finite;
  std::vector<double> exit_value, best_up;
  std::vector<int32_t> best_up_k, near;
  // The same best above each n for up to 8 rows side by side (nl x 8), with
  // its choice and exit flag as 2 k + exit.
  std::vector<double> lane_best;
  std::vector<int64_t> lane_kx;

  // tra by rows (tra_rows[(a - 1) * na + a' - 1] = tra(a, a')), for both
  // loops; the distribution's columns that may hold mass, a flag per column,
  // and its surviving sources (offsets, row a's ending at row_end[a - 1]).
  std::vector<double> tra_rows;
  std::vector<int32_t> columns;
  std::vector<uint8_t> active;
  std::vector<int32_t> survivors, row_end;
  // The distribution's reachability check, grouped step and sparse solve.
  DistributionScratch dist;

  SolverWorkspace() = default;
  explicit SolverWorkspace(const ModelState& s) { Reset(s); }
  void Reset(const ModelState& s);
  // The bytes Reset sizes the arrays to for an na x nl grid, dist's among them.
  static int64_t Bytes(int64_t na, int64_t nl);

  RowStorage Storage(int a) {
    const size_t off = static_cast<size_t>(a - 1) * nl;
    return {&base[off], &gap[off], values.data(), &candidates[off]};
  }
};

inline void ThrowIfStopped(const SolverWorkspace& ws) {
  if (ws.stop && ws.stop->load(std::memory_order_relaxed)) throw SolveStopped{};
}

// Row a of tra made contiguous: ws.tra_rows[(a - 1) na + a' - 1] = tra(a, a').
void TransitionRows(const ModelState& s, SolverWorkspace& ws);

}  // namespace firm
