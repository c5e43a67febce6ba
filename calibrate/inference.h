// calibrate/inference.h - standard errors, identification and fit of an estimate.
//
// The targets are data moments d with covariance Omega; g(theta) = m(theta) - d
// are the model's level deviations and the loss is g'Wg. The identity
// weighting's relative deviations are level deviations with
// W = diag(weight / d^2) (weight alone for d = 0), the diagonal weighting has
// W = diag(weight / SE^2) and the optimal one W = Omega^-1. At the estimate:
//   G       dm/dtheta by differences over [max(lo, x - h), min(hi, x + h)],
//           h_j = step * (hi_j - lo_j) (one-sided where a bound clips it),
//           over the held parameter values; again with h_j / 2
//   V       (G'WG)^-1 G'W Omega W G (G'WG)^-1, which is (G'Omega^-1 G)^-1 under
//           optimal weighting; SE_j = sqrt(V_jj), the interval +- 1.96 SE_j
//   Lambda  -(G'WG)^-1 G'W: how each parameter moves with each target
//   J       g'Omega^-1 g, chi-squared with m - k degrees of freedom, under
//           optimal weighting with more targets m than parameters k
// An entry of G whose two estimates (in units of sqrt(W_ii) and of the
// parameter's bounds) differ by more than 25 % of the larger is not smooth
// at this grid, unless both are below 1e-6 of the largest entry (rounding
// in the statistics). Identification is read from the singular values of
// diag(sqrt(W_ii)) G diag(hi - lo): a zero column, or a direction of a zero
// singular value that moves a parameter, leaves it not identified. Where a
// quantity is missing (NaN), the result says why. Eigen does the linear
// algebra, Boost.Math the distribution.
#pragma once

#include <Eigen/Core>
#include <optional>
#include <string>
#include <vector>

#include "calibrate/problem.h"
#include "core/params.h"

namespace firm::calibrate {

// The Jacobian's two steps: h and h / 2.
enum class JacobianStep { kFull, kHalf };
enum class Side { kLower, kUpper };
const char* StepName(JacobianStep s);  // "step", "half"
const char* SideName(Side s);          // "lower", "upper"

// A point whose statistics the Jacobian needs: the estimate with free
// parameter `parameter` moved by the step to one side (held inside its bounds).
struct JacobianPoint {
  size_t parameter;
  JacobianStep step;
  Side side;
  std::vector<double> x;  // the free values
};

// The 4 points of each free parameter: at step h and h / 2, below and above.
std::vector<JacobianPoint> JacobianPoints(const Problem& problem, const std::vector<double>& x);

using FlagMatrix = Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic>;

struct Inference {
  Eigen::MatrixXd jacobian;              // targets x parameters: step h
  Eigen::MatrixXd jacobian_half;         // targets x parameters: step h / 2
  FlagMatrix smooth_moments;             // targets x parameters: the two estimates agree
  std::vector<bool> one_sided;           // per parameter: a bound clipped the step
  std::vector<bool> smooth;              // per parameter: every moment's derivative is smooth
  std::vector<bool> identified;          // per parameter
  std::vector<double> se, lower, upper;  // per parameter; NaN without a covariance or rank
  Eigen::VectorXd singular_values;       // scaled G, largest first
  double condition = 0;                  // largest over smallest singular value
  int rank = 0;
  Eigen::MatrixXd sensitivity;      // parameters x targets; NaN when G'WG is singular
  double j_stat = 0, j_pvalue = 0;  // NaN when there is no J statistic
  std::optional<int> j_dof;         // none with fewer targets than parameters
  // Why a quantity is missing, in words; empty when it is there.
  std::string no_se;                    // the standard errors
  std::string no_j_statistic;           // the J statistic, as "J statistic: ..." ends
  std::vector<JacobianPoint> unsolved;  // the points whose model did not solve
  std::vector<std::string> notes;       // one line per flag, in words

  Eigen::Index targets() const { return jacobian.rows(); }
  Eigen::Index parameters() const { return jacobian.cols(); }
};

// `x` the estimate's free values, `at` its statistics per target, `points`
// the Jacobian's points in any order (each label once, as JacobianPoints
// gives them) and `values` their statistics per target (NaN where a solve
// failed).
Inference Infer(const Problem& problem, const std::vector<double>& x, const std::vector<double>& at,
                const std::vector<JacobianPoint>& points,
                const std::vector<std::vector<double>>& values);

// The loss's weighting matrix in levels, targets x targets.
Eigen::MatrixXd LevelWeights(const Problem& problem);

// True when the symmetric matrix has a Cholesky factor.
bool PositiveDefinite(const Eigen::MatrixXd& a);

}  // namespace firm::calibrate
