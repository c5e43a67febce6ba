// core/lanes.h - vector lanes of doubles: the lanes type by width, the
// instruction sets a kernel is compiled for, and the widest this processor
// runs.
//
// Elementwise arithmetic is exact in any width (no contraction into FMA), so
// a kernel whose every lane does the scalar routine's operations gives the
// scalar bits whatever its width; the maximum of doubles without NaN does not
// depend on the order of comparison, so a scan may take it in independent
// lanes. Max(x, m) is x > m ? x : m: a NaN x leaves the lane as it is.
//
// The vectors are GCC's generic vectors. A kernel is a template on its width
// W; compiled for an instruction set (Compiled), its vectors become as many
// native registers as that set needs, and W = 1 is plain scalars.
#pragma once

#include <cstddef>
#include <cstdint>

namespace firm::lanes {

// W doubles (V), W 64-bit integers (M: the masks of comparisons, all ones for
// true) and W 32-bit integers (I).
template <int W>
struct Of {
  typedef double V __attribute__((vector_size(8 * W)));
  typedef int64_t M __attribute__((vector_size(8 * W)));
  typedef int32_t I __attribute__((vector_size(4 * W)));
};
template <>
struct Of<1> {
  typedef double V;
  typedef int64_t M;
  typedef int32_t I;
};
template <int W>
using Doubles = typename Of<W>::V;

// The width of one register of the instruction set the whole build is
// compiled for (AVX, SSE2 or none): the scans compiled without a set of
// their own run in it.
#if defined(__AVX__)
inline constexpr int kBuildWidth = 4;
#elif defined(__SSE2__)
inline constexpr int kBuildWidth = 2;
#else
inline constexpr int kBuildWidth = 1;
#endif

// Vectors move from and to memory by memcpy: the doubles are aligned to 8
// only, and a copy is the one access of another type that is always defined.
template <class V, class T>
[[gnu::always_inline]] inline void Load(V& x, const T* p) {
  __builtin_memcpy(&x, p, sizeof x);
}
template <int W>
[[gnu::always_inline]] inline Doubles<W> Load(const double* p) {
  Doubles<W> x;
  Load(x, p);
  return x;
}
template <class T, class V>
[[gnu::always_inline]] inline void Store(T* p, const V& x) {
  __builtin_memcpy(p, &x, sizeof x);
}

// Every lane x, its bits as they are (V{} + x would make a -0 +0).
template <class V>
[[gnu::always_inline]] inline void Fill(V& v, double x) {
  if constexpr (sizeof v == sizeof x) {
    v = x;
  } else {
    for (size_t j = 0; j < sizeof v / sizeof x; ++j) v[j] = x;
  }
}

template <class V>
[[gnu::always_inline]] inline V Max(V x, V m) {
  return x > m ? x : m;
}

// |x| lane by lane: the sign bit cleared, a NaN's payload kept.
template <int W>
[[gnu::always_inline]] inline Doubles<W> Abs(Doubles<W> x) {
  using M = typename Of<W>::M;
  return __builtin_bit_cast(Doubles<W>, __builtin_bit_cast(M, x) & (M{} + INT64_MAX));
}

// Whether a lane of `flags` is set.
template <int W>
[[gnu::always_inline]] inline bool Any(typename Of<W>::M flags) {
  if constexpr (W == 1) {
    return flags != 0;
  } else {
    // The sign bits in one move where the build has the instruction (GCC
    // makes several of a loop over the lanes).
#if defined(__SSE2__)
    if constexpr (W == 2)
      return __builtin_ia32_movmskpd(__builtin_bit_cast(Doubles<2>, flags)) != 0;
#endif
#if defined(__AVX__)
    if constexpr (W == 4) {
      return __builtin_ia32_movmskpd256(__builtin_bit_cast(Doubles<4>, flags)) != 0;
    }
#endif
    int64_t any = 0;
    for (int j = 0; j < W; ++j) any |= flags[j];
    return any != 0;
  }
}

// All ones in the lanes where x >= t (false for a NaN), as a scalar >=.
template <int W>
[[gnu::always_inline]] inline typename Of<W>::M AtLeast(Doubles<W> x, Doubles<W> t) {
  if constexpr (W == 1) {
    return -static_cast<int64_t>(x >= t);
  } else {
    return x >= t;
  }
}

// The largest lane, taken from lane 0 up by Max.
template <int W>
[[gnu::always_inline]] inline double Reduce(Doubles<W> m) {
  if constexpr (W == 1) {
    return m;
  } else {
    double r = m[0];
    for (int j = 1; j < W; ++j) r = Max(m[j], r);
    return r;
  }
}

// The instruction sets a kernel is compiled for, with the width of one
// register of each: the build's baseline (SSE2 on x86-64), AVX2, AVX-512.
enum class Isa { kBaseline, kAvx2, kAvx512 };
inline constexpr Isa kIsas[] = {Isa::kBaseline, Isa::kAvx2, Isa::kAvx512};

constexpr int Width(Isa isa) { return isa == Isa::kAvx512 ? 8 : isa == Isa::kAvx2 ? 4 : 2; }

constexpr const char* Name(Isa isa) {
  return isa == Isa::kAvx512 ? "avx512" : isa == Isa::kAvx2 ? "avx2" : "baseline";
}

// Whether this processor runs the set.
inline bool Supported(Isa isa) {
#if defined(__x86_64__)
  if (isa == Isa::kAvx512) return __builtin_cpu_supports("avx512f");
  if (isa == Isa::kAvx2) return __builtin_cpu_supports("avx2");
#endif
  return isa == Isa::kBaseline;
}

// The widest set this processor runs, found at the first call.
inline Isa Widest() {
  static const Isa widest = Supported(Isa::kAvx512) ? Isa::kAvx512
                            : Supported(Isa::kAvx2) ? Isa::kAvx2
                                                    : Isa::kBaseline;
  return widest;
}

// A kernel K, a class with `template <int W> static R Run(A...)` marked
// always_inline, compiled in each set at that set's width: its vectors and
// everything inlined into it take the set's instructions. Fn is R (*)(A...).
template <class K, class Fn>
struct InEachSet;
template <class K, class R, class... A>
struct InEachSet<K, R (*)(A...)> {
  static R Baseline(A... a) { return K::template Run<Width(Isa::kBaseline)>(a...); }
#if defined(__x86_64__)
  [[gnu::target("avx2")]] static R Avx2(A... a) { return K::template Run<Width(Isa::kAvx2)>(a...); }
  [[gnu::target("avx512f")]] static R Avx512(A... a) {
    return K::template Run<Width(Isa::kAvx512)>(a...);
  }
#endif
};

// A function without lanes of its own, marked always_inline, as a kernel:
// compiled for a set, its loops take that set's vectors where the compiler
// finds them.
template <auto F>
struct Plain;
template <class R, class... A, R (*F)(A...)>
struct Plain<F> {
  template <int W>
  [[gnu::always_inline]] static R Run(A... a) {
    return F(a...);
  }
};

// The type of K's kernels: R (*)(A...).
template <class K>
using KernelOf = decltype(&K::template Run<Width(Isa::kBaseline)>);

// K compiled for `isa` (the baseline where the build has no other).
template <class K, class Fn = KernelOf<K>>
Fn Compiled(Isa isa) {
  using Sets = InEachSet<K, Fn>;
#if defined(__x86_64__)
  if (isa == Isa::kAvx512) return Sets::Avx512;
  if (isa == Isa::kAvx2) return Sets::Avx2;
#endif
  (void)isa;
  return Sets::Baseline;
}

// K compiled for the widest set this processor runs, found at the first call.
template <class K, class Fn = KernelOf<K>>
Fn WidestCompiled() {
  static const Fn widest = Compiled<K, Fn>(Widest());
  return widest;
}

}  // namespace firm::lanes
