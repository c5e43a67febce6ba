// calibrate/problem.h - a calibration problem: free parameters, targets and budget, checked.
//
// A free parameter is a real parameter (not an integer) with bounds LO < HI
// read by its class, inside its range, and a start inside them: START, or
// else the model's own value (set one by one, from a file or the default). A target is a statistic
// of the record that the mode computes, with a value and a weight (1 by default, > 0). Without
// targets the problem takes the eight the report prints. The deviation of a
// model value from its target is relative, (model - target) / target, or
// model - target for a target of 0. Every step throws InputError naming the
// option ("--free cf=1:2", "--target exitrate=0.4").
//
// A target may carry the standard error of its data moment (VALUE~SE), and
// the data moments may come from a file with their covariance. The weighting
// then may be diagonal (level deviations weighed by weight / SE^2) or optimal
// (the inverse of the covariance); identity keeps the relative deviations.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/model_spec.h"
#include "stats/stat_fields.h"

namespace firm::calibrate {

// A calibration's mode unless one is given: fixed, where a model solves fastest.
inline constexpr Mode kDefaultMode = Mode::kFixed;
inline constexpr long long kDefaultMaxEvals = 2000;
// The most evaluations a calibration may take: the design and the searches
// are sized by the budget.
inline constexpr long long kMaxEvals = 10'000'000;
// The Jacobian's step, as a share of each parameter's bounds.
inline constexpr double kDefaultStep = 1e-2;
// The search ends once every target's relative deviation is within this.
inline constexpr double kDefaultTolDev = 1e-10;

struct FreeParam {
  const ParamInfo* info;
  double lo, hi;  // held values
};

struct CalibrationTarget {
  const StatField* stat;
  double value;
  double weight = 1.0;
  double se = std::numeric_limits<double>::quiet_NaN();  // of the data moment; NaN: none given
};

// How the loss weighs the deviations of the targets.
enum class Weighting { kIdentity, kDiagonal, kOptimal };
Weighting WeightingFromText(std::string_view text);  // identity, diagonal, optimal
const char* WeightingName(Weighting w);

struct Problem {
  Parameters base;  // the model before calibration, resolved: the search starts here
  Mode mode = Mode::kFixed;
  std::vector<FreeParam> free;
  std::vector<CalibrationTarget> targets;
  int64_t max_evals = kDefaultMaxEvals;
  int workers = 1;
  uint64_t seed = 0;
  Weighting weighting = Weighting::kIdentity;
  // The data moments' covariance, targets x targets: the given matrix, or
  // diag(SE^2) when every target has an SE; empty (0 x 0) otherwise.
  Eigen::MatrixXd covariance;
  // The loss's weights on level deviations (diagonal and optimal).
  Eigen::MatrixXd level_weights;
  bool inference = false;  // standard errors, identification and fit after the search
  double step = kDefaultStep;
  double tol_dev = kDefaultTolDev;

  // The memory of one worker's model: every solve is at the base's grids.
  int64_t WorkerBytes() const;
};

// One --free as values: NAME=LO:HI[:START]. Without START the search starts
// at the model's value (given one by one, from the config file, or the default).
struct FreeInput {
  std::string name;
  ParamValue lo, hi;
  std::string shown;  // after "--free "; made from the values when empty
  std::optional<ParamValue> start;
};
// One --target as values: STAT=VALUE[~SE][@WEIGHT].
struct TargetInput {
  std::string stat;
  ParamValue value;
  std::optional<ParamValue> weight;
  std::string shown;  // after "--target "; made from the values when empty
  std::optional<ParamValue> se;
};

// A covariance of data moments: the statistics that name its rows and
// columns, and the matrix row by row.
struct CovarianceInput {
  std::vector<std::string> names;
  std::vector<double> matrix;
  std::string shown;  // the option that gave it ("--moments-cov FILE")
};

FreeInput FreeFromText(const std::string& text);
TargetInput TargetFromText(const std::string& text);

struct CalibrationInput {
  ModelSpec model;
  std::vector<FreeInput> free;
  std::optional<std::vector<TargetInput>> targets;  // none: the report's eight
  long long max_evals = kDefaultMaxEvals;
  int workers = 1;
  uint64_t seed = 0;
  Weighting weighting = Weighting::kIdentity;
  std::optional<CovarianceInput> covariance;
  bool inference = false;
  ParamValue step = kDefaultStep;
  ParamValue tol_dev = kDefaultTolDev;
};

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
