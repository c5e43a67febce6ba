// solver/workspace.h - the scratch arrays of the iterations, sized once.
//
// A solve needs per-row choice tables and row copies of the iterates, the
// distribution step the columns that hold mass and tra by rows. They live
// here, sized for a model's grid by Reset (memory is kept when the grid
// shrinks), so that no solve allocates and each worker owns its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/expected_values.h"
#include "core/model_state.h"
#include "solver/choice.h"
#include "solver/distribution_scratch.h"
#include "solver/row_splitter.h"
#include "solver/survivor_spread.h"

namespace firm {

// Thrown by a loop that finds its workspace's stop flag set: the solve is
// abandoned between two Bellman or distribution steps, and the state is not a solution.
struct SolveStopped {};

struct SolverWorkspace {
  int na = 0, nl = 0;
  // When set, the value and distribution loops check it before each Bellman step or
  // step (one relaxed load) and throw SolveStopped once it is true; kept by Reset.
  const std::atomic<bool>* stop = nullptr;
  // When set, the steps of large grids run their blocks through it
  // (solver/row_splitter.h); kept by Reset.
  RowSplitter* split = nullptr;

  // Value iteration: the bill ellgrid(k) * wage, one chooser per row with
  // its tables (row a at offset (a - 1) * nl), and the rows of the iterates.
  std::vector<double> bill;
  std::vector<RowChooser> row;
  std::vector<double> base, gap;
  std::vector<int32_t> candidates;
  std::vector<double> values;   // nl: scratch of a full choice scan
  std::vector<int32_t> exits;   // nl: exit flags of a general step
  std::vector<double> wold, w;  // na: WOld(a, n) and W(a, n) for every n
  std::vector<double> ev_rows;  // na: EV(a, k) for every k
  std::vector<int32_t> decn, decx;
  // The Bellman steps' scratch of this worker's blocks; the exit values
  // x(k) at the solve's wage (nl).
  StepScratch step;
  std::vector<double> exit_value;
  std::vector<double> block_error;  // a block's part of a step's error, by block

  // tra by rows (tra_rows[(a - 1) * na + a' - 1] = tra(a, a')), for both
  // loops; the distribution's columns that may hold mass, a flag per column,
  // and its surviving sources (offsets, row a's ending at row_end[a - 1]).
  std::vector<double> tra_rows;
  std::vector<int32_t> columns;
  std::vector<uint8_t> active;
  std::vector<int32_t> survivors, row_end;
  // The distribution's reachability check, grouped step and sparse solve.
  DistributionScratch dist;
  // The surviving sources' runs by target column, when a step is split.
  TargetRuns runs;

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
