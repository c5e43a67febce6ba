// core/grids.h - productivity and employment grids, and the transition matrix.
//
//   agrid(1) = first point; agrid(k+1) = agrid(k) + step   (a running sum)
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

// Fill agrid and ellgrid, and expagrid and ellpow from them (with p.alpha).
void BuildGrids(ModelState& s);
// Fill tra from agrid; run after BuildGrids. Rows are not renormalised.
void BuildTransition(ModelState& s);

// Polynomial approximation of the complementary error function.
double ErfcApprox(double x);
// Approximate standard normal distribution function: 0.5 erfc(x / -sqrt2s).
double NormalCdf(double x);

}  // namespace firm
