// tests/solver/exit_shock_test.cc - unit tests for solver/exit_shock.cc and the
// exit shock's shares in the distribution and the statistics.
#include "solver/exit_shock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/expected_value.h"
#include "program/flows.h"
#include "tests/solver/solver_fixture.h"

namespace firm {
namespace {

std::unique_ptr<firm::Run> Solved(const Parameters& p) {
  std::unique_ptr<firm::Run> run;
  SolveQuietly(Mode::kFixed, p, run);
  return run;
}

// As the shock's scale falls the model tends to the hard exit: at a scale
// far below the values' gaps every chance of exit is 0 or 1 and the
// statistics are the hard exit's.
TEST(ExitShockTest, TendsToTheHardExit) {
  Parameters hard;
  hard.na = 30;
  const std::unique_ptr<firm::Run> h = Solved(hard);
  for (const double scale : {1e-3, 1e-6}) {
    SCOPED_TRACE(scale);
    Parameters p = hard;
    p.exit_shock = scale;
    const std::unique_ptr<firm::Run> r = Solved(p);
    ASSERT_TRUE(r->counts.converged);
    for (size_t i = 0; i < r->s.ExitProb.size(); ++i) {
      ASSERT_EQ(r->s.ExitProb[i], r->s.DecX[i]) << i;
    }
    EXPECT_EQ(r->st.ExitRate, h->st.ExitRate);
    EXPECT_EQ(r->st.AvgEmp, h->st.AvgEmp);
    EXPECT_EQ(r->s.DecX, h->s.DecX);
  }
}

// The hard exit's exit rate jumps where a productivity point starts to exit;
// with a shock it moves by little between neighbouring sigmas.
TEST(ExitShockTest, TheExitRateIsContinuousInSigma) {
  double largest_hard = 0, largest_shock = 0;
  for (const double scale : {0.0, 2.0}) {
    double last = std::nan("");
    for (int i = 0; i <= 50; ++i) {
      Parameters p;
      p.na = 40;
      p.exit_shock = scale;
      p.sigma = 0.25 + 0.0002 * i;
      const std::unique_ptr<firm::Run> r = Solved(p);
      ASSERT_TRUE(r->counts.converged);
      if (i > 0) {
        double& largest = scale > 0 ? largest_shock : largest_hard;
        largest = std::max(largest, std::fabs(r->st.ExitRate - last));
      }
      last = r->st.ExitRate;
    }
  }
  EXPECT_GT(largest_hard, 0.05);    // a cliff between two sigmas
  EXPECT_LT(largest_shock, 0.002);  // about 6e-4 per 0.0002 of sigma
}

// One state's value and chance of exit against the formula, from the
// iterate the last step started from.
TEST(ExitShockTest, OneStateByHand) {
  Parameters p;
  p.exit_shock = 3.0;
  p.fire_cost = 0.2;  // the exit value is then -wage fire_cost ell(k)
  const std::unique_ptr<firm::Run> run = Solved(p);
  const ModelState& s = run->s;
  ASSERT_TRUE(run->counts.converged);
  const int a = 8, n = 40, k = s.DecN[s.Idx(a, n)];
  std::vector<double> row(s.na);
  for (int b = 1; b <= s.na; ++b) row[b - 1] = s.tra[s.Idx(a, b)];
  const double ev = ExpectedValue(row.data(), &s.WOld[s.Idx(1, k)], s.na);
  const double x = -(s.wage * (p.fire_cost * s.ellgrid[k - 1]));
  const double c =
      p.exit_shock * std::log(std::exp(ev / p.exit_shock) + std::exp(x / p.exit_shock));
  const double production = std::exp(s.agrid[a - 1]) * std::pow(s.ellgrid[k - 1], s.p.alpha);
  const double cost = k > n ? s.wage * (p.hire_cost * (s.ellgrid[k - 1] - s.ellgrid[n - 1]))
                            : s.wage * (p.fire_cost * (s.ellgrid[n - 1] - s.ellgrid[k - 1]));
  const double w = (production - s.p.cf + s.p.beta * c) - s.ellgrid[k - 1] * s.wage - cost;
  EXPECT_NEAR(s.W[s.Idx(a, n)], w, 1e-9 * std::fabs(w));
  const double chance = 1.0 / (1.0 + std::exp((ev - x) / p.exit_shock));
  EXPECT_NEAR(s.ExitProb[s.Idx(a, n)], chance, 1e-12);
  EXPECT_EQ(s.DecX[s.Idx(a, n)], chance > 0.5 ? 1 : 0);
}

}  // namespace
}  // namespace firm
