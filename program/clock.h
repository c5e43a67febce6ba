// program/clock.h - the date and time fields of the log's stamp lines.
//
// Date field: "05-Mar-24 " (day, English month, two-digit year, one blank).
// Time field: "13:04:59  " (24-hour clock, two blanks). Both from local time.
// A stamp reads the date first and the time second, as two separate
// readings of the clock.
#pragma once

#include <array>
#include <ctime>
#include <string_view>

namespace firm {

using Field10 = std::array<char, 10>;

Field10 DateField(const std::tm& t);
Field10 TimeField(const std::tm& t);
// The fields for the current local time.
Field10 DateFieldNow();
Field10 TimeFieldNow();

inline std::string_view View(const Field10& f) { return {f.data(), f.size()}; }

}  // namespace firm
