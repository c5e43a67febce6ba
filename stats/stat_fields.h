// stats/stat_fields.h - the statistics of a run by the names of its record.
//
// The names are the columns of the CSV record and the statistics that a
// calibration can target. A statistic that a mode does not compute (MM in
// fixed mode, ce in wage mode) has no value in that mode.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "stats/statistics.h"

namespace firm {

struct StatField {
  const char* name;
  // The value, or nullopt when the record's mode does not compute it.
  std::optional<double> (*get)(const Statistics& st);
  bool flag = false;  // 0 or 1 (viable): an integer column of the record
};

// In the order of the record's columns; kStatCount of them.
inline constexpr size_t kStatCount = 47;
std::span<const StatField> StatFields();
const StatField* FindStat(std::string_view name);
// True when `mode` computes the statistic.
bool ModeHasStat(const StatField& field, Mode mode);

}  // namespace firm
