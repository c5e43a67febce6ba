// stats/reference_values.h - the reference values and targets of the report.
//
// The wage_equilibrium report scales its aggregates with fixed reference
// values and prints them relative to others; both programs print the
// calibration targets of the statistics beside them. Decimals are single
// precision widened, as every constant of the model.
#pragma once

#include <array>

#include "core/params.h"

namespace firm {

struct ReferenceValues {
  double y_deduction2 = 0.5;         // YNet's second deduction, and half of its first (exact)
  double output = Widen(0.734075f);  // relative output = output / this
  double labor = Widen(0.6f);        // relative labor; fixed_wage's scaled employment
  double y_l = Widen(1.223459f);     // relative Y/L = YNet / (L * this)
  double employment = 0.6;           // exact double, divisor of fixed_wage's Y/L
};
inline constexpr ReferenceValues kReference{};

// A statistic of the run's record and the value the calibration aims at.
struct ReportTarget {
  const char* stat;
  double value;
};
inline constexpr std::array<ReportTarget, 8> kReportTargets = {{{"exitrate", 0.37},
                                                                {"avgemp", 61.7},
                                                                {"VarG", 0.53},
                                                                {"Correlation", 0.93},
                                                                {"entrant_share1", 0.74},
                                                                {"entrant_share2", 0.18},
                                                                {"entrant_share3", 0.08},
                                                                {"entrant_share4", 0.01}}};

}  // namespace firm
