// solver/distribution_scratch.h - the scratch of the distribution's search
// for exits, grouped step and stationary solve.
//
// A post-decision pair (b, k) holds the firms at productivity b that chose
// level k and survive; it is numbered by the order of the surviving sources
// (b ascending, then n), and stored as the offset of state (b, k). The
// per-state arrays are sized with the workspace; the sparse system's
// arrays depend on the policy (their length is its number of nonzeros) and
// grow on the first solve that needs them, then are kept.
#pragma once

#include <cstdint>
#include <vector>

#include "core/held_bytes.h"

namespace firm {

struct DistributionScratch {
  // Per state: bit 1 when the search reached it, bit 2 when its pair was queued.
  std::vector<uint8_t> reach;
  // Per state: the number of the source's pair, -1 for a source that exits.
  std::vector<int32_t> source_pair;
  // The pairs' state offsets, by number (first the search's queue of pairs).
  std::vector<int32_t> pair_state;
  int pairs = 0;
  // Whether every row's survivors choose one level (so one pair per row, as
  // without costs of adjustment), and then each row's pair (-1: none).
  bool pair_per_row = false;
  std::vector<int32_t> row_pair;
  // The grouped step's surviving mass per pair; per level, the number of the
  // current row's pair at that level while pairs are numbered (-1: none).
  std::vector<double> pair_mass, row_mass;
  std::vector<int32_t> level_pair;
  // The columns that may hold mass before they are narrowed to those that
  // can (nl at most).
  std::vector<int32_t> wide_columns;
  // Stationary solve: the sparse matrix I - M by columns; right side, solution.
  std::vector<int32_t> col_start, row;
  std::vector<double> value, rhs, z;

  // The bytes Reset sizes the arrays to; the sparse system's are not known
  // before a policy exists and are not counted.
  static int64_t Bytes(int64_t na, int64_t nl) {
    // reach; source_pair, pair_state; pair_mass; level_pair, wide_columns;
    // row_pair; row_mass.
    const int64_t states = na * nl;
    return HeldBytes(states, 1) + 2 * HeldBytes(states, 4) + HeldBytes(states, 8) +
           HeldBytes(nl + 1, 4) + HeldBytes(nl, 4) + HeldBytes(na, 4) + HeldBytes(na, 8);
  }

  void Reset(int na, int nl) {
    const size_t states = static_cast<size_t>(na) * static_cast<size_t>(nl);
    reach.resize(states);
    source_pair.resize(states);
    pair_state.resize(states);
    pair_mass.resize(states);
    level_pair.assign(static_cast<size_t>(nl) + 1, -1);
    wide_columns.resize(static_cast<size_t>(nl));
    row_pair.resize(static_cast<size_t>(na));
    row_mass.resize(static_cast<size_t>(na));
  }
};

}  // namespace firm
