// solver/distribution_scratch.h - the scratch of the distribution's checks,
// grouped step and stationary solve.
//
// The per-state and per-level arrays are sized with the workspace; the
// sparse system's arrays depend on the policy (their length is its number of
// nonzeros) and grow on the first solve that needs them, then are kept.
#pragma once

#include <cstdint>
#include <vector>

namespace firm {

struct DistributionScratch {
  // Reachability from the entrants: per state, bit 1 when it is reached and
  // bit 2 when its post-decision pair (a, DecN) was queued.
  std::vector<uint8_t> reach;
  // Per state: the search's queue of pairs, then (the search done) the
  // stationary solve's number of each post-decision pair.
  std::vector<int32_t> pair_id;
  // Grouped step: a row's surviving mass per chosen level, and the levels
  // that hold some, in the order they were first reached.
  std::vector<double> level_mass;
  std::vector<int32_t> levels;
  // Stationary solve: the sparse matrix I - M by columns; right side,
  // solution.
  std::vector<int32_t> pair_state;  // the state offset of each pair
  std::vector<int32_t> col_start, row;
  std::vector<double> value, rhs, z;

  void Reset(int na, int nl) {
    const size_t states = static_cast<size_t>(na) * static_cast<size_t>(nl);
    reach.resize(states);
    pair_id.resize(states);
    level_mass.assign(static_cast<size_t>(nl) + 1, 0.0);
    levels.resize(static_cast<size_t>(nl));
  }
};

}  // namespace firm
