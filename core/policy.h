// core/policy.h - the costs of adjusting employment, as the solver and the
// statistics both evaluate them.
//
//   A(n, k) = wage * (hire_cost * (ell(k) - ell(n)))   if k > n
//             wage * (fire_cost * (ell(n) - ell(k)))   if k < n,   +0 if k = n
//   x(k)    = -(wage * (fire_cost * ell(k))) when fire_cost > 0, else +0
// with ell = ellgrid and 1-based employment indices: the ell difference
// first, then the two products in that order.
#pragma once

#include "core/model_state.h"

namespace firm {

// True when a cost of adjustment or the output tax is above 0.
inline bool HasPolicy(const Parameters& p) {
  return p.hire_cost > 0.0 || p.fire_cost > 0.0 || p.output_tax > 0.0;
}

inline double AdjustmentCost(const ModelState& s, double wage, int n, int k) {
  const double ln = s.ellgrid[n - 1], lk = s.ellgrid[k - 1];
  if (k > n) return wage * (s.p.hire_cost * (lk - ln));
  if (k < n) return wage * (s.p.fire_cost * (ln - lk));
  return 0.0;
}

// The value of exiting after choosing k: the separation of its workers.
inline double ExitValue(const ModelState& s, double wage, int k) {
  return s.p.fire_cost > 0.0 ? -(wage * (s.p.fire_cost * s.ellgrid[k - 1])) : 0.0;
}

}  // namespace firm
