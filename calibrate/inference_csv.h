// calibrate/inference_csv.h - an estimate's inference as one long CSV table.
//
// Columns quantity,row,column,value, one value per line, reals in shortest
// round-trip form. The quantities: estimate, se, lower95, upper95, smooth,
// identified, one_sided (row: the parameter), jacobian and jacobian_half
// (row: the target, column: the parameter; d statistic / d parameter),
// smooth_moment (the same rows and columns: the two agree), sensitivity
// (row: the parameter, column: the target), singular_value (row: 1, 2, ...),
// condition, rank, j_stat, j_dof (empty with fewer targets than
// parameters), j_pvalue. pandas reads it with read_csv and pivots a quantity
// into a matrix.
#pragma once

#include <string>

#include "calibrate/calibration.h"

namespace firm::calibrate {

std::string InferenceCsvHeader();
// The header and every quantity; `result.inference` must be set.
std::string InferenceCsv(const Problem& problem, const Result& result);

}  // namespace firm::calibrate
