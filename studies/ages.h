// studies/ages.h - the table of firms by age: firmdyn solve --ages and Solution.ages.
//
// One row per age 0..max_age and a last row for every older firm, from the
// solved state (stats/age_profile.h). Columns, in order: age (the last row's
// is "J+" in the file, J = max_age), firm_share, emp_share, survival,
// exit_hazard, avgemp, jc, jd, net_growth; reals as their shortest
// round-trip text, fields separated by ",", lines ending in LF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model_state.h"
#include "stats/age_profile.h"

namespace firm::studies {

inline constexpr int kDefaultMaxAge = 20;
inline constexpr int kLargestMaxAge = 100000;

// The table's columns after age, in order.
inline constexpr const char* kAgeColumns[] = {"firm_share", "emp_share", "survival", "exit_hazard",
                                              "avgemp",     "jc",        "jd",       "net_growth"};

// Throws InputError("--max-age", ...) unless 1 <= max_age <= kLargestMaxAge.
int CheckMaxAge(int64_t max_age);

// The rows of the solved state s, with flush-to-zero on as in the solve.
std::vector<AgeRow> AgeTable(const ModelState& s, int max_age);
// The values of a row in the order of kAgeColumns.
std::vector<double> AgeValues(const AgeRow& row);
// The file: the header and every row.
std::string AgeTableText(const std::vector<AgeRow>& rows);

}  // namespace firm::studies
