// calibrate/inference.cc - the Jacobian's points, and the estimate's inference from them.
#include "calibrate/inference.h"

#include <Eigen/Dense>
#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <cassert>
#include <cmath>
#include <limits>

#include "calibrate/calibration.h"

namespace firm::calibrate {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kZ975 = 1.959963984540054;  // the standard normal's 97.5 % quantile
// Singular values below this share of the largest count as zero.
constexpr double kRankTolerance = 1e-8;
// A parameter that moves by this share of a zero singular value's direction
// (a unit vector) is not identified: the targets do not see that direction.
constexpr double kNullShare = 0.01;
// The two estimates of a derivative may differ by this share of the larger.
constexpr double kSmoothShare = 0.25;
// Derivatives below this share of the largest (in the scaled units) are
// rounding in the statistics, not a slope: they are not compared.
constexpr double kSlopeFloor = 1e-6;

using Matrix = Eigen::MatrixXd;
using Index = Eigen::Index;

// The held value of free parameter j at x.
double Held(const Problem& problem, const std::vector<double>& x, size_t j) {
  // Goes through WithFree so that the value is clamped and rounded just as it was for the solve.
  return WithFree(problem, x).*problem.free[j].info->real;
}

// The position of parameter j's point at (step, side).
size_t PointOf(const std::vector<JacobianPoint>& points, size_t j, JacobianStep step, Side side) {
  size_t p = 0;
  while (p < points.size() &&
         !(points[p].parameter == j && points[p].step == step && points[p].side == side)) {
    ++p;
  }
  assert(p < points.size());
  return p;
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return out;
}

// G in units of each moment's weight and each parameter's bounds:
// diag(sqrt(W_ii)) G diag(hi - lo).
Matrix Scaled(const Problem& problem, const Matrix& g, const Eigen::VectorXd& row_scale) {
  Eigen::VectorXd width(g.cols());
  for (Index j = 0; j < g.cols(); ++j) {
    width(j) = problem.free[static_cast<size_t>(j)].hi - problem.free[static_cast<size_t>(j)].lo;
  }
  return row_scale.asDiagonal() * g * width.asDiagonal();
}

// 1. The Jacobian at both steps by differences over the held values, the
// points whose model did not solve and the columns a bound clipped.
void Differences(const Problem& problem, const std::vector<JacobianPoint>& points,
                 const std::vector<std::vector<double>>& values, Inference& r) {
  const size_t m = problem.targets.size(), k = problem.free.size();
  for (size_t p = 0; p < points.size(); ++p) {
    bool solved = true;
    for (const double v : values[p]) solved &= std::isfinite(v);
    if (!solved) r.unsolved.push_back(points[p]);
  }
  for (size_t j = 0; j < k; ++j) {
    for (const JacobianStep s : {JacobianStep::kFull, JacobianStep::kHalf}) {
      const size_t lo = PointOf(points, j, s, Side::kLower);
      const size_t hi = PointOf(points, j, s, Side::kUpper);
      const double step = Held(problem, points[hi].x, j) - Held(problem, points[lo].x, j);
      Matrix& g = s == JacobianStep::kHalf ? r.jacobian_half : r.jacobian;
      for (size_t i = 0; i < m; ++i) {
        g(static_cast<Index>(i), static_cast<Index>(j)) = (values[hi][i] - values[lo][i]) / step;
      }
      const double share = s == JacobianStep::kHalf ? problem.step / 2 : problem.step;
      const double h = share * (problem.free[j].hi - problem.free[j].lo);
      if (points[hi].x[j] - points[lo].x[j] < 2 * h * (1 - 1e-12)) r.one_sided[j] = true;
    }
  }
}

// 1b. Each moment's derivative at the step against half of it, and the
// parameters without a derivative.
void Smoothness(const Problem& problem, const Eigen::VectorXd& row_scale, Inference& r) {
  const Matrix full = Scaled(problem, r.jacobian, row_scale);
  const Matrix half = Scaled(problem, r.jacobian_half, row_scale);
  double largest = 0;
  for (const Matrix* g : {&full, &half}) {
    for (const double v : g->reshaped()) {
      if (std::isfinite(v)) largest = std::max(largest, std::abs(v));
    }
  }
  for (Index j = 0; j < r.parameters(); ++j) {
    const size_t f = static_cast<size_t>(j);
    const std::string name = problem.free[f].info->name;
    std::vector<std::string> unsolved, rough;
    for (const JacobianPoint& p : r.unsolved) {
      if (p.parameter == f) {
        unsolved.push_back(std::string(SideName(p.side)) + " at " +
                           (p.step == JacobianStep::kHalf ? "half the step" : "the step"));
      }
    }
    for (Index i = 0; i < r.targets(); ++i) {
      const double a = full(i, j), b = half(i, j);
      const double larger = std::max(std::abs(a), std::abs(b));
      const bool smooth =
          std::isfinite(a) && std::isfinite(b) &&
          (larger <= kSlopeFloor * largest || std::abs(a - b) <= kSmoothShare * larger);
      r.smooth_moments(i, j) = smooth;
      if (!smooth) rough.push_back(problem.targets[static_cast<size_t>(i)].stat->name);
    }
    if (!unsolved.empty()) {
      r.smooth[f] = false;
      r.identified[f] = false;
      r.notes.push_back(name + ": a model next to the estimate did not solve (" + Listed(unsolved) +
                        "): no derivative");
    } else if (!rough.empty()) {
      r.smooth[f] = false;
      r.notes.push_back(name + ": not smooth at this grid: the " +
                        (rough.size() == 1 ? "derivative of " : "derivatives of ") + Listed(rough) +
                        " at the step and at half of it differ by more than 25 % (raise nl, "
                        "the employment grid, or na, or widen the step)");
    }
  }
}

// 2. The singular values of the scaled Jacobian, its rank and the
// parameters the targets do not pin down.
void Identify(const Problem& problem, const Eigen::VectorXd& row_scale, Inference& r) {
  const Index k = r.parameters();
  const Matrix scaled = Scaled(problem, r.jacobian, row_scale);
  const Eigen::JacobiSVD<Matrix> svd(scaled, Eigen::ComputeFullV);
  const Eigen::VectorXd& sv = svd.singularValues();
  r.singular_values = sv;
  const double largest = sv.size() ? sv(0) : 0.0;
  r.rank = 0;
  for (Index i = 0; i < sv.size(); ++i) r.rank += sv(i) > kRankTolerance * largest;
  r.condition = sv.size() == k && sv(sv.size() - 1) > 0 ? largest / sv(sv.size() - 1)
                                                        : std::numeric_limits<double>::infinity();
  // Directions of V past the rank are (numerically) not moved by the targets.
  for (Index j = 0; j < k; ++j) {
    bool moved = scaled.col(j).norm() > kRankTolerance * std::max(largest, 1e-300);
    for (Index l = r.rank; l < k; ++l) moved &= std::abs(svd.matrixV()(j, l)) < kNullShare;
    if (!moved) {
      r.identified[static_cast<size_t>(j)] = false;
      r.notes.push_back(std::string(problem.free[static_cast<size_t>(j)].info->name) +
                        " is not identified by these targets");
    }
  }
  if (r.rank < k) {
    r.notes.push_back("the targets pin down " + std::to_string(r.rank) + " of the " +
                      std::to_string(k) + " parameters' directions: no standard errors");
  }
}

// 3. The sensitivity and, with a covariance, the sandwich's standard
// errors and intervals.
void Sandwich(const Problem& problem, const std::vector<double>& x, const Matrix& w, Inference& r) {
  const Index k = r.parameters();
  const Matrix& g = r.jacobian;
  const Matrix gw = g.transpose() * w;
  const Eigen::LDLT<Matrix> a(gw * g);
  const Matrix bread = a.solve(Matrix::Identity(k, k));
  r.sensitivity = -bread * gw;
  if (problem.covariance.size() == 0) return;
  const Matrix& omega = problem.covariance;
  const Matrix v = problem.weighting == Weighting::kOptimal
                       ? bread
                       : Matrix(bread * gw * omega * gw.transpose() * bread);
  for (size_t j = 0; j < static_cast<size_t>(k); ++j) {
    const double var = v(static_cast<Index>(j), static_cast<Index>(j));
    r.se[j] = var >= 0 ? std::sqrt(var) : kNaN;
    const double est = Held(problem, x, j);
    r.lower[j] = est - kZ975 * r.se[j];
    r.upper[j] = est + kZ975 * r.se[j];
  }
}

// 4. The J statistic at the estimate and its p-value.
void TestFit(const Problem& problem, const std::vector<double>& at, const Matrix& w, Inference& r) {
  const Index m = r.targets();
  Eigen::VectorXd dev(m);
  for (Index i = 0; i < m; ++i) {
    dev(i) = at[static_cast<size_t>(i)] - problem.targets[static_cast<size_t>(i)].value;
  }
  r.j_stat = dev.dot(w * dev);
  r.j_dof = static_cast<int>(m - r.parameters());
  const boost::math::chi_squared_distribution<double> chi2(*r.j_dof);
  r.j_pvalue = std::isfinite(r.j_stat) && r.j_stat >= 0
                   ? boost::math::cdf(boost::math::complement(chi2, r.j_stat))
                   : kNaN;
}

// Why the standard errors or the J statistic are missing.
void Explain(const Problem& problem, Inference& r) {
  const Index m = r.targets(), k = r.parameters();
  if (problem.covariance.size() == 0) {
    r.no_se = "the targets carry no standard errors";
  } else if (!r.unsolved.empty()) {
    r.no_se = "a model next to the estimate did not solve";
  } else if (r.rank < k) {
    r.no_se = "the targets pin down " + std::to_string(r.rank) + " of the " + std::to_string(k) +
              " parameters' directions";
  }
  if (m < k) {
    r.no_j_statistic = "none (under-identified: fewer targets than parameters)";
  } else if (m == k) {
    r.no_j_statistic = "none (as many parameters as targets: exactly identified)";
  } else if (problem.weighting != Weighting::kOptimal) {
    r.no_j_statistic = "with optimal weighting only";
  } else if (!r.unsolved.empty()) {
    r.no_j_statistic = "none (a model next to the estimate did not solve)";
  } else if (r.rank < k) {
    r.no_j_statistic = "none (the targets do not pin down every parameter)";
  } else if (std::isnan(r.j_stat)) {
    r.no_j_statistic = "none (a statistic of the estimate is not a number)";
  }
}

}  // namespace

const char* StepName(JacobianStep s) { return s == JacobianStep::kHalf ? "half" : "step"; }
const char* SideName(Side s) { return s == Side::kUpper ? "upper" : "lower"; }

bool PositiveDefinite(const Matrix& a) {
  const Eigen::LLT<Matrix> llt(a);
  return llt.info() == Eigen::Success;
}

Matrix LevelWeights(const Problem& problem) {
  const Index m = static_cast<Index>(problem.targets.size());
  if (problem.weighting == Weighting::kOptimal) {
    return problem.covariance.llt().solve(Matrix::Identity(m, m));
  }
  Matrix w = Matrix::Zero(m, m);
  for (Index i = 0; i < m; ++i) {
    const CalibrationTarget& t = problem.targets[static_cast<size_t>(i)];
    const double scale = problem.weighting == Weighting::kDiagonal ? t.se
                         : t.value == 0.0                          ? 1.0
                                                                   : t.value;
    w(i, i) = t.weight / (scale * scale);
  }
  return w;
}

std::vector<JacobianPoint> JacobianPoints(const Problem& problem, const std::vector<double>& x) {
  std::vector<JacobianPoint> points;
  for (size_t j = 0; j < problem.free.size(); ++j) {
    const FreeParam& f = problem.free[j];
    for (const JacobianStep s : {JacobianStep::kFull, JacobianStep::kHalf}) {
      const double h = (s == JacobianStep::kHalf ? problem.step / 2 : problem.step) * (f.hi - f.lo);
      std::vector<double> lo = x, hi = x;
      lo[j] = std::max(f.lo, x[j] - h);
      hi[j] = std::min(f.hi, x[j] + h);
      points.push_back({j, s, Side::kLower, std::move(lo)});
      points.push_back({j, s, Side::kUpper, std::move(hi)});
    }
  }
  return points;
}

Inference Infer(const Problem& problem, const std::vector<double>& x, const std::vector<double>& at,
                const std::vector<JacobianPoint>& points,
                const std::vector<std::vector<double>>& values) {
  Inference r;
  const size_t m = problem.targets.size(), k = problem.free.size();
  const Index rows = static_cast<Index>(m), cols = static_cast<Index>(k);
  r.jacobian = Matrix::Constant(rows, cols, kNaN);
  r.jacobian_half = Matrix::Constant(rows, cols, kNaN);
  r.smooth_moments = FlagMatrix::Constant(rows, cols, false);
  r.one_sided.assign(k, false);
  r.smooth.assign(k, true);
  r.identified.assign(k, true);
  r.se.assign(k, kNaN);
  r.lower.assign(k, kNaN);
  r.upper.assign(k, kNaN);
  r.sensitivity = Matrix::Constant(cols, rows, kNaN);
  r.j_stat = r.j_pvalue = kNaN;
  if (m >= k) r.j_dof = 0;

  const Matrix w = LevelWeights(problem);
  Eigen::VectorXd row_scale(rows);
  for (Index i = 0; i < rows; ++i) row_scale(i) = std::sqrt(w(i, i));
  Differences(problem, points, values, r);
  Smoothness(problem, row_scale, r);
  if (r.unsolved.empty()) {
    Identify(problem, row_scale, r);
    if (r.rank == static_cast<int>(k)) {
      Sandwich(problem, x, w, r);
      if (problem.weighting == Weighting::kOptimal && m > k) TestFit(problem, at, w, r);
    }
  }
  Explain(problem, r);
  return r;
}

}  // namespace firm::calibrate
