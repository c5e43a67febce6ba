// core/expected_values.cc - blocks of grouped sums in vector lanes.
//
// A kernel keeps, for R consecutive a (one vector of R doubles) and NK
// choices, one accumulator per choice for one partial sum at a time: the sum
// over a' = r + 1, r + 5, ... (r = 0..3) in increasing a' from +0, each term
// tra(a, a') * WOld(a', k) with tra first, then the four sums combined as
// (S1 + S3) + (S2 + S4). Those are the scalar routine's operations in its
// order, lane by lane. The vectors are those of core/lanes.h: the block is
// compiled once per instruction set at that set's width.
#include "core/expected_values.h"

#include <cstddef>

#include "core/lanes.h"

namespace firm {
namespace {

using namespace lanes;

// out[k * stride + i] = EV(a0 + i + 1, k + 1) for i < W NV and k0 <= k <
// k0 + NK (a0, k0 0-based): NV vectors of W lanes, NK choices, NV NK
// accumulators, each one native register.
template <int W, int NV, int NK>
[[gnu::always_inline]] inline void Kernel(const double* tra, const double* wold, int na, int a0,
                                          int k0, double* out, int stride) {
  using V = Doubles<W>;
  const size_t n = static_cast<size_t>(na);
  V part[4][NK][NV];
  for (int r = 0; r < 4; ++r) {
    V sum[NK][NV];
#pragma GCC unroll 16
    for (int j = 0; j < NK; ++j) {
#pragma GCC unroll 16
      for (int v = 0; v < NV; ++v) sum[j][v] = V{};
    }
    for (int b = r; b < na; b += 4) {
      V t[NV];
#pragma GCC unroll 16
      for (int v = 0; v < NV; ++v) Load(t[v], tra + b * n + a0 + v * W);
#pragma GCC unroll 16
      for (int j = 0; j < NK; ++j) {
        const double w = wold[(k0 + j) * n + b];
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) sum[j][v] = sum[j][v] + t[v] * w;
      }
    }
#pragma GCC unroll 16
    for (int j = 0; j < NK; ++j) {
#pragma GCC unroll 16
      for (int v = 0; v < NV; ++v) part[r][j][v] = sum[j][v];
    }
  }
#pragma GCC unroll 16
  for (int j = 0; j < NK; ++j) {
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) {
      Store(out + (k0 + j) * stride + v * W,
            (part[0][j][v] + part[2][j][v]) + (part[1][j][v] + part[3][j][v]));
    }
  }
}

// Every k for W NV rows: NK choices at a time, then 4 and the rest one by one.
template <int W, int NV, int NK>
[[gnu::always_inline]] inline void Rows(const double* tra, const double* wold, int na, int nl,
                                        int a0, double* out, int stride) {
  int k = 0;
  for (; k + NK <= nl; k += NK) Kernel<W, NV, NK>(tra, wold, na, a0, k, out, stride);
  if constexpr (NK > 4) {
    for (; k + 4 <= nl; k += 4) Kernel<W, NV, 4>(tra, wold, na, a0, k, out, stride);
  }
  for (; k < nl; ++k) Kernel<W, NV, 1>(tra, wold, na, a0, k, out, stride);
}

// A block of `rows` rows: 16 at once, or 8, 4 and single rows, in vectors of
// W lanes. For 16 rows, 8 accumulators in the 16 registers of SSE2 and AVX2
// (W 2: 8 x 1 choice; 4: 4 x 2) and 24 in the 32 of AVX-512 (2 x 12).
template <int W>
[[gnu::always_inline]] inline void Block(const double* tra, const double* wold, int na, int nl,
                                         int a0, int rows, double* out) {
  constexpr int kVecs = 16 / W, kChoices = W == 8 ? 12 : 8 / kVecs;
  const int first = a0 - 1;
  if (rows == 16) return Rows<W, kVecs, kChoices>(tra, wold, na, nl, first, out, rows);
  int i = 0;
  if (rows - i >= 8) {
    if constexpr (W == 8) {
      Rows<8, 1, 4>(tra, wold, na, nl, first + i, out + i, rows);
    } else {
      Rows<W, 8 / W, W>(tra, wold, na, nl, first + i, out + i, rows);
    }
    i += 8;
  }
  if (rows - i >= 4) {
    if constexpr (W == 2) {
      Rows<2, 2, 4>(tra, wold, na, nl, first + i, out + i, rows);
    } else {
      Rows<4, 1, 4>(tra, wold, na, nl, first + i, out + i, rows);
    }
    i += 4;
  }
  for (; i < rows; ++i) Rows<1, 1, 4>(tra, wold, na, nl, first + i, out + i, rows);
}

struct BlockKernel {
  template <int W>
  [[gnu::always_inline]] static void Run(const double* tra, const double* wold, int na, int nl,
                                         int a0, int rows, double* out) {
    Block<W>(tra, wold, na, nl, a0, rows, out);
  }
};

}  // namespace

void ExpectedValueBlock(lanes::Isa isa, const double* tra, const double* wold, int na, int nl,
                        int a0, int rows, double* out) {
  lanes::Compiled<BlockKernel>(isa)(tra, wold, na, nl, a0, rows, out);
}

void ExpectedValueBlock(const double* tra, const double* wold, int na, int nl, int a0, int rows,
                        double* out) {
  lanes::WidestCompiled<BlockKernel>()(tra, wold, na, nl, a0, rows, out);
}

}  // namespace firm
