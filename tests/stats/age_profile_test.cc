// tests/stats/age_profile_test.cc - firms by age against the stationary
// distribution: the cohorts add up to Mu, the rows to the record's totals.
#include "stats/age_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "program/flows.h"
#include "stats/statistics.h"

namespace firm {
namespace {

struct Model {
  const char* name;
  Mode mode;
  void (*change)(Parameters&);
};

// Without costs a row's survivors choose one level; with them many columns
// hold mass and the choice depends on employment carried in.
const Model kModels[] = {
    {"defaults", Mode::kFixed, [](Parameters&) {}},
    {"defaults", Mode::kWage, [](Parameters&) {}},
    {"hire_and_fire_cost", Mode::kWage, [](Parameters& p) { p.hire_cost = p.fire_cost = 0.05; }},
    {"rouwenhorst_na_31", Mode::kFixed,
     [](Parameters& p) { p.grid_method = GridMethod::kRouwenhorst, p.na = 31; }},
    {"one_entrant_index", Mode::kFixed, [](Parameters& p) { p.ent_first = p.ent_last = 13; }},
    // Firms exit with a chance: every state keeps a share of its mass.
    {"exit_shock", Mode::kFixed, [](Parameters& p) { p.exit_shock = 0.5; }},
};

std::unique_ptr<Run> Solved(const Model& m) {
  Parameters p;
  m.change(p);
  std::unique_ptr<Run> run;
  SolveQuietly(m.mode, Resolved(p), run);
  EXPECT_TRUE(run->counts.converged);
  return run;
}

double Relative(double x, double y) { return std::fabs(x - y) / std::max(std::fabs(y), 1e-300); }

// Mu, reached from an empty industry in dist_steps steps, is the sum of the
// cohorts of ages 0 .. dist_steps - 1: the ages to 20 plus the rest.
TEST(AgeProfileTest, CohortsSumToTheStationaryDistribution) {
  for (const Model& m : kModels) {
    SCOPED_TRACE(std::string(m.name) + " " + ModeName(m.mode));
    const auto run = Solved(m);
    const ModelState& s = run->s;
    const int J = 20;
    std::vector<double> to_j(s.states(), 0.0), rest(s.states(), 0.0);
    AgeCohort c;
    c.Start(s);
    for (int j = 0; j < run->counts.dist_steps; ++j) {
      if (j > 0) c.Next(s);
      std::vector<double>& into = j <= J ? to_j : rest;
      for (int i = 0; i < s.states(); ++i) into[i] += c.mass()[i];
    }
    double largest = 0, error = 0;
    for (int i = 0; i < s.states(); ++i) {
      largest = std::max(largest, s.Mu[i]);
      error = std::max(error, std::fabs((to_j[i] + rest[i]) - s.Mu[i]));
    }
    EXPECT_LE(error, 1e-12 * largest);

    // The open row of the table is the rest.
    double rest_firms = 0;
    for (double x : rest) rest_firms += x;
    const std::vector<AgeRow> rows = AgeProfile(s, J);
    ASSERT_EQ(rows.size(), size_t(J + 2));
    EXPECT_TRUE(rows.back().open_ended);
    EXPECT_EQ(rows.back().age, J + 1);
    EXPECT_LE(Relative(rows.back().firm_share, rest_firms / run->st.NFirm), 1e-12);
  }
}

// The shares sum to 1 and the job flows to the record's JC and JD; the
// young moments of the record are those of the rows of ages 0 to 4.
TEST(AgeProfileTest, RowsAddUpToTheRecord) {
  for (const Model& m : kModels) {
    SCOPED_TRACE(std::string(m.name) + " " + ModeName(m.mode));
    const auto run = Solved(m);
    const Statistics& st = run->st;
    for (int J : {1, 4, 20}) {
      SCOPED_TRACE(J);
      const std::vector<AgeRow> rows = AgeProfile(run->s, J);
      double firms = 0, emp = 0, jc = 0, jd = 0;
      for (const AgeRow& r : rows) {
        firms += r.firm_share;
        emp += r.emp_share;
        jc += r.jc;
        jd += r.jd;
      }
      EXPECT_LE(Relative(firms, 1.0), 1e-12);
      EXPECT_LE(Relative(emp, 1.0), 1e-12);
      EXPECT_LE(Relative(jc, st.JC), 1e-12);
      EXPECT_LE(Relative(jd, st.JD), 1e-12);
      // Survival falls from 1 at entry by the hazards of the ages before.
      EXPECT_EQ(rows[0].survival, 1.0);
      for (int j = 1; j <= J + 1; ++j) {
        EXPECT_LE(
            Relative(rows[j].survival, rows[j - 1].survival * (1.0 - rows[j - 1].exit_hazard)),
            1e-12);
      }
    }
    const std::vector<AgeRow> rows = AgeProfile(run->s, 20);
    double firms = 0, exits = 0, emp = 0, jc = 0;
    for (int j = 0; j <= kYoungLastAge; ++j) {
      firms += rows[j].firm_share;
      exits += rows[j].firm_share * rows[j].exit_hazard;
      emp += rows[j].emp_share;
      jc += rows[j].jc;
    }
    EXPECT_LE(Relative(st.ExitYoung, exits / firms), 1e-12);
    EXPECT_LE(Relative(st.EmpShareYoung, emp), 1e-12);
    EXPECT_LE(Relative(st.AvgEmpYoung, emp * st.Emp / (firms * st.NFirm)), 1e-12);
    EXPECT_LE(Relative(st.JCYoungShare, jc / st.JC), 1e-12);
    // Young firms exit more than the average firm.
    EXPECT_GT(st.ExitYoung, st.ExitRate);
  }
}

// A distribution of fewer steps than ages 0 to 4 holds only the ages its
// steps reach: the young firms are then every firm, and an age table must
// end before its last age (the open row holds the firms of that age).
TEST(AgeProfileTest, ThreeStepsHoldThreeAges) {
  for (const Mode mode : {Mode::kFixed, Mode::kWage}) {
    SCOPED_TRACE(ModeName(mode));
    Parameters p;
    p.maxitMu = 3;
    std::unique_ptr<firm::Run> run;
    SolveQuietly(mode, Resolved(p), run);
    ASSERT_EQ(run->counts.dist_steps, 3);
    const Statistics& st = run->st;
    EXPECT_LE(Relative(st.ExitYoung, st.ExitRate), 1e-12);
    EXPECT_LE(Relative(st.EmpShareYoung, 1.0), 1e-12);
    EXPECT_LE(Relative(st.AvgEmpYoung, st.AvgEmp), 1e-12);
    EXPECT_LE(Relative(st.JCYoungShare, 1.0), 1e-12);
    const std::vector<AgeRow> rows = AgeProfile(run->s, 1);
    EXPECT_GT(rows.back().firm_share, 0);
    EXPECT_GT(rows.back().emp_share, 0);
    try {
      AgeProfile(run->s, 2);
      ADD_FAILURE() << "J = 2 leaves the last row no firms";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find("the largest --max-age for this model is 1"),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace firm
