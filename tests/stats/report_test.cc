// tests/stats/report_test.cc - unit tests for stats/report.cc on small
// hand-made distributions and on the solved model.
#include "stats/report.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "solver/distribution.h"
#include "solver/value_iteration.h"
#include "tests/solver/solver_fixture.h"

namespace firm {
namespace {

// A sink whose lines can be read back.
class Captured {
 public:
  Captured() : fd_(::memfd_create("captured", 0)), sink_("captured") { sink_.Attach(fd_); }
  ~Captured() { ::close(fd_); }
  TextSink& sink() { return sink_; }
  std::vector<std::string> Lines() {
    sink_.Flush();
    std::string text(static_cast<size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
    ::pread(fd_, text.data(), text.size(), 0);
    std::vector<std::string> lines;
    for (size_t s = 0, e; (e = text.find("\r\n", s)) != std::string::npos; s = e + 2) {
      lines.push_back(text.substr(s, e - s));
    }
    return lines;
  }

 private:
  int fd_;
  TextSink sink_;
};

class ReportTest : public ::testing::Test {
 protected:
  // A model with grids and tra, every firm choosing index 1 and staying,
  // and no mass: each test places its own firms.
  void SetUp() override {
    s = testing::StartedState();
    s.DecN.fill(1);
    s.DecX.fill(0);
  }
  void Place(int a, int n, double m, int k, int exits) {
    s.Mu[Idx(a, n)] = m;
    s.DecN[Idx(a, n)] = k;
    s.DecX[Idx(a, n)] = exits;
  }
  void PlaceEntrants() {
    for (int a = kFirstEntrant; a <= kLastEntrant; ++a) s.Mu[Idx(a, 1)] = 0.125;
  }
  std::vector<std::string> Report(Program program = Program::kFixedWage) {
    ReportStatistics(s, *st, program, console.sink(), log.sink());
    return console.Lines();
  }
  double ell(int k) const { return s.ellgrid[k - 1]; }

  ModelState s;
  std::unique_ptr<Statistics> st = std::make_unique<Statistics>();
  Captured console, log;
};

TEST_F(ReportTest, EntrantMassIsSubtractedForSurvivors) {
  PlaceEntrants();
  s.Mu[Idx(7, 1)] += 0.5;  // incumbents sharing the entrants' state
  Place(3, 40, 0.25, 40, 0);
  Report();
  EXPECT_EQ(st->MuSurv[Idx(7, 1)], 0.5);
  EXPECT_EQ(st->MuSurv[Idx(6, 1)], 0.0);
  EXPECT_EQ(st->MuSurv[Idx(3, 40)], 0.25);
  EXPECT_EQ(st->NFirm, 1.75);
  EXPECT_EQ(st->NSurv, 0.75);
  EXPECT_EQ(st->AvgEmpSurv, (0.25 * ell(40)) / 0.75);
}

// Job flows of single firms, worked by hand. An exiting firm destroys the
// jobs it chose on top of any change of index.
TEST_F(ReportTest, JobCreationAndDestructionOfSingleFirms) {
  constexpr double m = 2.0;
  struct Case {
    const char* name;
    int n, k, exits;
    double jc, jd;  // expected JCSum and JDSum, terms added in the routine's order
  };
  const Case cases[] = {
      {"grows and stays", 10, 30, 0, (ell(30) - ell(10)) * m, 0.0},
      {"shrinks and stays", 30, 10, 0, 0.0, (ell(30) - ell(10)) * m},
      {"grows and exits", 10, 30, 1, (ell(30) - ell(10)) * m, m * ell(30)},
      {"shrinks and exits", 30, 10, 1, 0.0, m * ell(10) + (ell(30) - ell(10)) * m},
      {"entrant grows", 1, 12, 0, (ell(12) - ell(1)) * m, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Place(9, c.n, m, c.k, c.exits);
    Report();
    EXPECT_EQ(st->JCSum, c.jc);
    EXPECT_EQ(st->JDSum, c.jd);
    EXPECT_EQ(st->Emp, m * ell(c.k));
  }
}

// States with n = 1 or k = 1 have an employment of 0 and stay out of the
// growth statistics; the weights are not renormalised to the rest.
TEST_F(ReportTest, GrowthStatisticsTakeNoLogarithmOfZero) {
  PlaceEntrants();            // n = 1: never included
  Place(4, 1, 1.0, 1, 0);     // no employment before or after
  Place(5, 1, 1.0, 20, 0);    // grows from 0
  Place(6, 20, 1.0, 1, 0);    // shrinks to 0
  Place(7, 20, 1.0, 40, 0);   // the only included state
  const std::vector<std::string> lines = Report();
  const double w = 0.25, ln = std::log(ell(20)), lk = std::log(ell(40));
  EXPECT_EQ(st->MeanG, (lk - ln) * w);
  EXPECT_EQ(st->MeanLogN, ln * w);
  EXPECT_EQ(st->MeanLogK, w * lk);
  const double g = (lk - st->MeanG) - ln;
  EXPECT_EQ(st->VarG, (g * g) * w);
  EXPECT_TRUE(std::isfinite(st->Correlation));
  EXPECT_EQ(lines.at(6).substr(0, 20), " VarG= (target 0.53)");
}

TEST(SizeClassTest, Boundaries) {
  ModelState s = testing::StartedState();
  const struct {
    int k;
    int size_class;
  } grid_cases[] = {{1, 1}, {89, 1}, {90, 2}, {136, 2}, {137, 3}, {182, 3}, {183, 4}, {nl, 4}};
  for (const auto& c : grid_cases) {
    EXPECT_EQ(SizeClass(s.ellgrid[c.k - 1]), c.size_class) << "k = " << c.k;
  }
  const struct {
    double level;
    int size_class;
  } level_cases[] = {{19.999, 1}, {20.0, 2}, {100.0, 3}, {498.99, 3}, {499.0, 0},
                     {499.5, 0},  {500.0, 4}};
  for (const auto& c : level_cases) EXPECT_EQ(SizeClass(c.level), c.size_class) << c.level;
}

// With no exiting firm the mean size of exiting firms is 0/0.
TEST_F(ReportTest, NoExitingFirmGivesNaN) {
  PlaceEntrants();
  Place(10, 50, 1.0, 50, 0);
  const std::vector<std::string> lines = Report();
  EXPECT_EQ(st->ExitRate, 0.0);
  EXPECT_TRUE(std::isnan(st->AvgEmpExit));
  EXPECT_EQ(lines.at(4), " avgemp of exit firms=                      NaN");
}

TEST_F(ReportTest, EntrantsAllChoosingOneIndex) {
  PlaceEntrants();
  for (int a = kFirstEntrant; a <= kLastEntrant; ++a) Place(a, 1, 0.125, 60, a == 13);
  Report();
  EXPECT_EQ(st->MuEnt1st[59], 1.0);
  EXPECT_EQ(st->Etot, 1.0);
  EXPECT_NEAR(st->NewFirmSize, ell(60), 1e-12);
  // Entrants at a = 13 exit after their first period: 7 of 8 points survive.
  double surviving = 0.0;
  for (int a = kFirstEntrant; a < kLastEntrant; ++a) {
    for (int j = 1; j <= na; ++j) surviving += 0.125 * s.tra[Idx(a, j)];
  }
  EXPECT_NEAR(st->Ztot, surviving, 1e-15);
}

// On the solved model: the guarantees of the normalised distributions, and
// each program's closing section.
class SolvedReportTest : public ReportTest {
 protected:
  void SetUp() override {
    s = testing::StartedState();
    SolveValueFunction(s);
    SolveDistribution(s);
  }
};

TEST_F(SolvedReportTest, DistributionsSumToOne) {
  Report();
  double norm_mu = 0, norm_surv = 0, sizes = 0, shares = 0;
  for (int i = 0; i < kStates; ++i) norm_mu += st->NormMu[i], norm_surv += st->NormMuSurv[i];
  for (double x : st->sizedist) sizes += x;
  for (double x : st->share) shares += x;
  EXPECT_NEAR(norm_mu, 1.0, 1e-12);
  EXPECT_NEAR(norm_surv, 1.0, 1e-12);
  EXPECT_NEAR(sizes, 1.0, 1e-12);
  EXPECT_NEAR(shares, 1.0, 1e-12);
  EXPECT_TRUE(testing::BitsEqual("sizedist", st->sizedist, st->Mu1));
  EXPECT_NEAR(st->NSurv, st->NFirm - 1.0, 1e-12);
  EXPECT_EQ(st->L, st->Emp);  // same terms in the same order
  EXPECT_EQ(st->Etot, 1.0);
}

TEST_F(SolvedReportTest, ClosingSections) {
  const std::vector<std::string> fixed = Report(Program::kFixedWage);
  ASSERT_EQ(fixed.size(), 19u);
  EXPECT_EQ(fixed[15].substr(0, 4), " ce=");
  EXPECT_EQ(fixed[18].substr(0, 4), " AA=");
  EXPECT_NEAR(st->AA * ((st->Y - st->ce) * st->Scale), 1.0, 1e-15);
  const std::vector<std::string> fixed_log = log.Lines();
  ASSERT_EQ(fixed_log.size(), 4u);
  EXPECT_EQ(fixed_log[1].substr(0, 7), "output=");

  Captured console2, log2;
  s.wage = 0.98;
  ReportStatistics(s, *st, Program::kWageEquilibrium, console2.sink(), log2.sink());
  const std::vector<std::string> wage = console2.Lines();
  ASSERT_EQ(wage.size(), 22u);
  const char* labels[] = {" MM=", " wage=", " output=", " labor=", " Y/L=", " JC=", " JD="};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(wage[15 + i].rfind(labels[i], 0), 0u) << labels[i];
  EXPECT_EQ(wage[20], wage[8]);  // JC and JD again, the same digits
  EXPECT_EQ(wage[21], wage[9]);
  const std::vector<std::string> wage_log = log2.Lines();
  ASSERT_EQ(wage_log.size(), 12u);
  const char* log_labels[] = {"wage=", "relative output=", "relative labor=", "relative Y/L=",
                              "JC=", "JD="};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(wage_log[2 * i], "");
    EXPECT_EQ(wage_log[2 * i + 1].size(), std::string(log_labels[i]).size() + 10);
    EXPECT_EQ(wage_log[2 * i + 1].rfind(log_labels[i], 0), 0u);
  }
  EXPECT_NEAR((((st->Y - Widen(9.0445f)) - 0.5) * st->MM), 0.98 / Widen(1.362258f), 1e-12);
}

TEST_F(ReportTest, EntryCostFromEntrantValues) {
  PlaceEntrants();
  for (int a = kFirstEntrant; a <= kLastEntrant; ++a) s.W[Idx(a, 1)] = -8.455499649047852;
  Report();
  EXPECT_EQ(st->ce, 9.544500350952148);
}

}  // namespace
}  // namespace firm
