// calibrate/moments_file.h - data moments and their covariance from CSV files.
//
// The moments file has the header statistic,value[,se] and one row per
// moment (an empty se leaves that moment without one). The covariance file
// is square: a header row "statistic,NAME1,NAME2,..." and one row per
// statistic, "NAME1,v11,v12,...", in the header's order. Only regular files
// of at most 1 MiB are read; every fault throws InputError naming the option
// ("--moments m.csv: line 3").
#pragma once

#include <string>
#include <vector>

#include "calibrate/problem.h"

namespace firm::calibrate {

std::vector<TargetInput> ReadMomentsFile(const std::string& path);
CovarianceInput ReadCovarianceFile(const std::string& path);

}  // namespace firm::calibrate
