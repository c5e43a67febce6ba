// core/entry_value.h - the mean value of an entrant.
//
//   EntryValue = entmass W(ent_first, 1) + ... + entmass W(ent_last, 1)
// each term one product, added left to right. Entrants start with
// employment index 1 (no employment) on the entrant productivity indices.
#pragma once

#include "core/model_state.h"

namespace firm {

// The same over values W of s's states other than s.W.
inline double EntryValue(const ModelState& s, const double* W) {
  double sum = s.entmass * W[s.Idx(s.p.ent_first, 1)];
  for (int a = s.p.ent_first + 1; a <= s.p.ent_last; ++a) sum += s.entmass * W[s.Idx(a, 1)];
  return sum;
}

inline double EntryValue(const ModelState& s) { return EntryValue(s, s.W.data()); }

}  // namespace firm
