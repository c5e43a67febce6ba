// core/expected_value.h - the expected continuation value of a choice.
//
//   EV(a, n') = sum over a' of tra(a, a') * WOld(a', n')
// summed in four partial sums by a' mod 4, each in increasing a' from +0:
//   S_r = p(r) + p(r+4) + p(r+8) + ...,   EV = (S1 + S3) + (S2 + S4).
// This grouping (two two-lane accumulators over pairs of a') is part of the
// result: a left-to-right sum differs in the last bit, and the fixed point of
// the value iteration and its policy depend on it.
#pragma once

#include "core/model_state.h"

namespace firm {

// EV for productivity index a from next-period values next[a' - 1], a' = 1..na.
// A column of WOld is contiguous (a varies fastest), so the general form is
// ExpectedValue(s, a, &s.WOld[Idx(1, k)]).
inline double ExpectedValue(const ModelState& s, int a, const double* next) {
  double S[4] = {0.0, 0.0, 0.0, 0.0};
  for (int b = 1; b <= na; ++b) {
    S[(b - 1) % 4] += s.tra[Idx(a, b)] * next[b - 1];
  }
  return (S[0] + S[2]) + (S[1] + S[3]);
}

}  // namespace firm
