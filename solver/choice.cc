// solver/choice.cc - vectorised choice values and first maximum.
//
// The elementwise values are exact in any vector width (no contraction into
// FMA). The maximum of doubles without NaN does not depend on the order of
// comparison, so it is taken in independent lanes; max_pd(x, m) is
// x > m ? x : m, so a NaN x leaves the lane as it is, like the running best.
// The first index holding the maximum is then found by a scan, which keeps
// the lowest-index rule.
#include "solver/choice.h"

#include <limits>

#if defined(__AVX__)
#include <immintrin.h>  // _mm256_max_pd
#elif defined(__SSE2__)
#include <emmintrin.h>  // _mm_max_pd
#endif

namespace firm {
namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

Best FirstHolding(const double* v, double m) {
  if (m == kNegInf) return {kNegInf, 1};  // nothing beats the starting -inf
  int first = 0;
  while (!(v[first] == m)) ++first;
  return {v[first], first + 1};
}

#if defined(__AVX__)
constexpr int kLanes = 4;
using Vec = __m256d;
inline Vec Splat(double x) { return _mm256_set1_pd(x); }
inline Vec Load(const double* p) { return _mm256_loadu_pd(p); }
inline void Store(double* p, Vec x) { _mm256_storeu_pd(p, x); }
inline Vec Max(Vec x, Vec m) { return _mm256_max_pd(x, m); }
inline Vec Mul(Vec x, Vec y) { return _mm256_mul_pd(x, y); }
inline Vec Add(Vec x, Vec y) { return _mm256_add_pd(x, y); }
inline Vec Sub(Vec x, Vec y) { return _mm256_sub_pd(x, y); }
inline double Reduce(Vec m) {
  alignas(32) double lane[4];
  _mm256_store_pd(lane, m);
  double r = lane[0];
  for (int i = 1; i < 4; ++i) r = lane[i] > r ? lane[i] : r;
  return r;
}
#elif defined(__SSE2__)
constexpr int kLanes = 2;
using Vec = __m128d;
inline Vec Splat(double x) { return _mm_set1_pd(x); }
inline Vec Load(const double* p) { return _mm_loadu_pd(p); }
inline void Store(double* p, Vec x) { _mm_storeu_pd(p, x); }
inline Vec Max(Vec x, Vec m) { return _mm_max_pd(x, m); }
inline Vec Mul(Vec x, Vec y) { return _mm_mul_pd(x, y); }
inline Vec Add(Vec x, Vec y) { return _mm_add_pd(x, y); }
inline Vec Sub(Vec x, Vec y) { return _mm_sub_pd(x, y); }
inline double Reduce(Vec m) {
  const double lo = _mm_cvtsd_f64(m), hi = _mm_cvtsd_f64(_mm_unpackhi_pd(m, m));
  return hi > lo ? hi : lo;
}
#else
constexpr int kLanes = 0;
#endif

}  // namespace

Best FirstMaximum(const double* v) {
  double m = kNegInf;
  int k = 0;
#if defined(__SSE2__)
  Vec m0 = Splat(kNegInf), m1 = m0;
  for (; k + 2 * kLanes <= nl; k += 2 * kLanes) {
    m0 = Max(Load(v + k), m0);
    m1 = Max(Load(v + k + kLanes), m1);
  }
  m = Reduce(Max(m1, m0));
#endif
  for (; k < nl; ++k) m = v[k] > m ? v[k] : m;
  return FirstHolding(v, m);
}

Best ChooseEmployment(double e, const double* powl, double cf, double bc, const double* bill,
                      double* v) {
  double m = kNegInf;
  int k = 0;
#if defined(__SSE2__)
  const Vec ve = Splat(e), vcf = Splat(cf), vbc = Splat(bc);
  Vec m0 = Splat(kNegInf), m1 = m0;
  for (; k + 2 * kLanes <= nl; k += 2 * kLanes) {
    const Vec x0 = Sub(Add(Sub(Mul(ve, Load(powl + k)), vcf), vbc), Load(bill + k));
    const Vec x1 =
        Sub(Add(Sub(Mul(ve, Load(powl + k + kLanes)), vcf), vbc), Load(bill + k + kLanes));
    Store(v + k, x0);
    Store(v + k + kLanes, x1);
    m0 = Max(x0, m0);
    m1 = Max(x1, m1);
  }
  m = Reduce(Max(m1, m0));
#endif
  for (; k < nl; ++k) {
    v[k] = ((e * powl[k] - cf) + bc) - bill[k];
    m = v[k] > m ? v[k] : m;
  }
  return FirstHolding(v, m);
}

}  // namespace firm
