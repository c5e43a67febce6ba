// core/lanes.h - vector lanes of doubles for the scans: AVX, SSE2 or none.
//
// Elementwise arithmetic is exact in any vector width (no contraction into
// FMA), and the maximum of doubles without NaN does not depend on the order
// of comparison, so a scan may take it in independent lanes. Max(x, m) is
// x > m ? x : m: a NaN x leaves the lane as it is. Without SSE2 nothing is
// defined and the scans run their scalar loops.
#pragma once

#if defined(__AVX__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace firm::lanes {

#if defined(__AVX__)
constexpr int kLanes = 4;
using Vec = __m256d;
inline Vec Splat(double x) { return _mm256_set1_pd(x); }
inline Vec Load(const double* p) { return _mm256_loadu_pd(p); }
inline void Store(double* p, Vec x) { _mm256_storeu_pd(p, x); }
inline Vec Max(Vec x, Vec m) { return _mm256_max_pd(x, m); }
inline Vec Add(Vec x, Vec y) { return _mm256_add_pd(x, y); }
inline Vec Sub(Vec x, Vec y) { return _mm256_sub_pd(x, y); }
inline Vec Mul(Vec x, Vec y) { return _mm256_mul_pd(x, y); }
inline Vec Abs(Vec x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
// All ones in the lanes where x is NaN, or-ed into `flags`.
inline Vec OrNaN(Vec flags, Vec x) {
  return _mm256_or_pd(flags, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
}
inline bool Any(Vec flags) { return _mm256_movemask_pd(flags) != 0; }
// All ones in the lanes where x >= t (false for a NaN), as a scalar >=.
inline Vec AtLeast(Vec x, Vec t) { return _mm256_cmp_pd(x, t, _CMP_GE_OQ); }
inline Vec Or(Vec x, Vec y) { return _mm256_or_pd(x, y); }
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
inline Vec Add(Vec x, Vec y) { return _mm_add_pd(x, y); }
inline Vec Sub(Vec x, Vec y) { return _mm_sub_pd(x, y); }
inline Vec Mul(Vec x, Vec y) { return _mm_mul_pd(x, y); }
inline Vec Abs(Vec x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
inline Vec OrNaN(Vec flags, Vec x) { return _mm_or_pd(flags, _mm_cmpunord_pd(x, x)); }
inline bool Any(Vec flags) { return _mm_movemask_pd(flags) != 0; }
inline Vec AtLeast(Vec x, Vec t) { return _mm_cmpge_pd(x, t); }
inline Vec Or(Vec x, Vec y) { return _mm_or_pd(x, y); }
inline double Reduce(Vec m) {
  const double lo = _mm_cvtsd_f64(m), hi = _mm_cvtsd_f64(_mm_unpackhi_pd(m, m));
  return hi > lo ? hi : lo;
}
#endif

}  // namespace firm::lanes
