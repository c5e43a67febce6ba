// solver/choice.cc - vectorised choice values and first maximum.
//
// The elementwise values are exact in any vector width (no contraction into
// FMA). The maximum of doubles without NaN does not depend on the order of
// comparison, so it is taken in independent lanes; the first index holding it
// is then found by a scan, which keeps the lowest-index rule.
#include "solver/choice.h"

#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>  // _mm_max_pd
#endif

namespace firm {

void ChoiceValues(double e, const double* powl, double cf, double bc, const double* bill,
                  double* v) {
  for (int k = 0; k < nl; ++k) v[k] = ((e * powl[k] - cf) + bc) - bill[k];
}

Best FirstMaximum(const double* v) {
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  double m;
  int k = 0;
#ifdef __SSE2__
  // max_pd(x, m) is x > m ? x : m: a NaN x leaves m as it is.
  __m128d m0 = _mm_set1_pd(kNegInf), m1 = m0;
  for (; k + 4 <= nl; k += 4) {
    m0 = _mm_max_pd(_mm_loadu_pd(v + k), m0);
    m1 = _mm_max_pd(_mm_loadu_pd(v + k + 2), m1);
  }
  m0 = _mm_max_pd(m1, m0);
  const double lo = _mm_cvtsd_f64(m0);
  const double hi = _mm_cvtsd_f64(_mm_unpackhi_pd(m0, m0));
  m = hi > lo ? hi : lo;
#else
  m = kNegInf;
#endif
  for (; k < nl; ++k) m = v[k] > m ? v[k] : m;
  if (m == kNegInf) return {kNegInf, 1};
  int first = 0;
  while (!(v[first] == m)) ++first;
  return {v[first], first + 1};
}

}  // namespace firm
