// studies/ages.cc - the table of firms by age as text.
#include "studies/ages.h"

#include "base/errors.h"
#include "core/float_mode.h"
#include "core/real_text.h"

namespace firm::studies {

// Builds the age profile of a solved state and renders it as comma-separated text. AgeTable
// range-checks max_age before AgeProfile sees it, and AgeTableText draws each row's reals from
// AgeValues, whose order must match kAgeColumns because header and values are written separately.
int CheckMaxAge(int64_t max_age) {
  if (max_age < 1 || max_age > kLargestMaxAge) {
    throw InputError("--max-age", std::to_string(max_age) + " is not an age from 1 to " +
                                      std::to_string(kLargestMaxAge));
  }
  return static_cast<int>(max_age);
}

std::vector<AgeRow> AgeTable(const ModelState& s, int max_age) {
  const FlushToZeroScope flush_to_zero;
  return AgeProfile(s, CheckMaxAge(max_age));
}

std::vector<double> AgeValues(const AgeRow& r) {
  return {r.firm_share, r.emp_share, r.survival, r.exit_hazard, r.avgemp, r.jc, r.jd, r.net_growth};
}

std::string AgeTableText(const std::vector<AgeRow>& rows) {
  std::string text = "age";
  for (const char* c : kAgeColumns) text += std::string(",") + c;
  text += '\n';
  for (const AgeRow& r : rows) {
    // The open-ended row's age is one past the last single age: with age 21 it prints "20+".
    text += r.open_ended ? std::to_string(r.age - 1) + "+" : std::to_string(r.age);
    for (double x : AgeValues(r)) {
      text += ',';
      AppendRealText(text, x);
    }
    text += '\n';
  }
  return text;
}

}  // namespace firm::studies
