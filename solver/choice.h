// solver/choice.h - the values of all employment choices and their maximum.
//
// v(k) = ((e * powl(k) - cf) + bc) - bill(k), each element in that order.
// The maximum is the first k (lowest index) whose value is largest; a NaN
// value is never chosen and all-NaN or all -inf values give index 1 with
// value -inf, exactly as a running best that starts at -inf and moves only on
// a strictly greater value.
#pragma once

#include <cstdint>

#include "core/params.h"

namespace firm {

struct Best {
  double value;
  int32_t index;  // 1-based
};

// The first maximum of v(1..nl).
Best FirstMaximum(const double* v);
// Fills v(1..nl) for one productivity point and returns its first maximum.
Best ChooseEmployment(double e, const double* powl, double cf, double bc, const double* bill,
                      double* v);

}  // namespace firm
