// solver/loop_outcome.h - how an iterative loop ended.
//
// Every loop goes on only while its error is strictly greater than its
// tolerance, so an error equal to the tolerance, or a NaN, ends it as
// converged for the programs' lines. The outcome tells the caller which case
// it was, so that a loop stopped by its cap, by a NaN or by a failure of its
// own (a wage update that leaves the positive wages) never passes for a
// converged one.
#pragma once

#include <cmath>

namespace firm {

struct LoopOutcome {
  int iterations = 0;       // Bellman steps, distribution steps or wage iterations run
  double last_error = 0.0;  // error of the last one
  bool at_cap = false;      // stopped by the cap, error still above tolerance
  // Stopped for a reason of its own, described here (the loop's last state
  // is kept); nullptr otherwise.
  const char* failure = nullptr;

  bool error_is_nan() const { return std::isnan(last_error); }
  bool converged() const { return !at_cap && !error_is_nan() && failure == nullptr; }
};

}  // namespace firm
