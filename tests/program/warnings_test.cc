// tests/program/warnings_test.cc - the warnings of a solved run and their
// summary over points: each kind from the run's own numbers, every failed
// condition named, the model's warnings also after a loop stopped short.
#include "program/warnings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "program/flows.h"

namespace firm {
namespace {

uint8_t Bit(WarningKind k) { return static_cast<uint8_t>(1u << static_cast<int>(k)); }

// A solved default run, then edits of what the rule reads: each case gives
// the kinds it must raise and a phrase of each text, in the kinds' order.
TEST(WarningsTest, EveryKindFromTheRunsNumbers) {
  auto solved = std::make_unique<firm::Run>(Parameters{});
  Flow flow{*solved, nullptr, ""};
  SolveFlow(Mode::kWage, flow);
  ASSERT_TRUE(RunWarnings(*solved).empty());
  EXPECT_EQ(WarningBits(*solved), 0);
  const LoopOutcome capped{100, 0.5, true};
  const struct {
    const char* name;
    void (*edit)(firm::Run&, const LoopOutcome&);
    std::vector<WarningKind> kinds;
    std::vector<std::string> phrases;
  } cases[] = {
      {"value loop twice, then the distribution loose",
       [](firm::Run& r, const LoopOutcome& o) {
         r.counts.value_loop = {o, 2};
         r.counts.dist_change_total = 1.0;
       },
       {WarningKind::kValueLoop, WarningKind::kLooseDistribution},
       {"value function iteration stopped at its cap of 100 Bellman steps without converging; last "
        "error 0.5 (the first of 2 solves that did not converge)",
        "total change was 1, more than 1000 tolMu: try dist_rule=total"}},
      {"loose under the total rule is not loose",
       [](firm::Run& r, const LoopOutcome&) {
         r.s.p.dist_rule = DistRule::kTotal;
         r.counts.dist_change_total = 1.0;
       },
       {},
       {}},
      {"a distribution at its cap is not loose, and viability is still said",
       [](firm::Run& r, const LoopOutcome& o) {
         r.counts.distribution_loop = {o, 1};
         r.counts.dist_change_total = 1.0;
         r.st.viable = false;
         r.st.MM = -1;
         r.st.labor = -2;
       },
       {WarningKind::kDistributionLoop, WarningKind::kNotViable},
       {"distribution iteration stopped at its cap of 100 steps",
        "not viable: MM -1 is not positive, labor -2 is not positive"}},
      {"every condition of viability",
       [](firm::Run& r, const LoopOutcome&) {
         r.st.viable = false;
         r.st.NFirm = 0;
         r.st.output = -1;
       },
       {WarningKind::kNotViable},
       {"not viable: no firms, output -1 is not positive"}},
      {"the wage loop and the ceiling",
       [](firm::Run& r, const LoopOutcome&) {
         r.counts.wage_loop = {{7, -0.5, false, "no wage"}, 1};
         r.st.TopShare = 0.25;
       },
       {WarningKind::kWageLoop, WarningKind::kCeiling},
       {"wage iteration stopped after 7 wage iterations: no wage; last error -0.5",
        "a share 0.25 of firms chooses the largest level ell_max = 5000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    firm::Run run = *solved;
    c.edit(run, capped);
    const std::vector<RunWarning> got = RunWarnings(run);
    ASSERT_EQ(got.size(), c.kinds.size());
    uint8_t bits = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.kinds[i]);
      EXPECT_NE(got[i].text.find(c.phrases[i]), std::string::npos) << got[i].text;
      EXPECT_EQ(got[i].text.find('\n'), std::string::npos);
      bits |= Bit(c.kinds[i]);
    }
    EXPECT_EQ(WarningBits(run), bits);
  }
  EXPECT_TRUE(IsConvergence(WarningKind::kDistributionLoop));
  EXPECT_FALSE(IsConvergence(WarningKind::kLooseDistribution));
}

// One line per kind, the points counted and the smallest few named,
// whatever order they come in.
TEST(WarningsTest, TallySaysOneLinePerKind) {
  WarningTally tally;
  for (int64_t p : {9, 3, 7, 1, 8, 2, 5}) tally.Add(p, Bit(WarningKind::kCeiling));
  tally.Add(4, Bit(WarningKind::kValueLoop) | Bit(WarningKind::kNotViable));
  tally.Add(6, 0);
  const std::vector<RunWarning> lines = tally.Summary(10);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].kind, WarningKind::kValueLoop);
  EXPECT_EQ(lines[0].text,
            "1 of 10 points: the value function iteration did not converge (column converged): "
            "point 4");
  EXPECT_EQ(lines[1].kind, WarningKind::kNotViable);
  EXPECT_EQ(lines[2].text.substr(0, 16), "7 of 10 points: ");
  EXPECT_TRUE(lines[2].text.ends_with("raise ell_max): points 1, 2, 3, 5, 7, ..."))
      << lines[2].text;
  EXPECT_TRUE(WarningTally().Summary(3).empty());
}

// The loop line in each way a loop ends short, and none for a converged one.
TEST(LoopWarningTest, Texts) {
  LoopOutcome converged{12, 1e-7, false};
  EXPECT_EQ(LoopWarningText("loop", "steps", converged), "");
  LoopOutcome capped{10000, 2.5e-6, true};
  EXPECT_EQ(LoopWarningText("loop", "steps", capped),
            "loop stopped at its cap of 10000 steps without converging; last error 2.5e-06");
  LoopOutcome nan{3, std::nan(""), false};
  EXPECT_EQ(LoopWarningText("loop", "steps", nan),
            "loop ended on a NaN error after 3 steps without converging");
  LoopOutcome failed{4, -0.5, false, "no wage"};
  EXPECT_EQ(LoopWarningText("loop", "wage iterations", failed),
            "loop stopped after 4 wage iterations: no wage; last error -0.5");
}

}  // namespace
}  // namespace firm
