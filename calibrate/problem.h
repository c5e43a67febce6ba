// calibrate/problem.h - a calibration problem: free parameters, targets and budget, checked.
//
// A free parameter is a real parameter (not an integer) with bounds LO < HI
// read by its class, inside its range, the model's own value inside them,
// and not also set one by one. A target is a statistic of the record that
// the mode computes, with a value and a weight (1 by default, > 0). Without
// targets the problem takes the eight the report prints. The deviation of a
// model value from its target is relative, (model - target) / target, or
// model - target for a target of 0. Every step throws InputError naming the
// option ("--free cf=1:2", "--target exitrate=0.4").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/model_spec.h"
#include "stats/stat_fields.h"

namespace firm::calibrate {

struct FreeParam {
  const ParamInfo* info;
  double lo, hi;  // held values
};

struct CalibrationTarget {
  const StatField* stat;
  double value;
  double weight = 1.0;
};

struct Problem {
  Parameters base;  // the model before calibration, resolved: the search starts here
  Mode mode = Mode::kFixed;
  std::vector<FreeParam> free;
  std::vector<CalibrationTarget> targets;
  int64_t max_evals = 2000;
  int jobs = 1;
  uint64_t seed = 0;
};

// One --free as values: NAME=LO:HI.
struct FreeInput {
  std::string name;
  ParamValue lo, hi;
  std::string shown;  // after "--free "; made from the values when empty
};
// One --target as values: STAT=VALUE[@WEIGHT].
struct TargetInput {
  std::string stat;
  ParamValue value;
  std::optional<ParamValue> weight;
  std::string shown;  // after "--target "; made from the values when empty
};

FreeInput FreeFromText(const std::string& text);
TargetInput TargetFromText(const std::string& text);

struct CalibrationInput {
  ModelSpec model;
  std::vector<FreeInput> free;
  std::optional<std::vector<TargetInput>> targets;  // none: the report's eight
  long long max_evals = 2000;
  int jobs = 1;
  uint64_t seed = 0;
};

// The most evaluations a calibration may take: the design and the searches
// are sized by the budget.
inline constexpr long long kMaxEvals = 10'000'000;

// A whole decimal integer, 0 to 2^64 - 1 (--seed): input/param_text.h.
using firm::ReadSeed;

// Checks, in this order: the model, the free parameters, the targets, the budget.
Problem MakeProblem(const CalibrationInput& input);

double Deviation(double model, double target);

// Where a calibrated value lies against its bounds.
enum class Bound { kNo, kLower, kUpper };
Bound BoundOf(const FreeParam& f, double value);
const char* BoundName(Bound b);  // "no", "lower", "upper"

}  // namespace firm::calibrate
