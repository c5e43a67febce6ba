// tests/calibrate/inference_test.cc - unit tests for calibrate/inference.cc and
// the estimation inputs of calibrate/problem.cc
#include "calibrate/inference.h"

#include <gtest/gtest.h>

#include <cmath>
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
  std::vector<double> At(const std::vector<double>& x) const {
    const size_t m = d.size(), k = x0.size();
    const Parameters held = WithFree(*p, x), start = WithFree(*p, x0);
    std::vector<double> dx(k);
    for (size_t j = 0; j < k; ++j)
      dx[j] = held.*p->free[j].info->real - start.*p->free[j].info->real;
    std::vector<double> out(d);
    for (size_t i = 0; i < m; ++i)
      for (size_t j = 0; j < k; ++j) out[i] += a[i * k + j] * dx[j];
    for (size_t i = 0; i < m; ++i) out[i] += dx[0] > 0.15 ? bend : 0.0;  // a step, as on a grid
    return out;
  }
};

Inference InferLinear(const Problem& p, const Linear& model) {
  const std::vector<std::vector<double>> points = JacobianPoints(p, model.x0);
  std::vector<std::vector<double>> values;
  for (const auto& x : points) values.push_back(model.At(x));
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
std::vector<double> SandwichSe(const std::vector<double>& g, const std::vector<double>& w,
                               const std::vector<double>& omega) {
  double b[2][2] = {}, meat[2][2] = {};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 3; ++i) {
        b[r][c] += g[i * 2 + r] * w[i] * g[i * 2 + c];
        meat[r][c] += g[i * 2 + r] * w[i] * omega[i] * w[i] * g[i * 2 + c];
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
    for (size_t i = 0; i < 6; ++i)
      EXPECT_NEAR(in.jacobian[i], model.a[i], 1e-6 * std::abs(model.a[i]));
    EXPECT_TRUE(in.smooth[0] && in.smooth[1] && in.identified[0] && in.identified[1]);
    std::vector<double> wd(3), omega(3);
    for (size_t i = 0; i < 3; ++i) {
      wd[i] = LevelWeights(p)[i * 3 + i];
      omega[i] = p.covariance[i * 3 + i];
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
  for (size_t i = 0; i < 3; ++i) {
    omega[i] = p.covariance[i * 3 + i];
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
  for (const auto& x : points) values.push_back(model.At(x));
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

TEST(InferenceTest, AStepClippedByABoundIsOneSided) {
  Problem p = MakeProblem(InputOf({"cf=18:30", "beta=0.7:0.9"},
                                  {"exitrate=0.4~0.01", "avgemp=50~1", "JC=0.3~0.02"},
                                  Weighting::kDiagonal));
  const Linear model = ModelOf(p);
  const Inference in = InferLinear(p, model);
  EXPECT_TRUE(in.one_sided[0]);  // cf starts on its lower bound
  EXPECT_FALSE(in.one_sided[1]);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_NEAR(in.jacobian[i], model.a[i], 1e-6 * std::abs(model.a[i]));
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
      {{"exitrate=0.4", "JC=0.3~0.1"},
       Weighting::kDiagonal,
       "--weighting diagonal: needs the standard error of every target (STAT=VALUE~SE, "
       "--moments or --moments-cov)"},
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
  EXPECT_EQ(p.covariance, (std::vector<double>{1e-4, 1e-6, 1e-6, 4e-4}));
  EXPECT_EQ(p.targets[1].se, 0.02);
  EXPECT_TRUE(p.inference);
}

}  // namespace
}  // namespace firm::calibrate
