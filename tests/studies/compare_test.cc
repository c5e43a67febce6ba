// tests/studies/compare_test.cc - the pair's tight solves and the parts of production's change.
#include "studies/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace firm::studies {
namespace {

ModelSpec Spec(const std::vector<std::string>& sets) {
  ModelSpec spec;
  for (const std::string& s : sets) spec.Set(s);
  return spec;
}

// The rule and the tolerance are tightened unless the user gave them: in
// the baseline for both models, in the policy for the policy alone; a
// tolerance already below 1e-13 stays.
TEST(CompareTest, TightUnlessTheUserSetsTheDistributionRule) {
  struct Case {
    const char* name;
    std::vector<std::string> baseline, policy;
    DistRule rule;
    double tolMu[2];  // baseline, policy
  };
  const double tight = kTightTolMu;
  const Case cases[] = {
      {"nothing given", {}, {"fire_cost=0.1"}, DistRule::kTotal, {tight, tight}},
      {"rule in the baseline",
       {"dist_rule=cell"},
       {"fire_cost=0.1"},
       DistRule::kCell,
       {tight, tight}},
      {"tolerance in the baseline",
       {"tolMu=1e-6"},
       {"fire_cost=0.1"},
       DistRule::kTotal,
       {1e-6, 1e-6}},
      {"tolerance in the policy", {}, {"tolMu=1e-8"}, DistRule::kTotal, {tight, 1e-8}},
      {"a tighter tolerance", {"tolMu=1e-15"}, {"fire_cost=0.1"}, DistRule::kTotal, {1e-15, 1e-15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModelSpec baseline = Spec(c.baseline);
    const ModelSpec policy = PolicyModel(baseline, c.policy);
    const Parameters p[2] = {Tight(baseline, baseline).Checked(),
                             Tight(policy, baseline).Checked()};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(p[i].dist_rule, c.rule);
      EXPECT_EQ(p[i].tolMu, c.tolMu[i]);
    }
  }
}

// Production's change is the sum of its parts, in both modes; without
// frictions in either model the allocation hardly moves, and a firing cost
// costs allocative efficiency.
TEST(CompareTest, ProductionSplitsIntoItsParts) {
  for (const Mode mode : {Mode::kWage, Mode::kFixed}) {
    SCOPED_TRACE(ModeName(mode));
    ModelSpec baseline = Spec({"wage_method=bracket", "na=10", "nl=60"});
    baseline.mode = mode;
    const std::optional<CompareTable> t =
        Compare(baseline, PolicyModel(baseline, {"fire_cost=0.1"}), kPairWorkers, {});
    ASSERT_TRUE(t.has_value());
    const ProductionParts& d = t->production;
    EXPECT_NEAR(d.production, d.allocation + d.selection + d.firms + d.labour, 1e-9);
    EXPECT_LT(d.allocation, -0.01);  // percent
    EXPECT_LT(d.production, 0.0);
    EXPECT_EQ(t->welfare.has_value(), mode == Mode::kWage);
    EXPECT_EQ(t->solved[0].dist_rule, DistRule::kTotal);
  }
}

}  // namespace
}  // namespace firm::studies
