// tests/support/model_setup.h - a model's start as the two programs make it,
// for tests that call the routines one by one.
#pragma once

#include <algorithm>

#include "core/grids.h"
#include "core/model_state.h"

namespace firm {

// agrid, ellgrid and their tables.
inline void BuildGrids(ModelState& s) {
  BuildProductivityGrid(s);
  BuildEmploymentGrid(s);
}
// Every element of W and WOld set to +0.0.
inline void ClearValues(ModelState& s) {
  std::fill(s.W.begin(), s.W.end(), 0.0);
  std::fill(s.WOld.begin(), s.WOld.end(), 0.0);
}
// Every element of Mu and MuOld set to +0.0.
inline void ClearDistribution(ModelState& s) {
  std::fill(s.Mu.begin(), s.Mu.end(), 0.0);
  std::fill(s.MuOld.begin(), s.MuOld.end(), 0.0);
}

}  // namespace firm
