// core/expected_value.h - the expected continuation value of a choice.
//
//   EV(a, n') = sum over a' of tra(a, a') * WOld(a', n')
// summed in four partial sums by a' mod 4, each in increasing a' from +0:
//   S_r = p(r) + p(r+4) + p(r+8) + ...,   EV = (S1 + S3) + (S2 + S4),
// for any na (with na = 31 the first three sums take 8 terms, the fourth 7).
// This grouping (two two-lane accumulators over pairs of a') is part of the
// result: a left-to-right sum differs in the last bit, and the fixed point of
// the value iteration and its policy depend on it.
#pragma once

namespace firm {

// EV for productivity index a from row a of tra laid out contiguously,
// row[a' - 1] = tra(a, a'), and next-period values next[a' - 1], a' = 1..na
// (a column of WOld is contiguous: a varies fastest). The four partial sums
// are four lanes over consecutive a', so the compiler can keep them in
// vector registers; each lane adds its terms in increasing a' from +0.
inline double ExpectedValue(const double* __restrict row, const double* __restrict next, int na) {
  double S[4] = {0.0, 0.0, 0.0, 0.0};
  int b = 0;  // a' - 1
  for (; b + 4 <= na; b += 4) {
    for (int r = 0; r < 4; ++r) S[r] += row[b + r] * next[b + r];
  }
  for (int r = 0; b + r < na; ++r) S[r] += row[b + r] * next[b + r];
  return (S[0] + S[2]) + (S[1] + S[3]);
}

}  // namespace firm
