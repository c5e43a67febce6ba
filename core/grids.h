// core/grids.h - productivity and employment grids, and the transition matrix.
//
//   agrid(1) = mean - w; agrid(k+1) = agrid(k) + 2 w / (na - 1)   (a running sum),
//              w = tauchen_m sd (Tauchen; 3 sd by default) or sqrt(na - 1) sd
//              (Rouwenhorst), mean = abar / (1 - rho), sd = sigma / sqrt(1 - rho^2)
//   ellgrid  = 0, 1, then ellgrid(k+1) = exp(log(ellgrid(k)) + lstep),
//              lstep = (log(ell_max) - log(1)) / (nl - 2)
//   tra(a, a') for log a' = abar + rho log a + sigma e:
//     Tauchen:     with NormalCdf built on a single-precision erfc polynomial;
//     Rouwenhorst: p = q = (1 + rho) / 2, P2 = [[p, 1 - p], [1 - q, q]]; for
//                  n = 3..na, Pn starts at +0 and gets, element by element,
//                  p P(n-1) added to its top-left (n-1)-block, then (1 - p)
//                  P(n-1) to the top right, (1 - q) P(n-1) to the bottom left,
//                  q P(n-1) to the bottom right; then rows 2..n-1 are halved.
//                  It matches the persistence rho and the variance sd^2 of
//                  the process exactly for any na.
// Every value is built step by step from the previous one, as written here:
// closed forms differ in the last bits, and every later result builds on these.
#pragma once

#include <atomic>

#include "core/model_state.h"

namespace firm {

// The single-precision square root of 2, widened: 1.4142135381698608.
inline constexpr double sqrt2s = Widen(1.41421356f);

// First point and step of the productivity grid: mean - w and
// (2 w) / (na - 1), with w as above (w = 3.0 sd and 2 w = 6.0 sd by default),
// in double from the held values.
struct GridSpan {
  double first, step;
};
GridSpan ProductivitySpan(const Parameters& p);

// The grids: agrid and expagrid (from na, abar, rho, sigma, tauchen_m,
// grid_method); ellgrid and ellpow (from nl, ell_max, alpha).
void BuildProductivityGrid(ModelState& s);
void BuildEmploymentGrid(ModelState& s);
// Fill tra from agrid; run after BuildProductivityGrid. Rows are not renormalised.
// With `stop`, checked between rows (Tauchen) or steps of the recursion
// (Rouwenhorst): returns false, tra unfinished, once it is true.
bool BuildTransition(ModelState& s, const std::atomic<bool>* stop = nullptr);

// Polynomial approximation of the complementary error function.
double ErfcApprox(double x);
// Approximate standard normal distribution function: 0.5 erfc(x / -sqrt2s).
double NormalCdf(double x);

}  // namespace firm
