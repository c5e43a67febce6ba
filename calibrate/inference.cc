// calibrate/inference.cc - the Jacobian's points, and the estimate's inference from them.
#include "calibrate/inference.h"

#include <Eigen/Dense>
#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <limits>

#include "calibrate/calibration.h"

namespace firm::calibrate {
namespace {

// Turns statistics solved at points around the best model into derivatives, a verdict on which
// parameters the targets pin down, and standard errors. JacobianPoints sets the order of the
// points, the search solves them, and Infer reads points and values back by that same order, so
// the two must change together. Infer stops early when a derivative is not finite or the rank is
// short, leaving the later results at NaN. LevelWeights supplies the matrix Infer weighs
// deviations with, and matrices pass in and out as flat vectors, row by row.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kZ975 = 1.959963984540054;  // the standard normal's 97.5 % quantile
// Singular values below this share of the largest count as zero.
constexpr double kRankTolerance = 1e-8;
// A parameter that moves by this share of a zero singular value's direction
// (a unit vector) is not identified: the targets do not see that direction.
constexpr double kNullShare = 0.01;

using Matrix = Eigen::MatrixXd;

// Eigen stores matrices by column by default, so the elements are copied one by one; a raw memory
// copy would transpose them.
Matrix FromRows(const std::vector<double>& a, size_t rows, size_t cols) {
  Matrix out(rows, cols);
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j) out(i, j) = a[i * cols + j];
  return out;
}

std::vector<double> ToRows(const Matrix& a) {
  std::vector<double> out(static_cast<size_t>(a.rows() * a.cols()));
  for (Eigen::Index i = 0; i < a.rows(); ++i)
    for (Eigen::Index j = 0; j < a.cols(); ++j)
      out[static_cast<size_t>(i * a.cols() + j)] = a(i, j);
  return out;
}

// The held value of free parameter j at x.
double Held(const Problem& problem, const std::vector<double>& x, size_t j) {
  // Goes through WithFree so that the value is clamped and rounded just as it was for the solve.
  return WithFree(problem, x).*problem.free[j].info->real;
}

}  // namespace

// The Cholesky factorization fails on a pivot that is not positive. It reads only the lower
// triangle, so symmetry is not checked here.
bool PositiveDefinite(const std::vector<double>& a, size_t n) {
  const Matrix m = FromRows(a, n, n);
  const Eigen::LLT<Matrix> llt(m);
  return llt.info() == Eigen::Success;
}

std::vector<double> LevelWeights(const Problem& problem) {
  const size_t m = problem.targets.size();
  if (problem.weighting == Weighting::kOptimal) {
    // The inverse of the covariance, which must be positive definite; the targets' own weights
    // play no part in this case.
    return ToRows(FromRows(problem.covariance, m, m).llt().solve(Matrix::Identity(m, m)));
  }
  std::vector<double> w(m * m, 0.0);
  for (size_t i = 0; i < m; ++i) {
    const CalibrationTarget& t = problem.targets[i];
    // Dividing by the target makes g'Wg equal the relative loss: with target 20 and weight 1 the
    // entry is 1/400, so a deviation of 2 adds 0.01, which is (2/20)^2.
    const double scale = problem.weighting == Weighting::kDiagonal ? t.se
                         : t.value == 0.0                          ? 1.0
                                                                   : t.value;
    w[i * m + i] = t.weight / (scale * scale);
  }
  return w;
}

std::vector<std::vector<double>> JacobianPoints(const Problem& problem,
                                                const std::vector<double>& x) {
  std::vector<std::vector<double>> points;
  for (size_t j = 0; j < problem.free.size(); ++j) {
    const FreeParam& f = problem.free[j];
    for (const double share : {problem.step, problem.step / 2}) {
      const double h = share * (f.hi - f.lo);
      std::vector<double> lo = x, hi = x;
      // Clamping to the bounds can shorten one side: with bounds 0 and 10, step 0.1 and x = 0.5, h
      // is 1 and the pair is 0 and 1.5.
      lo[j] = std::max(f.lo, x[j] - h);
      hi[j] = std::min(f.hi, x[j] + h);
      points.push_back(lo);
      points.push_back(hi);
    }
  }
  return points;
}

Inference Infer(const Problem& problem, const std::vector<double>& x, const std::vector<double>& at,
                const std::vector<std::vector<double>>& points,
                const std::vector<std::vector<double>>& values) {
  Inference r;
  const size_t m = problem.targets.size(), k = problem.free.size();
  r.m = m;
  r.k = k;
  // NaN marks what was not computed, so an early return needs no further cleanup.
  r.jacobian.assign(m * k, kNaN);
  r.jacobian_half.assign(m * k, kNaN);
  r.one_sided.assign(k, false);
  r.smooth.assign(k, true);
  r.identified.assign(k, true);
  r.se.assign(k, kNaN);
  r.lower.assign(k, kNaN);
  r.upper.assign(k, kNaN);
  r.sensitivity.assign(k * m, kNaN);
  r.j_stat = r.j_pvalue = kNaN;

  const Matrix w = FromRows(LevelWeights(problem), m, m);
  Eigen::VectorXd row_scale(m);
  for (size_t i = 0; i < m; ++i) row_scale(i) = std::sqrt(w(i, i));
  bool finite = true;
  for (size_t j = 0; j < k; ++j) {
    const std::string name = problem.free[j].info->name;
    for (int half = 0; half < 2; ++half) {
      // Four points per parameter, low and high at the full step and then at half of it: parameter
      // 2 at the half step reads points 10 and 11.
      const size_t p = 4 * j + 2 * half;
      // Rounding can move the solved values off the requested points, so the divisor is the held
      // distance. If both round to the same value, the quotient is not finite and the column is
      // rejected below.
      const double step = Held(problem, points[p + 1], j) - Held(problem, points[p], j);
      std::vector<double>& g = half ? r.jacobian_half : r.jacobian;
      for (size_t i = 0; i < m; ++i) g[i * k + j] = (values[p + 1][i] - values[p][i]) / step;
      const double h =
          (half ? problem.step / 2 : problem.step) * (problem.free[j].hi - problem.free[j].lo);
      // The small slack keeps rounding in the subtraction from marking a full two-sided step as
      // one-sided.
      if (points[p + 1][j] - points[p][j] < 2 * h * (1 - 1e-12)) r.one_sided[j] = true;
    }
    double diff = 0, a = 0, b = 0;
    bool column_finite = true;
    for (size_t i = 0; i < m; ++i) {
      // Scaling by the root of the target's weight lets targets in different units share one norm.
      const double gh = r.jacobian[i * k + j] * row_scale(static_cast<Eigen::Index>(i));
      const double gq = r.jacobian_half[i * k + j] * row_scale(static_cast<Eigen::Index>(i));
      column_finite &= std::isfinite(gh) && std::isfinite(gq);
      diff += (gh - gq) * (gh - gq);
      a += gh * gh;
      b += gq * gq;
    }
    if (!column_finite) {
      finite = false;
      r.smooth[j] = false;
      r.identified[j] = false;
      r.notes.push_back(name + ": a model next to the estimate did not solve: no derivative");
      // The remaining parameters are still checked, so their notes are complete before the return
      // after the loop.
      continue;
    }
    if (std::sqrt(diff) > 0.25 * std::sqrt(std::max(a, b))) {
      r.smooth[j] = false;
      r.notes.push_back(name +
                        ": not smooth at this grid (the derivative at the step and at half of it "
                        "differ by more than 25 %): refine the grid or widen the step");
    }
  }
  if (!finite) return r;

  const Matrix g = FromRows(r.jacobian, m, k);
  Eigen::VectorXd width(k);
  for (size_t j = 0; j < k; ++j) width(j) = problem.free[j].hi - problem.free[j].lo;
  // Weights on the rows and ranges on the columns take out the units, so the rank does not hinge
  // on how a parameter or target is measured.
  const Matrix scaled = row_scale.asDiagonal() * g * width.asDiagonal();
  // The full V is needed when there are fewer targets than parameters: a thin one would lack the
  // unseen directions read below.
  const Eigen::JacobiSVD<Matrix> svd(scaled, Eigen::ComputeFullV);
  const Eigen::VectorXd sv = svd.singularValues();
  for (Eigen::Index i = 0; i < sv.size(); ++i) r.singular_values.push_back(sv(i));
  const double largest = sv.size() ? sv(0) : 0.0;
  r.rank = 0;
  for (Eigen::Index i = 0; i < sv.size(); ++i) r.rank += sv(i) > kRankTolerance * largest;
  r.condition = sv.size() == static_cast<Eigen::Index>(k) && sv(sv.size() - 1) > 0
                    ? largest / sv(sv.size() - 1)
                    : std::numeric_limits<double>::infinity();
  // Directions of V past the rank are (numerically) not moved by the targets.
  for (size_t j = 0; j < k; ++j) {
    const double column = scaled.col(static_cast<Eigen::Index>(j)).norm();
    bool moved = column > kRankTolerance * std::max(largest, 1e-300);
    for (Eigen::Index l = r.rank; l < static_cast<Eigen::Index>(k); ++l) {
      // Two parameters with identical scaled columns give the unseen direction (0.71, -0.71), so
      // both are marked, though each moves the targets on its own.
      moved &= std::abs(svd.matrixV()(static_cast<Eigen::Index>(j), l)) < kNullShare;
    }
    if (!moved) {
      r.identified[j] = false;
      r.notes.push_back(std::string(problem.free[j].info->name) +
                        " is not identified by these targets");
    }
  }
  // Short rank makes G'WG singular, and everything below needs its inverse.
  if (r.rank < static_cast<int>(k)) {
    r.notes.push_back("the targets pin down " + std::to_string(r.rank) + " of the " +
                      std::to_string(k) + " parameters' directions: no standard errors");
    return r;
  }

  const Matrix gw = g.transpose() * w;
  const Eigen::LDLT<Matrix> a(gw * g);
  const Matrix bread = a.solve(Matrix::Identity(k, k));
  // Entry (j, i) is the first-order change in estimate j when target i's deviation, model minus
  // target, rises by one.
  const Matrix lambda = -bread * gw;
  r.sensitivity = ToRows(lambda);
  if (!problem.covariance.empty()) {
    const Matrix omega = FromRows(problem.covariance, m, m);
    // With W the inverse of omega the sandwich reduces to the bread alone; other weights need the
    // whole product.
    const Matrix v = problem.weighting == Weighting::kOptimal
                         ? bread
                         : Matrix(bread * gw * omega * gw.transpose() * bread);
    for (size_t j = 0; j < k; ++j) {
      const double var = v(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j));
      r.se[j] = var >= 0 ? std::sqrt(var) : kNaN;
      const double est = Held(problem, x, j);
      r.lower[j] = est - kZ975 * r.se[j];
      r.upper[j] = est + kZ975 * r.se[j];
    }
    // The test needs more targets than parameters: 5 targets and 2 parameters leave 3 degrees of
    // freedom.
    if (problem.weighting == Weighting::kOptimal && m > k) {
      Eigen::VectorXd dev(m);
      for (size_t i = 0; i < m; ++i) dev(i) = at[i] - problem.targets[i].value;
      r.j_stat = dev.dot(w * dev);
      r.j_dof = static_cast<int>(m - k);
      const boost::math::chi_squared_distribution<double> chi2(r.j_dof);
      r.j_pvalue = std::isfinite(r.j_stat) && r.j_stat >= 0
                       ? boost::math::cdf(boost::math::complement(chi2, r.j_stat))
                       : kNaN;
    }
  }
  return r;
}

}  // namespace firm::calibrate
