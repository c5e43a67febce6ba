// tests/studies/dated_path_test.cc - paths whose inputs vary over time: a
// productivity shock, an announced reform, and the inputs refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/errors.h"
#include "studies/compare.h"
#include "studies/transition.h"

namespace firm::studies {
namespace {

ModelSpec Spec(const std::vector<std::string>& sets) {
  ModelSpec spec;
  for (const std::string& s : sets) spec.Set(s);
  return spec;
}

TransitionResult Path(const ModelSpec& b, const std::vector<std::string>& policy,
                      const TransitionOptions& o) {
  const std::optional<TransitionResult> r = Transition(b, TransitionEnd(b, policy, o), o, {});
  EXPECT_TRUE(r.has_value());
  return *r;
}

// A shock of size 0 is B in every period: the wage bit for bit, every other
// column to 1e-12 of B's (but the entrants' value, a Bellman step from B's
// values, which moves them within tolV).
TEST(DatedPathTest, ZeroShockStaysAtBaseline) {
  const ModelSpec b = Spec({"wage_method=bracket"});
  TransitionOptions o;
  o.z = std::array<double, 2>{0.0, 0.9};
  const TransitionResult r = Path(b, {}, o);
  ASSERT_GE(r.rows.size(), 2u);
  const TransitionPeriod& base = r.rows.front();
  for (const TransitionPeriod& row : r.rows) {
    EXPECT_EQ(row.wage, base.wage) << "t " << row.t;
    EXPECT_EQ(row.z, 1.0);
    for (const TransitionColumn& c : TransitionColumns()) {
      if (std::string(c.name) == "t" || std::string(c.name) == "entry_value") continue;
      const double x = row.*c.field, y = base.*c.field;
      EXPECT_LE(std::fabs(x - y), 1e-12 * std::fabs(y)) << c.name << " at t " << row.t;
    }
  }
}

// A policy dated at period 0 without a phase is today's transition, bit for
// bit in every column they share.
TEST(DatedPathTest, PolicyAtZeroIsTheTransition) {
  const ModelSpec b = Spec({"wage_method=bracket", "na=12", "nl=80"});
  TransitionOptions plain, dated;
  dated.z_path = {1.0};  // dated columns, no period with other inputs
  const TransitionResult x = Path(b, {"fire_cost=0.1"}, plain);
  const TransitionResult y = Path(b, {"fire_cost=0.1"}, dated);
  ASSERT_TRUE(y.dated);
  EXPECT_EQ(y.moving, 0);
  ASSERT_EQ(x.rows.size(), y.rows.size());
  for (size_t i = 0; i < x.rows.size(); ++i) {
    for (const TransitionColumn& c : TransitionColumns()) {
      EXPECT_EQ(x.rows[i].*c.field, y.rows[i].*c.field) << c.name << " row " << i;
    }
  }
  EXPECT_EQ(*x.lambda_path, *y.lambda_path);
}

// A positive shock raises the wage on impact and the response decays; free
// entry holds in every period against B's own residual; a negative shock of
// 5 % stops entry in period 0 (its response -inf) where +5 % does not.
TEST(DatedPathTest, ShockRespondsAndDecays) {
  const ModelSpec b = Spec({"wage_method=bracket"});
  TransitionOptions o;
  o.z = std::array<double, 2>{0.01, 0.9};
  const TransitionResult up = Path(b, {}, o);
  EXPECT_TRUE(up.converged);
  EXPECT_LT(up.residual, 1e-12);
  EXPECT_GT(up.rows[1].irf[0], 0.0);
  EXPECT_LT(std::fabs(up.rows.back().irf[0]), 1e-6);
  EXPECT_EQ(up.rows[1].z, 1.01);
  o.z = std::array<double, 2>{-0.05, 0.9};
  const TransitionResult down = Path(b, {}, o);
  EXPECT_EQ(down.rows[1].entry_mass, 0.0);
  EXPECT_EQ(down.rows[1].irf[3], -INFINITY);
  o.z = std::array<double, 2>{0.05, 0.9};
  EXPECT_GT(Path(b, {}, o).rows[1].entry_mass, 0.0);
}

// An announced reform: the periods before S keep B's parameters but not
// B's wage, and the wage is w_P from the last period without entry on.
TEST(DatedPathTest, AnnouncedReformIsAnticipated) {
  const ModelSpec b = Spec({"wage_method=bracket", "na=12", "nl=80"});
  TransitionOptions o;
  o.start = 5;
  const TransitionResult r = Path(b, {"fire_cost=0.1"}, o);
  ASSERT_TRUE(r.converged);
  ASSERT_EQ(r.dated_names, std::vector<std::string>{"fire_cost"});
  int last_split = -1;
  for (size_t i = 1; i < r.rows.size(); ++i) {
    const TransitionPeriod& row = r.rows[i];
    EXPECT_EQ(row.dated[0], row.t < 5 ? 0.0 : r.rows.back().dated[0]) << row.t;
    if (row.t < 5) {
      EXPECT_NE(row.wage, r.baseline_wage) << row.t;
    }
    if (row.entry_mass == 0) last_split = static_cast<int>(row.t);
  }
  ASSERT_GE(last_split, 5);
  for (size_t i = last_split + 2; i < r.rows.size(); ++i) {
    EXPECT_EQ(r.rows[i].wage, r.policy_wage) << r.rows[i].t;
  }
}

// On the default grid the announced reform's periods without entry
// alternate between two clearing wages: the path names them and is not sound.
TEST(DatedPathTest, CycleIsNamed) {
  const ModelSpec b = Spec({"wage_method=bracket"});
  TransitionOptions o;
  o.start = 5;
  const TransitionResult r = Path(b, {"fire_cost=0.1"}, o);
  ASSERT_FALSE(r.cycle.empty());
  EXPECT_EQ(r.cycle.front(), 5);
  EXPECT_NE(r.cycle_wages[0], r.cycle_wages[1]);
  EXPECT_FALSE(TransitionSound(r));
  bool named = false;
  for (const RunWarning& w : TransitionWarnings(r))
    named |= w.text.find("cycles") != std::string::npos;
  EXPECT_TRUE(named);
}

// Bad input: one InputError naming the option.
TEST(DatedPathTest, RefusesBadInput) {
  const ModelSpec b = Spec({"na=12", "nl=80"});
  using T = TransitionOptions::Temporary;
  struct Case {
    std::vector<std::string> policy;
    TransitionOptions o;
    const char* option;
  };
  std::vector<Case> cases;
  const auto add = [&](std::vector<std::string> policy, auto set, const char* option) {
    TransitionOptions o;
    set(o);
    cases.push_back({std::move(policy), o, option});
  };
  add(
      {"fire_cost=0.1"}, [](TransitionOptions& o) { o.start = -1; }, "--start");
  add(
      {"fire_cost=0.1"}, [](TransitionOptions& o) { o.start = 200; }, "--start");
  add(
      {"fire_cost=0.1"}, [](TransitionOptions& o) { o.phase_in = 0; }, "--phase-in");
  add(
      {"exit_shock=0.5"}, [](TransitionOptions& o) { o.start = 3; }, "--policy exit_shock");
  add(
      {},
      [](TransitionOptions& o) {
        o.temporary = {T{"na", {"10"}}};
      },
      "--temporary na");
  add(
      {},
      [](TransitionOptions& o) {
        o.temporary = {T{"cost_treatment", {"resource"}}};
      },
      "--temporary cost_treatment");
  add(
      {"fire_cost=0.1"},
      [](TransitionOptions& o) {
        o.temporary = {T{"fire_cost", {"0.2"}}};
      },
      "--temporary fire_cost");
  add(
      {},
      [](TransitionOptions& o) {
        o.temporary = {T{"cf", {"-1"}}};
      },
      "--temporary cf=-1");
  add(
      {},
      [](TransitionOptions& o) {
        o.z = std::array<double, 2>{1.0, 0.5};
      },
      "--z");
  add(
      {},
      [](TransitionOptions& o) {
        o.z = std::array<double, 2>{0.01, 1.0};
      },
      "--z");
  add(
      {},
      [](TransitionOptions& o) {
        o.z = std::array<double, 2>{0.01, -0.1};
      },
      "--z");
  add(
      {},
      [](TransitionOptions& o) {
        o.z_path = {1.01, 0.0};
      },
      "--z-path");
  for (const Case& c : cases) {
    try {
      CheckTransition(b, TransitionEnd(b, c.policy, c.o), c.o);
      ADD_FAILURE() << c.option << ": accepted";
    } catch (const InputError& e) {
      EXPECT_EQ(e.option().rfind(c.option, 0), 0u) << e.option() << " vs " << c.option;
    }
  }
}

}  // namespace
}  // namespace firm::studies
