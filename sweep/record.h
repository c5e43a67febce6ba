// sweep/record.h - the record of one solve: the CSV row of solves and sweeps.
//
// Columns: mode, every parameter in the table's order (as held, shortest
// text), converged (1 when no loop stopped at its cap, on a NaN error or a
// failure of its own), wage_iterations, value_sweeps (the Bellman steps of
// every solve), dist_steps, dist_change_total (the sum of the distribution's
// changes at its last step), then the statistics in the order of
// StatFields() (stats/stat_fields.h), then dist_stop (why the distribution
// stopped: converged, cap, no_exit or nan). A statistic that the mode does
// not compute is an empty field. Reals are the shortest round-trip text;
// nan, inf, -inf where not finite. Fields are separated by ",", lines end
// in LF.
#pragma once

#include <string>
#include <string_view>

#include "core/params.h"
#include "program/run.h"
#include "stats/stat_fields.h"

namespace firm::sweep {

// The header line, with a first column `point` when `with_point`.
std::string RecordHeader(bool with_point);
// The row of a solved run, in the mode of its statistics (the parameters
// are the run's, as held).
std::string RecordRow(const Run& run);
// Checks that a sweep row (with its point, without its line end) has the
// record's shape: every field there, each a value of its column. Throws
// InputError without an option naming the first field that is not.
void CheckSweepRow(std::string_view row);

}  // namespace firm::sweep
