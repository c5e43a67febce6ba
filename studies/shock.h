// studies/shock.h - an aggregate productivity shock of both signs, and how
// linear its responses are on the grid.
//
// Four paths from B (solver/path.h through the transition): z_t = 1 + e
// RHO^t for e = EPS, -EPS, EPS / 2 and -EPS / 2. The responses per unit of
// shock, irf_X(e) / e, of EPS and EPS / 2 are compared for each sign: a
// response whose largest difference exceeds 1 % of its largest size is not
// linear on this grid (its firms' choices flip between the two shocks).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "studies/transition.h"

namespace firm::studies {

struct ShockResult {
  double eps = 0, rho = 0;
  // The paths at EPS, -EPS, EPS / 2, -EPS / 2.
  std::array<TransitionResult, 4> paths;
  // A response that is not linear: its name, the sign (+1 or -1), the
  // largest |irf(e) / e - irf(e / 2) / (e / 2)| over the largest
  // |irf(e / 2) / (e / 2)|, and its period.
  struct Nonlinear {
    const char* name;
    int sign;
    double difference;
    int t;
  };
  std::vector<Nonlinear> nonlinear;
};

// The largest relative difference that counts as linear.
inline constexpr double kLinearWithin = 0.01;

// The responses of both signs as CSV: t (-1 the baseline), then z and
// irf_X of the path at +EPS, then z_neg and irf_X_neg of the path at -EPS; a
// path that ended before the other holds its last row (it has reached the
// end's stationary state).
std::string ShockCsv(const ShockResult& r);

// Checks as the transition does (z given, no policy), then solves B once and
// the four paths on options.workers workers; nullopt when stopped.
std::optional<ShockResult> Shock(const ModelSpec& baseline, const TransitionOptions& options,
                                 const std::function<bool()>& poll);

}  // namespace firm::studies
