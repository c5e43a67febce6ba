// program/record.h - the record of one solve: its values by column, and their CSV text.
//
// Columns: mode, every parameter in the table's order (as held), converged
// (1 when no loop stopped at its cap, on a NaN error or a failure of its
// own), wage_iterations, value_sweeps (the Bellman steps of every solve),
// dist_steps, dist_change_total (the sum of the distribution's changes at
// its last step), then the statistics in the order of StatFields()
// (stats/stat_fields.h), then dist_stop (why the distribution stopped:
// converged, cap, no_exit or nan). Each column is a real, an integer or a
// word: the mode, the word parameters and dist_stop are words; the integer
// parameters, the counts and the flag viable integers; the rest reals. A
// statistic that the mode does not compute has no value (an empty field).
//
// In CSV reals are the shortest round-trip text; nan, inf, -inf where not
// finite. Fields are separated by ",", lines end in LF. A row read back
// gives the record that was written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/params.h"
#include "program/run.h"
#include "solver/distribution.h"
#include "stats/stat_fields.h"

namespace firm {

enum class ColumnKind : uint8_t { kReal, kInteger, kWord };

struct RecordColumn {
  const char* name;
  ColumnKind kind;
};

// Every column, in order (without a sweep's `point`).
std::span<const RecordColumn> RecordColumns();

struct Record {
  Mode mode = Mode::kWage;
  Parameters params;  // as held
  bool converged = true;
  int64_t wage_iterations = 0, value_sweeps = 0, dist_steps = 0;
  double dist_change_total = 0;
  // In the order of StatFields(); none where the mode does not compute one.
  std::array<std::optional<double>, kStatCount> stats{};
  DistStop dist_stop = DistStop::kConverged;

  // Column c's value: of a real column (none where the field is empty; a
  // single parameter's as written, WrittenReal), of an integer column, of a
  // word column.
  std::optional<double> Real(size_t c) const;
  int64_t Integer(size_t c) const;
  const char* Word(size_t c) const;
};
// A record travels between the processes of a job as its bytes.
static_assert(std::is_trivially_copyable_v<Record>);

// The record of a solved run, in the mode of its statistics (the parameters
// are the run's, as held).
Record RecordOf(const Run& run);
// Its loops converged and its economy is viable: Sound of its run.
bool Sound(const Record& record);

// The header line, with a first column `point` when `with_point`.
std::string RecordHeader(bool with_point);
// The row, with its line end; with a first field `point` when point >= 0.
std::string RecordRow(const Record& record, int64_t point = -1);
void AppendRecordRow(std::string& out, const Record& record, int64_t point = -1);
// The header with `point`, then each record numbered by its place.
std::string RecordsCsv(std::span<const Record> records);

// A sweep row (with its point, 0 to most_point, without its line end) read
// back. Throws InputError without an option naming the first field that is
// not a value of its column, or the count of fields when they are not the
// record's.
struct PointRecord {
  int64_t point = 0;
  Record record;
};
PointRecord ReadSweepRow(std::string_view row, int64_t most_point);

}  // namespace firm
