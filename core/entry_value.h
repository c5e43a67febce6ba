// core/entry_value.h - the mean value of an entrant.
//
//   EntryValue = entmass W(6, 1) + entmass W(7, 1) + ... + entmass W(13, 1)
// each term one product, the eight added left to right. Entrants start with
// employment index 1 (no employment) on the entrant productivity indices.
#pragma once

#include "core/model_state.h"

namespace firm {

inline double EntryValue(const ModelState& s) {
  double sum = s.p.entmass * s.W[Idx(kFirstEntrant, 1)];
  for (int a = kFirstEntrant + 1; a <= kLastEntrant; ++a) sum += s.p.entmass * s.W[Idx(a, 1)];
  return sum;
}

}  // namespace firm
