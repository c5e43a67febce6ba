// tests/solver/models_test.cc - the fast value and distribution solves
// against the literal routines on models away from the defaults: other
// parameters, wages, grid sizes and entrant bands.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/reference/literal.h"
#include "tests/solver/solver_fixture.h"

namespace firm {
namespace {

struct Model {
  const char* name;
  void (*change)(Parameters&);
  // No firm ever exits, so the industry grows without bound: the
  // distribution loop stops after its first step, as the literal loop with a
  // cap of 1 does.
  bool grows = false;
};

void PrintTo(const Model& m, std::ostream* os) { *os << m.name; }

const Model kModels[] = {
    {"beta_0_95", [](Parameters& p) { p.beta = Widen(0.95f); }},
    {"sigma_0_5", [](Parameters& p) { p.sigma = Widen(0.5f); }},
    {"alpha_0_95", [](Parameters& p) { p.alpha = Widen(0.95f); }, true},
    // Every value is at least 0 = the value of hiring no one.
    {"cf_0", [](Parameters& p) { p.cf = 0.0; }, true},
    // The productivity spread is small at this rho: with the default cf every
    // firm would exit at once.
    {"rho_minus_0_5_cf_0_25", [](Parameters& p) { p.rho = Widen(-0.5f), p.cf = 0.25; }},
    {"wage_0_3", [](Parameters& p) { p.wage = 0.3; }},
    {"wage_3", [](Parameters& p) { p.wage = 3.0; }},
    {"na_31_nl_400", [](Parameters& p) { p.na = 31, p.nl = 400; }},
    {"one_entrant_index", [](Parameters& p) { p.ent_first = p.ent_last = 13; }},
};

class ModelsTest : public ::testing::TestWithParam<Model> {};

// A whole fixed-wage value solve against the literal solve by rows, then a
// whole distribution solve under that policy against the literal loop over
// every source, each bit for bit.
TEST_P(ModelsTest, FastSolvesMatchTheLiteralSolves) {
  Parameters p;
  GetParam().change(p);
  const ModelState start = testing::StartedState(p);

  ModelState fast = start, ref = start;
  const LoopOutcome values = testing::ValueSolve(fast);
  EXPECT_EQ(values.iterations, literal::SolveValueFunction(ref, true));
  EXPECT_TRUE(values.converged());
  testing::ExpectSameValueState(fast, ref);

  ModelState mass = fast, mass_ref = fast;
  if (GetParam().grows) mass_ref.p.maxitMu = 1;
  const DistributionOutcome dist = testing::DistributionSolve(mass);
  EXPECT_EQ(dist.iterations, literal::SolveDistribution(mass_ref, true));
  testing::ExpectSameDistribution(mass, dist, mass_ref);
  EXPECT_FALSE(dist.at_cap);
  EXPECT_EQ(dist.stop, GetParam().grows ? DistStop::kNoExit : DistStop::kConverged);
}

INSTANTIATE_TEST_SUITE_P(Models, ModelsTest, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
}  // namespace firm
