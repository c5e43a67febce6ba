// program/report.h - the statistics report on the console and in the log.
//
// Both modes print the firm sums and ratios, the growth statistics, job
// creation and destruction and the entrant cohort (free-form console lines,
// labels carrying the calibration targets); then each its closing section,
// the only part that differs between the modes and the only one that writes
// to the log: wage mode MM, wage, output, labor, Y/L, JC, JD on the console
// and the wage, the relative values, JC and JD in the log; fixed mode ce,
// output, Y/L and AA, with output and Y/L in the log.
#pragma once

#include "io/text_sink.h"
#include "stats/statistics.h"

namespace firm {

void WriteReport(const Statistics& st, TextSink& console, TextSink& log);

}  // namespace firm
