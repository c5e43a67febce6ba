// core/expected_values.h - EV(a, k) for a block of productivity points and
// every choice at once.
//
// Each EV is the grouped sum of core/expected_value.h, with the same four
// partial sums in the same order; the block computes many of them side by
// side, one per vector lane (lanes run over consecutive a, as a column of tra
// is contiguous in the state), so every lane performs exactly the scalar
// routine's operations and the result does not depend on the vector width.
// The widest kernel the processor runs (AVX-512, AVX2 or the build's
// baseline) is chosen once, at the first call.
#pragma once

#include "core/lanes.h"

namespace firm {

// Rows of a full block; a block of fewer rows (the last of a grid whose na is
// not a multiple) is computed in narrower kernels and, below 4, one by one.
inline constexpr int kEvBlockRows = 16;

// out[(k - 1) * rows + i] = EV(a0 + i, k) for i < rows, k = 1..nl, from tra
// as the state holds it (tra(a, a') at (a - 1) + na (a' - 1)) and wold with
// WOld(a', k) at (a' - 1) + na (k - 1). 1 <= rows <= kEvBlockRows; a0 1-based.
void ExpectedValueBlock(const double* tra, const double* wold, int na, int nl, int a0, int rows,
                        double* out);

// The same in the kernel of one instruction set (which must be supported),
// for tests that compare them on one machine.
void ExpectedValueBlock(lanes::Isa isa, const double* tra, const double* wold, int na, int nl,
                        int a0, int rows, double* out);

}  // namespace firm
