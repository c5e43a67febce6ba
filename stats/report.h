// stats/report.h - the statistics report at the end of a run.
//
// ReportStatistics computes, in this order, the firm sums and ratios, the
// normalised distributions, the growth statistics, the size distribution with
// job creation and destruction, the entrant cohort, and the aggregates; it
// prints each group as soon as it is known (free-form console lines) and ends
// with the program's closing section, the only part that differs between the
// programs and the only one that writes to the log.
#pragma once

#include "core/model_state.h"
#include "io/text_sink.h"
#include "stats/statistics.h"

namespace firm {

enum class Program { kFixedWage, kWageEquilibrium };

void ReportStatistics(const ModelState& s, Statistics& st, Program program, TextSink& console,
                      TextSink& log);

}  // namespace firm
