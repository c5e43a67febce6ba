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
// A column of G whose two estimates differ by more than 25 % (rows scaled by
// sqrt(W_ii)) is not smooth at this grid. Identification is read from the
// singular values of diag(sqrt(W_ii)) G diag(hi - lo): a zero column, or a
// direction of a zero singular value that moves a parameter, leaves it not
// identified. Eigen does the linear algebra, Boost.Math the distribution.
#pragma once

#include <string>
#include <vector>

#include "calibrate/problem.h"
#include "core/params.h"

namespace firm::calibrate {

// The points whose statistics the Jacobian needs, 4 per free parameter: for
// parameter j, at step h then h / 2, the lower point then the upper one.
std::vector<std::vector<double>> JacobianPoints(const Problem& problem,
                                                const std::vector<double>& x);

struct Inference {
  size_t m = 0, k = 0;                   // targets, free parameters
  std::vector<double> jacobian;          // m x k, row by row: step h
  std::vector<double> jacobian_half;     // m x k: step h / 2
  std::vector<bool> one_sided;           // per parameter: a bound clipped the step
  std::vector<bool> smooth;              // per parameter
  std::vector<bool> identified;          // per parameter
  std::vector<double> se, lower, upper;  // per parameter; NaN without a covariance or rank
  std::vector<double> singular_values;   // scaled G, largest first
  double condition = 0;                  // largest over smallest singular value
  int rank = 0;
  std::vector<double> sensitivity;  // k x m, row by row; NaN when G'WG is singular
  double j_stat = 0, j_pvalue = 0;  // NaN unless optimal weighting and m > k
  int j_dof = 0;
  std::vector<std::string> notes;  // one line per flag, in words
};

// `x` the estimate's free values, `at` its statistics per target, `points`
// JacobianPoints(problem, x) and `values` their statistics per target (NaN
// where a solve failed).
Inference Infer(const Problem& problem, const std::vector<double>& x, const std::vector<double>& at,
                const std::vector<std::vector<double>>& points,
                const std::vector<std::vector<double>>& values);

// The loss's weighting matrix in levels, targets x targets, row by row.
std::vector<double> LevelWeights(const Problem& problem);

// True when the symmetric n x n matrix (row by row) has a Cholesky factor.
bool PositiveDefinite(const std::vector<double>& a, size_t n);

}  // namespace firm::calibrate
