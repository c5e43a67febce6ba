// core/grids.h - productivity and employment grids, and the transition matrix.
//
//   agrid(1) = mean - 3 sd; agrid(k+1) = agrid(k) + 6 sd / (na - 1)   (a running sum)
//   ellgrid  = 0, 1, then ellgrid(k+1) = exp(log(ellgrid(k)) + lstep),
//              lstep = (log(ell_max) - log(1)) / (nl - 2)
//   tra(a, a') by Tauchen's method on log a' = abar + rho log a + sigma e,
//              with NormalCdf built on a single-precision erfc polynomial.
// Every value is built step by step from the previous one, as written here:
// closed forms differ in the last bits, and every later result builds on these.
#pragma once

#include "core/model_state.h"

namespace firm {

// The single-precision square root of 2, widened: 1.4142135381698608.
inline constexpr double sqrt2s = Widen(1.41421356f);

// First point and step of the productivity grid: mean - 3 sd and
// 6 sd / (na - 1), with mean = abar / (1 - rho), sd = sigma / sqrt(1 - rho^2),
// in double from the held values.
struct GridSpan {
  double first, step;
};
GridSpan ProductivitySpan(const Parameters& p);

// Fill agrid and ellgrid, and expagrid and ellpow from them (with p.alpha).
void BuildGrids(ModelState& s);
// Fill tra from agrid; run after BuildGrids. Rows are not renormalised.
void BuildTransition(ModelState& s);

// Polynomial approximation of the complementary error function.
double ErfcApprox(double x);
// Approximate standard normal distribution function: 0.5 erfc(x / -sqrt2s).
double NormalCdf(double x);

}  // namespace firm
