// tests/calibrate/inference_test.cc - unit tests for calibrate/inference.cc and
// the estimation inputs of calibrate/problem.cc
#include "calibrate/inference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "calibrate/calibration.h"

namespace firm::calibrate {
namespace {

CalibrationInput InputOf(const std::vector<std::string>& free,
                         const std::vector<std::string>& targets,
                         Weighting weighting = Weighting::kIdentity) {
  CalibrationInput in;
  in.model.mode = Mode::kFixed;
  for (const std::string& f : free) in.free.push_back(FreeFromText(f));
  in.targets.emplace();
  for (const std::string& t : targets) in.targets->push_back(TargetFromText(t));
  in.weighting = weighting;
  return in;
}

// Statistics that are linear in the parameters, m(x) = d + A (x - x0), so
// that the Jacobian by differences is A to rounding; `bend` adds a step in
// parameter 0 between its two steps (0.1 and 0.2 for cf's bounds).
// The model sees the parameters as held (beta as a float), as a solve does.
struct Linear {
  const Problem* p;
  std::vector<double> d, a;  // a: m x k, row by row
  std::vector<double> x0;
  double bend = 0;
  int bend_row = -1;  // the target the step moves; -1: every target
  std::vector<double> At(const std::vector<double>& x) const {
    const size_t m = d.size(), k = x0.size();
    const Parameters held = WithFree(*p, x), start = WithFree(*p, x0);
    std::vector<double> dx(k);
    for (size_t j = 0; j < k; ++j)
      dx[j] = held.*p->free[j].info->real - start.*p->free[j].info->real;
    std::vector<double> out(d);
    for (size_t i = 0; i < m; ++i)
      for (size_t j = 0; j < k; ++j) out[i] += a[i * k + j] * dx[j];
    for (size_t i = 0; i < m; ++i) {  // a step, as on a grid
      if (bend_row < 0 || static_cast<size_t>(bend_row) == i) out[i] += dx[0] > 0.15 ? bend : 0.0;
    }
    return out;
  }
};

Inference InferLinear(const Problem& p, const Linear& model) {
  const std::vector<JacobianPoint> points = JacobianPoints(p, model.x0);
  std::vector<std::vector<double>> values;
  for (const JacobianPoint& x : points) values.push_back(model.At(x.x));
  return Infer(p, model.x0, model.d, points, values);
}

// cf and beta free (both real, held as floats: the differences use the held
// values, so the slopes come back to rounding); three targets with SEs.
Problem ThreeTargets(double se_scale, Weighting w) {
  auto se = [&](double v) { return std::to_string(v * se_scale); };
  return MakeProblem(
      InputOf({"cf=10:30", "beta=0.7:0.9"},
              {"exitrate=0.4~" + se(0.01), "avgemp=50~" + se(1.0), "JC=0.3~" + se(0.02)}, w));
}

Linear ModelOf(const Problem& p) {
  return {&p, {0.4, 50, 0.3}, {-0.01, 0.5, 1.5, 20.0, 0.002, -0.4}, {p.base.cf, p.base.beta}};
}

// The sandwich formula written out for k = 2 with a diagonal weighting and
// covariance: V = B^-1 (G'W Omega W G) B^-1, B = G'WG.
std::vector<double> SandwichSe(const Eigen::MatrixXd& g, const std::vector<double>& w,
                               const std::vector<double>& omega) {
  double b[2][2] = {}, meat[2][2] = {};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 3; ++i) {
        b[r][c] += g(i, r) * w[i] * g(i, c);
        meat[r][c] += g(i, r) * w[i] * omega[i] * w[i] * g(i, c);
      }
  const double det = b[0][0] * b[1][1] - b[0][1] * b[1][0];
  const double inv[2][2] = {{b[1][1] / det, -b[0][1] / det}, {-b[1][0] / det, b[0][0] / det}};
  std::vector<double> se(2);
  for (int j = 0; j < 2; ++j) {
    double v = 0;
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) v += inv[j][r] * meat[r][c] * inv[c][j];
    se[j] = std::sqrt(v);
  }
  return se;
}

TEST(InferenceTest, StandardErrorsAreTheSandwichAndScaleWithTheData) {
  for (const Weighting w : {Weighting::kIdentity, Weighting::kDiagonal}) {
    SCOPED_TRACE(WeightingName(w));
    const Problem p = ThreeTargets(1.0, w);
    const Linear model = ModelOf(p);
    const Inference in = InferLinear(p, model);
    ASSERT_EQ(in.rank, 2);
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(in.jacobian(i / 2, i % 2), model.a[i], 1e-6 * std::abs(model.a[i]));
    EXPECT_TRUE(in.smooth[0] && in.smooth[1] && in.identified[0] && in.identified[1]);
    EXPECT_TRUE(in.smooth_moments.all());
    std::vector<double> wd(3), omega(3);
    for (int i = 0; i < 3; ++i) {
      wd[i] = LevelWeights(p)(i, i);
      omega[i] = p.covariance(i, i);
    }
    const std::vector<double> se = SandwichSe(in.jacobian, wd, omega);
    for (size_t j = 0; j < 2; ++j) {
      EXPECT_NEAR(in.se[j], se[j], 1e-9 * se[j]);
      EXPECT_NEAR(in.upper[j] - in.lower[j], 2 * 1.959963984540054 * se[j], 1e-9 * se[j]);
    }
    // Halving every data SE halves the parameters' SEs.
    const Inference half = InferLinear(ThreeTargets(0.5, w), model);
    for (size_t j = 0; j < 2; ++j) EXPECT_NEAR(half.se[j], in.se[j] / 2, 1e-9 * in.se[j]);
    EXPECT_TRUE(std::isnan(in.j_stat));  // not optimal weighting
  }
}

TEST(InferenceTest, OptimalWeightingReducesToTheInverseAndHasAJStatistic) {
  const Problem p = ThreeTargets(1.0, Weighting::kOptimal);
  Linear model = ModelOf(p);
  const Inference in = InferLinear(p, model);
  // (G' Omega^-1 G)^-1 is the sandwich with W = Omega^-1.
  std::vector<double> wd(3), omega(3);
  for (int i = 0; i < 3; ++i) {
    omega[i] = p.covariance(i, i);
    wd[i] = 1 / omega[i];
  }
  const std::vector<double> se = SandwichSe(in.jacobian, wd, omega);
  for (size_t j = 0; j < 2; ++j) EXPECT_NEAR(in.se[j], se[j], 1e-9 * se[j]);
  // The model meets the targets exactly: J = 0, p-value 1, one degree of freedom.
  EXPECT_EQ(in.j_dof, 1);
  EXPECT_EQ(in.j_stat, 0.0);
  EXPECT_EQ(in.j_pvalue, 1.0);
  // A deviation of 2 SE in one moment gives J = 4 at the estimate.
  std::vector<double> at = model.d;
  at[0] += 2 * 0.01;
  const auto points = JacobianPoints(p, model.x0);
  std::vector<std::vector<double>> values;
  for (const JacobianPoint& x : points) values.push_back(model.At(x.x));
  const Inference off = Infer(p, model.x0, at, points, values);
  EXPECT_NEAR(off.j_stat, 4.0, 1e-9);
  EXPECT_NEAR(off.j_pvalue, std::erfc(std::sqrt(2.0)), 1e-9);  // chi2(1) beyond 4
}

TEST(InferenceTest, FlagsWhatTheTargetsDoNotPinDown) {
  const Problem p = ThreeTargets(1.0, Weighting::kDiagonal);
  Linear unmoved = ModelOf(p);
  for (size_t i = 0; i < 3; ++i) unmoved.a[i * 2 + 1] = 0;  // no target moves beta
  const Inference a = InferLinear(p, unmoved);
  EXPECT_TRUE(a.identified[0]);
  EXPECT_FALSE(a.identified[1]);
  EXPECT_EQ(a.rank, 1);
  EXPECT_TRUE(std::isnan(a.se[0]) && std::isnan(a.se[1]));
  EXPECT_EQ(a.notes.front(), "beta is not identified by these targets");

  Linear collinear = ModelOf(p);
  for (size_t i = 0; i < 3; ++i) collinear.a[i * 2 + 1] = 2000 * collinear.a[i * 2];
  const Inference b = InferLinear(p, collinear);
  EXPECT_EQ(b.rank, 1);
  EXPECT_FALSE(b.identified[0] || b.identified[1]);

  Linear bent = ModelOf(p);
  bent.bend = 1;
  const Inference c = InferLinear(p, bent);
  EXPECT_FALSE(c.smooth[0]);
  EXPECT_TRUE(c.smooth[1]);
}

TEST(InferenceTest, EveryMomentsDerivativeIsComparedAtBothSteps) {
  const Problem p = ThreeTargets(1.0, Weighting::kDiagonal);
  // A step in JC alone that doubles its slope at the full step (0.002 to
  // 0.004) but is small beside the column's other moments (scaled slopes -20
  // and 30 against JC's 2 and 4): a summary of the column would hide it.
  Linear bent = ModelOf(p);
  bent.bend = 0.0008;
  bent.bend_row = 2;
  const Inference in = InferLinear(p, bent);
  EXPECT_FALSE(in.smooth[0]);
  EXPECT_TRUE(in.smooth[1]);
  EXPECT_TRUE(in.smooth_moments(0, 0) && in.smooth_moments(1, 0) && !in.smooth_moments(2, 0));
  EXPECT_TRUE(in.smooth_moments.col(1).all());
  ASSERT_EQ(in.notes.size(), 1u);
  EXPECT_EQ(in.notes[0],
            "cf: not smooth at this grid: the derivative of JC at the step and at half of it "
            "differ by more than 25 % (raise nl, the employment grid, or na, or widen the step)");
}

TEST(InferenceTest, ThePointsAreFoundByTheirLabelsInAnyOrder) {
  const Problem p = ThreeTargets(1.0, Weighting::kOptimal);
  const Linear model = ModelOf(p);
  std::vector<JacobianPoint> points = JacobianPoints(p, model.x0);
  ASSERT_EQ(points.size(), 8u);
  std::reverse(points.begin(), points.end());
  std::vector<std::vector<double>> values;
  for (const JacobianPoint& x : points) values.push_back(model.At(x.x));
  const Inference reversed = Infer(p, model.x0, model.d, points, values);
  const Inference in = InferLinear(p, model);
  EXPECT_EQ(reversed.jacobian, in.jacobian);
  EXPECT_EQ(reversed.jacobian_half, in.jacobian_half);
  EXPECT_EQ(reversed.se, in.se);
  EXPECT_EQ(reversed.sensitivity, in.sensitivity);
}

// Each missing quantity comes with its reason, in the result itself.
TEST(InferenceTest, SaysWhyAQuantityIsMissing) {
  struct Case {
    std::vector<std::string> free, targets;
    Weighting weighting;
    bool unsolved;  // the upper point of cf at half the step fails
    std::string no_se, no_j;
    std::optional<int> j_dof;
  };
  const Case cases[] = {
      {{"cf=10:30", "beta=0.7:0.9"},
       {"exitrate=0.4~0.01"},
       Weighting::kOptimal,
       false,
       "the targets pin down 1 of the 2 parameters' directions",
       "none (under-identified: fewer targets than parameters)",
       std::nullopt},
      {{"cf=10:30"},
       {"exitrate=0.4~0.01"},
       Weighting::kOptimal,
       false,
       "",
       "none (as many parameters as targets: exactly identified)",
       0},
      {{"cf=10:30"},
       {"exitrate=0.4~0.01", "avgemp=50~1"},
       Weighting::kDiagonal,
       false,
       "",
       "with optimal weighting only",
       0},
      {{"cf=10:30"},
       {"exitrate=0.4", "avgemp=50"},
       Weighting::kIdentity,
       false,
       "the targets carry no standard errors",
       "with optimal weighting only",
       0},
      {{"cf=10:30"},
       {"exitrate=0.4~0.01", "avgemp=50~1"},
       Weighting::kOptimal,
       true,
       "a model next to the estimate did not solve",
       "none (a model next to the estimate did not solve)",
       0},
      {{"cf=10:30"}, {"exitrate=0.4~0.01", "avgemp=50~1"}, Weighting::kOptimal, false, "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.no_j);
    const Problem p = MakeProblem(InputOf(c.free, c.targets, c.weighting));
    const size_t m = p.targets.size(), k = p.free.size();
    std::vector<double> x0;
    for (const FreeParam& f : p.free) x0.push_back(p.base.*f.info->real);
    Linear model{&p, std::vector<double>(m, 0.4), {}, x0};
    for (size_t i = 0; i < m * k; ++i) model.a.push_back(0.01 * static_cast<double>(i + 1));
    const std::vector<JacobianPoint> points = JacobianPoints(p, x0);
    std::vector<std::vector<double>> values;
    for (const JacobianPoint& x : points) {
      values.push_back(model.At(x.x));
      if (c.unsolved && x.parameter == 0 && x.step == JacobianStep::kHalf && x.side == Side::kUpper)
        values.back()[0] = std::nan("");
    }
    const Inference in = Infer(p, x0, model.d, points, values);
    EXPECT_EQ(in.no_se, c.no_se);
    EXPECT_EQ(in.no_j_statistic, c.no_j);
    EXPECT_EQ(in.j_dof, c.j_dof);
    EXPECT_EQ(c.no_j.empty(), std::isfinite(in.j_stat));
    EXPECT_EQ(c.no_se.empty(), std::isfinite(in.se[0]));
    if (c.unsolved) {
      ASSERT_EQ(in.unsolved.size(), 1u);
      EXPECT_EQ(in.notes.at(0),
                "cf: a model next to the estimate did not solve (upper at half the step): no "
                "derivative");
    }
  }
}

TEST(InferenceTest, AStepClippedByABoundIsOneSided) {
  Problem p = MakeProblem(InputOf({"cf=18:30", "beta=0.7:0.9"},
                                  {"exitrate=0.4~0.01", "avgemp=50~1", "JC=0.3~0.02"},
                                  Weighting::kDiagonal));
  const Linear model = ModelOf(p);
  const Inference in = InferLinear(p, model);
  EXPECT_TRUE(in.one_sided[0]);  // cf starts on its lower bound
  EXPECT_FALSE(in.one_sided[1]);
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(in.jacobian(i / 2, i % 2), model.a[i], 1e-6 * std::abs(model.a[i]));
}

TEST(EstimationInputTest, BadInputNamesTheOption) {
  struct Case {
    std::vector<std::string> targets;
    Weighting weighting;
    std::string message;
  };
  const Case cases[] = {
      {{"exitrate=0.4~0"},
       Weighting::kIdentity,
       "--target exitrate=0.4~0: the standard error must be > 0 and finite"},
      {{"exitrate=0.4~-1@2"},
       Weighting::kIdentity,
       "--target exitrate=0.4~-1@2: the standard error must be > 0 and finite"},
      {{"exitrate=0.4~x"},
       Weighting::kIdentity,
       "--target exitrate=0.4~x: SE: malformed value 'x'"},
      {{"exitrate=0.4", "JC=0.3"},
       Weighting::kDiagonal,
       "--weighting diagonal: needs the standard error of every target (STAT=VALUE~SE, "
       "--moments or --moments-cov)"},
      // The weight 1/SE^2 must be a normal double: 1e-300 overflows it, 1e200 underflows it.
      {{"exitrate=0.4~1e-300"},
       Weighting::kDiagonal,
       "--target exitrate=0.4~1e-300: the standard error must be 1e-154 to 1e+153 (its weight "
       "1/SE^2 a normal double)"},
      {{"exitrate=0.4~1e200"},
       Weighting::kIdentity,
       "--target exitrate=0.4~1e200: the standard error must be 1e-154 to 1e+153 (its weight "
       "1/SE^2 a normal double)"},
      // Standard errors on some targets only: inference needs all of them.
      {{"exitrate=0.4~0.01", "JC=0.3", "avgemp=50"},
       Weighting::kIdentity,
       "--target: no standard error for JC, avgemp while other targets have one (inference "
       "needs every target's)"},
      {{"exitrate=0.4", "JC=0.3", "exitrate=0.5"},
       Weighting::kIdentity,
       "--target exitrate=0.5: exitrate is a target twice"},
      {{"exitrate=0.4~0.1@2"},
       Weighting::kOptimal,
       "--weighting optimal: weighs by the covariance: the target exitrate may not carry a "
       "weight"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      MakeProblem(InputOf({"cf=10:30"}, c.targets, c.weighting));
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  struct CovCase {
    std::vector<std::string> names;
    std::vector<double> matrix;
    std::string message;
  };
  const CovCase covs[] = {
      {{"exitrate", "JC"},
       {1e-4, 1e-6, 2e-6, 1e-4},
       "--moments-cov c.csv: not symmetric (exitrate, JC)"},
      {{"exitrate", "JC"}, {1e-4, 2e-4, 2e-4, 1e-4}, "--moments-cov c.csv: not positive definite"},
      {{"exitrate", "JX"},
       {1e-4, 0, 0, 1e-4},
       "--moments-cov c.csv: unknown statistic 'JX' (did you mean 'JC'?)"},
      {{"exitrate", "JD"}, {1e-4, 0, 0, 1e-4}, "--moments-cov c.csv: JD is not a target"},
      {{"exitrate"}, {1e-4}, "--moments-cov c.csv: no row for the target JC"},
  };
  for (const CovCase& c : covs) {
    SCOPED_TRACE(c.message);
    CalibrationInput in = InputOf({"cf=10:30"}, {"exitrate=0.4", "JC=0.3"}, Weighting::kOptimal);
    in.covariance = CovarianceInput{c.names, c.matrix, "--moments-cov c.csv"};
    try {
      MakeProblem(in);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // A covariance in another order than the targets is taken in theirs.
  CalibrationInput in = InputOf({"cf=10:30"}, {"exitrate=0.4", "JC=0.3"}, Weighting::kOptimal);
  in.covariance = CovarianceInput{{"JC", "exitrate"}, {4e-4, 1e-6, 1e-6, 1e-4}, "c"};
  const Problem p = MakeProblem(in);
  EXPECT_EQ(p.covariance, (Eigen::MatrixXd{{1e-4, 1e-6}, {1e-6, 4e-4}}));
  EXPECT_EQ(p.targets[1].se, 0.02);
  EXPECT_TRUE(p.inference);
}

}  // namespace
}  // namespace firm::calibrate
