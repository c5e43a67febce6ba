// core/vector_lanes.h - GCC's generic vectors of W doubles for the kernels
// compiled once per instruction set.
//
// In a function compiled for a set, Lanes<W>::type becomes as many native
// registers as that set needs (one when W is its width); Lanes<1> is a
// plain double.
#pragma once

namespace firm::vector_lanes {

template <int W>
struct Lanes {
  typedef double type __attribute__((vector_size(8 * W)));
};
template <>
struct Lanes<1> {
  typedef double type;
};

// Vectors move from and to memory by memcpy: the doubles are aligned to 8
// only, and a copy is the one access of another type that is always defined.
template <class V>
[[gnu::always_inline]] inline void Load(V& x, const double* p) {
  __builtin_memcpy(&x, p, sizeof x);
}
template <class V>
[[gnu::always_inline]] inline void Store(double* p, const V& x) {
  __builtin_memcpy(p, &x, sizeof x);
}

}  // namespace firm::vector_lanes
