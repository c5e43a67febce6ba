// core/model_state.cc - clearing the value and distribution arrays.
#include "core/model_state.h"

#include <cmath>

namespace firm {

void ClearValues(ModelState& s) {
  s.W.fill(0.0);
  s.WOld.fill(0.0);
}

void ClearDistribution(ModelState& s) {
  s.Mu.fill(0.0);
  s.MuOld.fill(0.0);
}

double MaxAbsDiff(const double* x, const double* y, int count) {
  double err = 0.0;
  for (int i = 0; i < count; ++i) {
    const double d = std::fabs(x[i] - y[i]);
    if (d > err || std::isnan(d)) err = d;
    if (std::isnan(err)) break;
  }
  return err;
}

}  // namespace firm
