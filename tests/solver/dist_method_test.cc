// tests/solver/dist_method_test.cc - the grouped step and the stationary
// solve against the original iteration, on whole solves of three models.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "program/flows.h"
#include "stats/stat_fields.h"

namespace firm {
namespace {

struct MethodModel {
  const char* name;
  Mode mode;
  void (*change)(Parameters&);
};
const MethodModel kMethodModels[] = {
    {"default fixed", Mode::kFixed, [](Parameters&) {}},
    {"rho 0.97 at 60 x 300", Mode::kFixed,
     [](Parameters& p) { p.rho = Widen(0.97f), p.na = 60, p.nl = 300; }},
    {"wage mode, fire_cost 0.1", Mode::kWage,
     [](Parameters& p) { p.fire_cost = 0.1, p.wage_method = WageMethod::kBracket; }},
};

std::unique_ptr<Run> Solved(Mode mode, Parameters p, DistMethod method) {
  p.dist_method = method;
  std::unique_ptr<Run> run;
  SolveQuietly(mode, p, run);
  return run;
}

// Every statistic of `run` within `rel` of the iteration's (relative; an
// absolute 1e-300 floor for statistics that are 0).
void ExpectClose(const Run& run, const Run& ref, double rel) {
  EXPECT_TRUE(run.counts.converged);
  EXPECT_EQ(run.counts.dist_stop, DistStop::kConverged);
  for (const StatField& f : StatFields()) {
    const auto x = f.get(run.st), y = f.get(ref.st);
    ASSERT_EQ(x.has_value(), y.has_value()) << f.name;
    if (!y) continue;
    EXPECT_LE(std::fabs(*x - *y), rel * std::fabs(*y) + 1e-300)
        << f.name << ": " << *x << " vs " << *y;
  }
}

// The grouped order regroups the sums of each step: its statistics are
// those of the original order but for rounding, at the default tolerance.
// The solve is exact where the iteration stops short: both at tolMu = 1e-13
// on the summed change, so that the iteration's own error is below 1e-10.
TEST(DistMethodTest, GroupedAndSolveAgreeWithIterate) {
  for (const MethodModel& m : kMethodModels) {
    SCOPED_TRACE(m.name);
    Parameters p;
    m.change(p);
    {
      const auto ref = Solved(m.mode, p, DistMethod::kIterate);
      ExpectClose(*Solved(m.mode, p, DistMethod::kGrouped), *ref, 1e-12);
    }
    p.tolMu = 1e-13;
    p.dist_rule = DistRule::kTotal;
    const auto ref = Solved(m.mode, p, DistMethod::kIterate);
    const auto solved = Solved(m.mode, p, DistMethod::kSolve);
    ExpectClose(*solved, *ref, 1e-10);
    EXPECT_EQ(solved->counts.dist_steps, 1);
    EXPECT_LE(solved->counts.dist_change_total, p.tolMu);  // the residual
  }
}

}  // namespace
}  // namespace firm
