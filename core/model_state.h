// core/model_state.h - the program-wide state that every routine receives.
//
// One ModelState holds every array of the model with fixed sizes, so nothing
// is allocated while solving. Two-dimensional arrays over (a, n) are stored
// with a fastest (see Idx). All indices in the interfaces are 1-based; the
// arrays themselves are 0-based, so agrid(a) is agrid[a - 1].
#pragma once

#include <array>
#include <cstdint>

#include "core/params.h"

namespace firm {

struct ModelState {
  Parameters p;

  std::array<double, na> agrid{};         // log-productivity points, increasing
  std::array<double, nl> ellgrid{};       // employment levels: 0, then 1 .. ~5000
  std::array<double, na * na> tra{};      // tra(a, a'): P(a' next | a now)
  // Production terms of the grids, computed once: exp(agrid(a)) and
  // ellgrid(k)^alpha, the same doubles as evaluating them where they are used.
  std::array<double, na> expagrid{};
  std::array<double, nl> ellpow{};

  std::array<double, kStates> W{};        // value of state (a, n), latest sweep
  std::array<double, kStates> WOld{};     // iterate the latest sweep started from
  std::array<int32_t, kStates> DecN{};    // chosen employment index, 1 .. nl
  std::array<int32_t, kStates> DecX{};    // 1 if the firm exits after the period
  std::array<double, nl> VChoice{};       // value of each choice, last state solved
  std::array<int32_t, nl> XChoice{};      // exit flag of each choice, last state
  std::array<double, kStates> Mu{};       // mass of firms at (a, n), latest step
  std::array<double, kStates> MuOld{};    // distribution the latest step started from

  double EV = 0.0;    // expected continuation value, last (a, n') evaluated
  double Err = 0.0;   // error of the latest sweep or step
  double wage = 1.0;  // wage at which the firm problem is solved
  int32_t iter = 0;   // number of the sweep or step under way
};

// Set every element of W and WOld to +0.0.
void ClearValues(ModelState& s);
// Set every element of Mu and MuOld to +0.0.
void ClearDistribution(ModelState& s);

// The largest |x[i] - y[i]| over i < count. A NaN difference makes the
// result NaN, so a broken iterate can never look converged by accident of
// the comparison order.
double MaxAbsDiff(const double* x, const double* y, int count);

}  // namespace firm
