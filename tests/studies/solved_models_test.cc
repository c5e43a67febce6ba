// tests/studies/solved_models_test.cc - a study's models solved in one call:
// each as a solve of its own gives it, in the order given, on the leader only.
#include "studies/solved_models.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "program/flows.h"

namespace firm::studies {
namespace {

ModelSpec Spec(Mode mode, const std::vector<std::string>& sets) {
  ModelSpec spec;
  spec.mode = mode;
  for (const std::string& s : sets) spec.Set(s);
  return spec;
}

// One process of several that does not lead: it takes no part.
class Follower final : public tasks::Job {
 public:
  int64_t Map(int64_t, int64_t, int, const Produce&, const Take&,
              const std::function<bool()>&) override {
    ADD_FAILURE() << "a follower mapped";
    return 0;
  }
  void Share(std::string&) override {}
  std::vector<std::string> Gather(const std::string&) override { return {}; }
  bool Leads() const override { return false; }
  int Rank() const override { return 1; }
  int Size() const override { return 2; }
};

// Three models on two workers, one not converged: each is what its own solve
// gives (state, statistics, record, warnings), in the order of the specs.
TEST(SolveModelsTest, EachModelAsItsOwnSolveInOrder) {
  const std::vector<ModelSpec> specs = {
      Spec(Mode::kFixed, {"na=12", "nl=80"}),
      Spec(Mode::kWage, {"na=10", "nl=60", "wage_method=bracket"}),
      Spec(Mode::kFixed, {"na=12", "nl=80", "maxitMu=3"}),
  };
  tasks::DoneCount solved;
  const std::optional<std::vector<SolvedModel>> models =
      SolveModels(specs, 2, {}, tasks::Alone(), &solved);
  ASSERT_TRUE(models.has_value());
  ASSERT_EQ(models->size(), specs.size());
  EXPECT_EQ(solved.done(), 3);
  std::unique_ptr<firm::Run> run;
  for (size_t i = 0; i < specs.size(); ++i) {
    SCOPED_TRACE(i);
    const SolvedModel& m = (*models)[i];
    SolveQuietly(specs[i].mode, specs[i].Checked(), run);
    EXPECT_EQ(RecordRow(m.record), RecordRow(RecordOf(*run)));
    EXPECT_EQ(m.st.mode, specs[i].mode);
    EXPECT_EQ(m.st.Y, run->st.Y);
    EXPECT_EQ(m.s.Mu, run->s.Mu);
    EXPECT_EQ(m.s.DecN, run->s.DecN);
    EXPECT_EQ(m.params.na, specs[i].Checked().na);
    EXPECT_EQ(m.sound, Sound(*run));
    EXPECT_EQ(m.warning_bits, WarningBits(*run));
    ASSERT_EQ(m.warnings.size(), RunWarnings(*run).size());
    for (size_t w = 0; w < m.warnings.size(); ++w)
      EXPECT_EQ(m.warnings[w].text, RunWarnings(*run)[w].text);
  }
  EXPECT_FALSE((*models)[2].sound);
  EXPECT_NE((*models)[2].warning_bits, 0);
}

TEST(SolveModelsTest, AProcessThatDoesNotLeadSolvesNothing) {
  Follower follower;
  tasks::DoneCount solved;
  EXPECT_FALSE(SolveModels({Spec(Mode::kFixed, {})}, 2, {}, follower, &solved).has_value());
  EXPECT_EQ(solved.done(), 0);
}

}  // namespace
}  // namespace firm::studies
