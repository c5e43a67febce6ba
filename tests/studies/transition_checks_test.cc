// tests/studies/transition_checks_test.cc - a transition's size and the
// verdicts on its welfare, on results made by hand.
#include "studies/transition_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/model_state.h"
#include "program/run.h"

namespace firm::studies {
namespace {

ModelSpec Spec(Mode mode, const std::vector<std::string>& sets) {
  ModelSpec spec;
  spec.mode = mode;
  for (const std::string& s : sets) spec.Set(s);
  return spec;
}

// Each period of the horizon adds its row and, in wage mode, its states'
// values, choices and split choices (and the exit chances of both).
TEST(TransitionChecksTest, EachPeriodAddsItsStates) {
  const struct {
    Mode mode;
    const char* shock;
    int64_t per_state;
  } cases[] = {
      {Mode::kWage, "exit_shock=0", 24},
      {Mode::kWage, "exit_shock=0.5", 40},
      {Mode::kFixed, "exit_shock=0", 0},  // one distribution at a time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shock);
    const ModelSpec b = Spec(c.mode, {"na=10", "nl=60", c.shock});
    TransitionOptions ten, eleven;
    ten.periods = 10;
    eleven.periods = 11;
    const int64_t row =
        TransitionBytes(b, b, eleven) - TransitionBytes(b, b, ten) - c.per_state * 600;
    EXPECT_GT(row, 2 * static_cast<int64_t>(sizeof(TransitionPeriod)));
    EXPECT_LT(row, 4096);
    // The two stationary runs are part of it.
    EXPECT_GT(TransitionBytes(b, b, ten), 2 * RunBytes(b.Checked()));
  }
  // The largest horizon over the largest grid stays a positive count.
  const ModelSpec big = Spec(Mode::kWage, {"na=10000", "nl=5000", "exit_shock=0.5"});
  TransitionOptions longest;
  longest.periods = 2147483647;
  EXPECT_GT(TransitionBytes(big, big, longest), int64_t{2147483647} * 50000000 * 40);
}

// A result of two periods that every check passes: free entry holds with
// entry (period 0) and without it (period 1), consumption is positive.
TransitionResult Sound() {
  TransitionResult r;
  r.mode = Mode::kWage;
  r.rows.resize(3);
  r.rows[0].t = -1;
  for (int t = 0; t < 2; ++t) {
    TransitionPeriod& p = r.rows[t + 1];
    p.t = t;
    p.consumption = 1.0;
    p.entry_mass = t == 0 ? 0.5 : 0.0;
    p.entry_value = t == 0 ? -8.0 : -9.0;
  }
  r.baseline_consumption = r.steady_consumption = 1.0;
  r.lambda_path = r.lambda_steady = r.lambda_compare = 0.01;
  return r;
}

TEST(TransitionChecksTest, WelfareIsNaNWhereACauseLeavesItUndefined) {
  Parameters policy;
  policy.ce_entry = 8.0;
  policy.tolWage = 1e-4;
  using Change = void (*)(TransitionResult&);
  const struct {
    const char* name;
    Change change;
    StationaryViability viable;
    const char* verdict;         // "" for none
    bool path, steady, compare;  // NaN afterwards
  } cases[] = {
      {"sound", [](TransitionResult&) {}, {}, "", false, false, false},
      {"baseline not viable",
       [](TransitionResult&) {},
       {false, true},
       "the baseline is not viable",
       true,
       true,
       true},
      {"policy not viable",
       [](TransitionResult&) {},
       {true, false},
       "the policy is not viable",
       true,
       true,
       true},
      {"negative consumption",
       [](TransitionResult& r) { r.rows[2].consumption = -5.4; },
       {},
       "consumption is not positive in period 1 (-5.4)",
       true,
       false,
       false},
      {"infinite consumption",
       [](TransitionResult& r) { r.rows[1].consumption = INFINITY; },
       {},
       "consumption is not positive in period 0 (inf)",
       true,
       false,
       false},
      {"C_P' not positive",
       [](TransitionResult& r) { r.steady_consumption = 0; },
       {},
       "C_B = 1, C_P' = 0: not both positive",
       true,
       true,
       false},
      {"entrants above -ce_entry",
       [](TransitionResult& r) { r.rows[1].entry_value = -7.9; },
       {},
       "free entry fails in period 0: entry mass 0.5, the entrants' value -7.9",
       true,
       false,
       false},
      {"no entry while entry pays",
       [](TransitionResult& r) { r.rows[2].entry_value = -7.9; },
       {},
       "free entry fails in period 1",
       true,
       false,
       false},
      {"negative entry",
       [](TransitionResult& r) { r.rows[2].entry_mass = -1; },
       {},
       "free entry fails in period 1: entry mass -1",
       true,
       false,
       false},
      {"within tolWage",
       [](TransitionResult& r) { r.rows[1].entry_value = -8.00009; },
       {},
       "",
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransitionResult r = Sound();
    c.change(r);
    JudgeWelfare(r, c.viable, policy);
    if (*c.verdict == '\0') {
      EXPECT_TRUE(r.verdicts.empty()) << r.verdicts.front().text;
    } else {
      ASSERT_EQ(r.verdicts.size(), 1u);
      EXPECT_NE(r.verdicts[0].text.find(c.verdict), std::string::npos) << r.verdicts[0].text;
      EXPECT_EQ(r.verdicts[0].text.rfind("welfare is not defined (NaN): ", 0), 0u);
    }
    EXPECT_EQ(std::isnan(*r.lambda_path), c.path);
    EXPECT_EQ(std::isnan(*r.lambda_steady), c.steady);
    EXPECT_EQ(std::isnan(*r.lambda_compare), c.compare);
  }
  // Fixed mode has no welfare to judge.
  TransitionResult fixed = Sound();
  fixed.mode = Mode::kFixed;
  fixed.rows[1].consumption = -1;
  JudgeWelfare(fixed, {false, false}, policy);
  EXPECT_TRUE(fixed.verdicts.empty());
}

}  // namespace
}  // namespace firm::studies
