// tests/stats/literal_statistics.h - the statistics record written out
// literally, over every state.
//
// Every sum runs over all na x nl states, a outer and n inner, each step in
// a loop of its own with the normalised arrays MuSurv, NormMu and
// NormMuSurv made whole first, as the record is defined: the oracle that the
// record's shortcut over the states holding mass must match bit for bit.
#pragma once

#include "core/model_state.h"
#include "stats/statistics.h"

namespace firm::literal {

// Fills every public field of st, the distribution arrays included (st is
// sized for s here).
void ComputeStatistics(const ModelState& s, Mode mode, Statistics& st);

}  // namespace firm::literal
