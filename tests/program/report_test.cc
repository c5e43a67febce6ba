// tests/program/report_test.cc - unit tests for stats/statistics.cc and
// program/report.cc on small hand-made distributions and on the solved model.
#include "program/report.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "stats/statistics.h"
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
    std::fill(s.DecN.begin(), s.DecN.end(), 1);
    std::fill(s.DecX.begin(), s.DecX.end(), 0);
  }
  int Idx(int a, int n) const { return s.Idx(a, n); }
  void Place(int a, int n, double m, int k, int exits) {
    s.Mu[Idx(a, n)] = m;
    s.DecN[Idx(a, n)] = k;
    s.DecX[Idx(a, n)] = exits;
  }
  void PlaceEntrants() {
    for (int a = kFirstEntrant; a <= kLastEntrant; ++a) s.Mu[Idx(a, 1)] = 0.125;
  }
  // The statistics of s, with the distribution arrays, and the report of
  // them; returns the console lines.
  std::vector<std::string> Report(Mode mode = Mode::kFixed) {
    st->Reset(s);
    ComputeStatistics(s, mode, *st);
    ComputeDistributionArrays(s, *st);
    WriteReport(*st, console.sink(), log.sink());
    return console.Lines();
  }
  double ell(int k) const { return s.ellgrid[k - 1]; }

  // The default model's entrant band.
  static constexpr int kFirstEntrant = 6, kLastEntrant = 13;
  ModelState s;
  std::unique_ptr<Statistics> st = std::make_unique<Statistics>();
  Captured console, log;
};

// Survivors are the incumbents: 0.5 at (7, 1) and 0.25 at (3, 40), of 0.75.
TEST_F(ReportTest, EntrantMassIsSubtractedForSurvivors) {
  PlaceEntrants();
  s.Mu[Idx(7, 1)] += 0.5;  // incumbents sharing the entrants' state
  Place(3, 40, 0.25, 40, 0);
  Report();
  EXPECT_EQ(st->NormMuSurv[Idx(7, 1)], 0.5 / 0.75);
  EXPECT_EQ(st->NormMuSurv[Idx(6, 1)], 0.0);
  EXPECT_EQ(st->NormMuSurv[Idx(3, 40)], 0.25 / 0.75);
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
  PlaceEntrants();           // n = 1: never included
  Place(4, 1, 1.0, 1, 0);    // no employment before or after
  Place(5, 1, 1.0, 20, 0);   // grows from 0
  Place(6, 20, 1.0, 1, 0);   // shrinks to 0
  Place(7, 20, 1.0, 40, 0);  // the only included state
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
  } grid_cases[] = {{1, 1}, {89, 1}, {90, 2}, {136, 2}, {137, 3}, {182, 3}, {183, 4}, {250, 4}};
  for (const auto& c : grid_cases) {
    EXPECT_EQ(SizeClass(s.ellgrid[c.k - 1]), c.size_class) << "k = " << c.k;
  }
  const struct {
    double level;
    int size_class;
  } level_cases[] = {{19.999, 1}, {20.0, 2},  {99.999, 2}, {100.0, 3},
                     {498.99, 3}, {499.0, 3}, {499.5, 3},  {std::nextafter(500.0, 0.0), 3},
                     {500.0, 4}};
  for (const auto& c : level_cases) EXPECT_EQ(SizeClass(c.level), c.size_class) << c.level;
  // No level of the default grid lies in [499, 500), so its shares are those
  // the programs have always printed (the end-to-end test holds the bytes).
  for (double level : s.ellgrid) EXPECT_FALSE(level >= 499.0 && level < 500.0) << level;
}

// Entrants choosing a level in [499, 500), now and next period, are all of
// class 3: the shares hold every entrant and add up to 1.
TEST_F(ReportTest, EntrantsJustBelow500AreOfClassThree) {
  constexpr int k = 183;
  s.ellgrid[k - 1] = 499.5;
  PlaceEntrants();
  for (int a = kFirstEntrant; a <= kLastEntrant; ++a) Place(a, 1, 0.125, k, 0);
  for (int a = 1; a <= s.na; ++a) s.DecN[Idx(a, k)] = k;
  Report();
  EXPECT_EQ(st->share[2], 1.0);
  EXPECT_EQ(st->share[0] + st->share[1] + st->share[3], 0.0);
  EXPECT_EQ(st->Etot, 1.0);
  EXPECT_GT(st->Ztot, 0.0);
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
    for (int j = 1; j <= s.na; ++j) surviving += 0.125 * s.tra[Idx(a, j)];
  }
  EXPECT_NEAR(st->Ztot, surviving, 1e-15);
}

// On the solved model: the guarantees of the normalised distributions, and
// each program's closing section.
class SolvedReportTest : public ReportTest {
 protected:
  void SetUp() override {
    s = testing::StartedState();
    testing::ValueSolve(s);
    testing::DistributionSolve(s);
  }
};

TEST_F(SolvedReportTest, DistributionsSumToOne) {
  Report();
  // sizedist holds all of Mu / NFirm, summed by chosen index.
  double norm_surv = 0, sizes = 0, shares = 0;
  for (int i = 0; i < s.states(); ++i) norm_surv += st->NormMuSurv[i];
  for (double x : st->sizedist) sizes += x;
  for (double x : st->share) shares += x;
  EXPECT_NEAR(norm_surv, 1.0, 1e-12);
  EXPECT_NEAR(sizes, 1.0, 1e-12);
  EXPECT_NEAR(shares, 1.0, 1e-12);
  EXPECT_TRUE(testing::BitsEqual("sizedist", st->sizedist, st->Mu1));
  EXPECT_NEAR(st->NSurv, st->NFirm - 1.0, 1e-12);
  EXPECT_EQ(st->L, st->Emp);  // same terms in the same order
  EXPECT_EQ(st->Etot, 1.0);
}

TEST_F(SolvedReportTest, ClosingSections) {
  const std::vector<std::string> fixed = Report(Mode::kFixed);
  ASSERT_EQ(fixed.size(), 19u);
  EXPECT_EQ(fixed[15].substr(0, 4), " ce=");
  EXPECT_EQ(fixed[18].substr(0, 4), " AA=");
  const std::vector<std::string> fixed_log = log.Lines();
  ASSERT_EQ(fixed_log.size(), 4u);
  EXPECT_EQ(fixed_log[1].substr(0, 7), "output=");

  Captured console2, log2;
  s.wage = 0.98;
  ComputeStatistics(s, Mode::kWage, *st);
  WriteReport(*st, console2.sink(), log2.sink());
  const std::vector<std::string> wage = console2.Lines();
  ASSERT_EQ(wage.size(), 22u);
  const char* labels[] = {" MM=", " wage=", " output=", " labor=", " Y/L=", " JC=", " JD="};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(wage[15 + i].rfind(labels[i], 0), 0u) << labels[i];
  EXPECT_EQ(wage[20], wage[8]);  // JC and JD again, the same digits
  EXPECT_EQ(wage[21], wage[9]);
  const std::vector<std::string> wage_log = log2.Lines();
  ASSERT_EQ(wage_log.size(), 12u);
  const char* log_labels[] = {
      "wage=", "relative output=", "relative labor=", "relative Y/L=", "JC=", "JD="};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(wage_log[2 * i], "");
    EXPECT_EQ(wage_log[2 * i + 1].size(), std::string(log_labels[i]).size() + 10);
    EXPECT_EQ(wage_log[2 * i + 1].rfind(log_labels[i], 0), 0u);
  }
}

// Three productivity points and three employment levels in round numbers:
// exp(agrid) = 1, 2, 4; ellgrid = 0, 1, 4 with ellgrid^alpha = 0, 1, 2; cf = 1.
// The entrant band is a = 2 alone (entmass 1). Entrants, mass 1 at (2, 1),
// hire 4 (k = 3); incumbents, mass 2 at (3, 3), keep 4; the rest is empty.
// Per unit of mass a firm yields ellgrid^alpha e - cf, so
//   Y = (2 * 2 - 1) * 1 + (2 * 4 - 1) * 2 = 3 + 14 = 17,  L = 4 * 1 + 4 * 2 = 12.
ModelState TinyIndustry() {
  Parameters p;
  p.na = 3;
  p.nl = 3;
  p.cf = 1.0;
  ModelState s(p);
  s.expagrid = {1.0, 2.0, 4.0};
  s.ellgrid = {0.0, 1.0, 4.0};
  s.ellpow = {0.0, 1.0, 2.0};
  std::fill(s.DecN.begin(), s.DecN.end(), 1);
  s.Mu[s.Idx(2, 1)] = 1.0;
  s.DecN[s.Idx(2, 1)] = 3;
  s.Mu[s.Idx(3, 3)] = 2.0;
  s.DecN[s.Idx(3, 3)] = 3;
  return s;
}

// The hand values below are given to 16 digits.
void ExpectHandValue(const char* name, double x, double hand) {
  EXPECT_NEAR(x, hand, 1e-14 * std::fabs(hand)) << name;
}

// The closing aggregates of the tiny industry (cf = 1). The report's
// constants are single-precision decimals widened: 0.6 (the scaled
// employment) is 0.6000000238418579, 0.734075 is 0.7340750098228455,
// 1.223459 is 1.223459005355835; the divisor of fixed mode's Y/L is the
// double 0.6.
TEST(ClosingAggregatesTest, TinyIndustryWorkedByHand) {
  ModelState s = TinyIndustry();
  Statistics st;
  st.Reset(s);

  // Wage mode at wage 1.5, an entry cost ce_entry = 2.5 and a weight on
  // labour of 1.25 (both exact): the entry cost beyond the first period's
  // fixed cost is cf - ce_entry = -1.5, so
  //   YNet   = (17 - (-1.5 - 0.5)) - 0.5                  = 18.5
  //   MM     = 1.5 / (18.5 * 1.25) = 1.5 / 23.125          = 0.06486486486486487
  //   output = YNet MM = 18.5 * 0.06486486486486487        = 1.2 (1.2000000000000002)
  //   labor  = L MM = 12 * 0.06486486486486487             = 0.7783783783783784
  //   Y/L    = YNet / L = 18.5 / 12                        = 1.5416666666666667
  //   relative output = 1.2000000000000002 / 0.7340750098228455 = 1.634710327885425
  //   relative labor  = 0.7783783783783784 / 0.6000000238418579 = 1.2972972457473364
  //   relative Y/L    = 18.5 / (12 * 1.223459005355835)         = 1.260088535797146
  s.wage = 1.5;
  s.p.ce_entry = 2.5;
  s.p.disutility = 1.25;
  ComputeStatistics(s, Mode::kWage, st);
  EXPECT_EQ(st.Y, 17.0);
  EXPECT_EQ(st.L, 12.0);
  ExpectHandValue("YNet", st.YNet, 18.5);
  ExpectHandValue("MM", st.MM, 0.06486486486486487);
  ExpectHandValue("output", st.output, 1.2);
  ExpectHandValue("labor", st.labor, 0.7783783783783784);
  ExpectHandValue("Y_L", st.Y_L, 1.5416666666666667);
  ExpectHandValue("RelOutput", st.RelOutput, 1.634710327885425);
  ExpectHandValue("RelLabor", st.RelLabor, 1.2972972457473364);
  ExpectHandValue("RelYL", st.RelYL, 1.260088535797146);

  // Fixed mode, with the entrants' value W(2, 1) = -0.5:
  //   ce     = entmass W(2, 1) + cf = -0.5 + 1                = 0.5
  //   Scale  = 0.6000000238418579 / L = 0.6000000238418579 / 12 = 0.05000000198682149
  //   output = (Y - ce) Scale = 16.5 * 0.05000000198682149     = 0.8250000327825546
  //   Y/L    = output / 0.6                                    = 1.375000054637591
  //   AA     = 1 / output                                      = 1.212121163955845
  s.W[s.Idx(2, 1)] = -0.5;
  ComputeStatistics(s, Mode::kFixed, st);
  EXPECT_EQ(st.ce, 0.5);
  ExpectHandValue("Scale", st.Scale, 0.05000000198682149);
  ExpectHandValue("output", st.output, 0.8250000327825546);
  ExpectHandValue("Y_L", st.Y_L, 1.375000054637591);
  ExpectHandValue("AA", st.AA, 1.212121163955845);
}

TEST_F(ReportTest, EntryCostFromEntrantValues) {
  PlaceEntrants();
  for (int a = kFirstEntrant; a <= kLastEntrant; ++a) s.W[Idx(a, 1)] = -8.455499649047852;
  Report();
  EXPECT_EQ(st->ce, 9.544500350952148);
}

}  // namespace
}  // namespace firm
