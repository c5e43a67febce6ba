// tests/stats/record_test.cc - the record, computed over the states that
// hold mass, against the literal statistics over every state, bit for bit:
// solved models away from the defaults, and states that break what the
// shortcut rests on (masses that are not +0 where none is expected, factors
// that are infinite or NaN, weights that are NaN or huge, a sum that ends at
// -0).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/float_mode.h"
#include "program/flows.h"
#include "stats/stat_fields.h"
#include "stats/statistics.h"
#include "tests/solver/solver_fixture.h"
#include "tests/stats/literal_statistics.h"

namespace firm {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The doubles of the record besides its named fields: what the report, the
// warnings and the later steps read.
struct Member {
  const char* name;
  double Statistics::*field;
};
constexpr Member kMembers[] = {
    {"NFirm", &Statistics::NFirm},
    {"NExit", &Statistics::NExit},
    {"Emp", &Statistics::Emp},
    {"EmpSq", &Statistics::EmpSq},
    {"EmpExit", &Statistics::EmpExit},
    {"NSurv", &Statistics::NSurv},
    {"EmpSurv", &Statistics::EmpSurv},
    {"MeanG", &Statistics::MeanG},
    {"MeanLogN", &Statistics::MeanLogN},
    {"MeanLogK", &Statistics::MeanLogK},
    {"VarLogN", &Statistics::VarLogN},
    {"VarLogK", &Statistics::VarLogK},
    {"CovLogNK", &Statistics::CovLogNK},
    {"JCSum", &Statistics::JCSum},
    {"JDSum", &Statistics::JDSum},
    {"Etot", &Statistics::Etot},
    {"Ztot", &Statistics::Ztot},
    {"YNet", &Statistics::YNet},
    {"RelOutput", &Statistics::RelOutput},
    {"RelLabor", &Statistics::RelLabor},
    {"RelYL", &Statistics::RelYL},
    {"EntryValue", &Statistics::EntryValue},
    {"Scale", &Statistics::Scale},
};

// Every field of the CSV record, every other double and the entrants'
// array, by bit pattern (so that NaNs and the sign of a zero compare).
void ExpectSameRecord(const Statistics& fast, const Statistics& ref) {
  for (const StatField& f : StatFields()) {
    const std::optional<double> x = f.get(fast), y = f.get(ref);
    ASSERT_EQ(x.has_value(), y.has_value()) << f.name;
    if (x) {
      EXPECT_EQ(Bits(*x), Bits(*y)) << f.name << ": " << *x << " vs " << *y;
    }
  }
  for (const Member& m : kMembers) {
    EXPECT_EQ(Bits(fast.*m.field), Bits(ref.*m.field))
        << m.name << ": " << fast.*m.field << " vs " << ref.*m.field;
  }
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(Bits(fast.E[c]), Bits(ref.E[c])) << "E" << c + 1;
    EXPECT_EQ(Bits(fast.Z[c]), Bits(ref.Z[c])) << "Z" << c + 1;
    EXPECT_EQ(Bits(fast.share[c]), Bits(ref.share[c])) << "share" << c + 1;
  }
  EXPECT_TRUE(testing::BitsEqual("MuEnt1st", fast.MuEnt1st, ref.MuEnt1st));
}

void ExpectSameArrays(const Statistics& fast, const Statistics& ref) {
  EXPECT_TRUE(testing::BitsEqual("NormMuSurv", fast.NormMuSurv, ref.NormMuSurv));
  EXPECT_TRUE(testing::BitsEqual("sizedist", fast.sizedist, ref.sizedist));
  EXPECT_TRUE(testing::BitsEqual("Mu1", fast.Mu1, ref.Mu1));
}

// The record and then the arrays of s against the literal statistics, with
// flush-to-zero on as in a solve; returns the literal record.
std::unique_ptr<Statistics> ExpectMatchesLiteral(const ModelState& s, Mode mode) {
  const FlushToZeroScope flush_to_zero;
  auto fast = std::make_unique<Statistics>();
  auto ref = std::make_unique<Statistics>();
  fast->Reset(s);
  ComputeStatistics(s, mode, *fast);
  literal::ComputeStatistics(s, mode, *ref);
  ExpectSameRecord(*fast, *ref);
  ComputeDistributionArrays(s, *fast);
  ExpectSameArrays(*fast, *ref);
  return ref;
}

struct Model {
  const char* name;
  Mode mode;
  void (*change)(Parameters&);
};

const Model kModels[] = {
    {"defaults", Mode::kFixed, [](Parameters&) {}},
    {"defaults", Mode::kWage, [](Parameters&) {}},
    {"na_31_nl_400", Mode::kFixed, [](Parameters& p) { p.na = 31, p.nl = 400; }},
    {"na_31_nl_400", Mode::kWage, [](Parameters& p) { p.na = 31, p.nl = 400; }},
    // The smallest grids: a column or two to leave out at most.
    {"na_2_nl_3", Mode::kFixed, [](Parameters& p) { p.na = 2, p.nl = 3; }},
    {"na_3_nl_5", Mode::kWage, [](Parameters& p) { p.na = 3, p.nl = 5; }},
    // With costs of adjustment the choice depends on current employment, so
    // many more columns hold mass, and the policy sums are not zero.
    {"fire_cost", Mode::kFixed, [](Parameters& p) { p.fire_cost = 0.1; }},
    {"hire_cost", Mode::kFixed, [](Parameters& p) { p.hire_cost = 0.2; }},
    {"hire_and_fire_cost", Mode::kWage, [](Parameters& p) { p.hire_cost = p.fire_cost = 0.05; }},
    {"output_tax", Mode::kWage, [](Parameters& p) { p.output_tax = 0.2; }},
    {"resource_costs", Mode::kWage,
     [](Parameters& p) { p.fire_cost = 0.1, p.cost_treatment = CostTreatment::kResource; }},
    {"resource_costs", Mode::kFixed,
     [](Parameters& p) { p.hire_cost = 0.2, p.cost_treatment = CostTreatment::kResource; }},
    // No firm exits: the industry grows to the distribution's cap.
    {"cf_0_no_exits", Mode::kFixed, [](Parameters& p) { p.cf = 0.0, p.maxitMu = 300; }},
    {"rho_minus_0_5_cf_0_25", Mode::kFixed,
     [](Parameters& p) { p.rho = Widen(-0.5f), p.cf = 0.25; }},
    {"sigma_0_5", Mode::kWage, [](Parameters& p) { p.sigma = Widen(0.5f); }},
    {"rouwenhorst", Mode::kFixed, [](Parameters& p) { p.grid_method = GridMethod::kRouwenhorst; }},
    {"tauchen_m_2", Mode::kWage, [](Parameters& p) { p.tauchen_m = 2.0; }},
    {"dist_rule_total", Mode::kFixed, [](Parameters& p) { p.dist_rule = DistRule::kTotal; }},
    {"bracket", Mode::kWage, [](Parameters& p) { p.wage_method = WageMethod::kBracket; }},
    // Three steps from an empty industry: mass in a few columns only.
    {"three_distribution_steps", Mode::kFixed, [](Parameters& p) { p.maxitMu = 3; }},
    {"one_entrant_index", Mode::kFixed, [](Parameters& p) { p.ent_first = p.ent_last = 13; }},
    // The ceiling binds: a top share above 0.
    {"ell_max_100", Mode::kFixed, [](Parameters& p) { p.ell_max = 100.0; }},
};

// The record a quiet solve leaves, and the arrays made afterwards, are those
// of the literal statistics of its state.
TEST(RecordTest, SolvedModelsMatchTheLiteralStatistics) {
  for (const Model& m : kModels) {
    SCOPED_TRACE(std::string(m.name) + " " + ModeName(m.mode));
    Parameters p;
    m.change(p);
    auto run = std::make_unique<firm::Run>(Resolved(p));
    Flow flow{*run, nullptr, "record_test"};
    SolveFlow(m.mode, flow);
    auto ref = std::make_unique<Statistics>();
    {
      const FlushToZeroScope flush_to_zero;
      literal::ComputeStatistics(run->s, m.mode, *ref);
    }
    ExpectSameRecord(run->st, *ref);
    EXPECT_FALSE(run->st.has_distribution_arrays());
    MakeDistributionArrays(*run);
    ExpectSameArrays(run->st, *ref);
  }
}

// The default model, solved, for the cases below to break, with a small
// mass on the states without mass of every column that holds some: a factor
// made infinite or NaN then meets a zero mass only outside those columns.
ModelState SolvedDefault() {
  auto run = std::make_unique<firm::Run>(Resolved(Parameters{}));
  Flow flow{*run, nullptr, "record_test"};
  SolveFlow(Mode::kFixed, flow);
  ModelState s = run->s;
  for (int n = 1; n <= s.nl; ++n) {
    bool held = false;
    for (int a = 1; a <= s.na; ++a) held = held || s.Mu[s.Idx(a, n)] != 0.0;
    for (int a = 1; held && a <= s.na; ++a) {
      if (s.Mu[s.Idx(a, n)] == 0.0) s.Mu[s.Idx(a, n)] = 1e-6;
    }
  }
  return s;
}

// The largest employment index whose column holds +0 everywhere.
int EmptyColumn(const ModelState& s) {
  for (int n = s.nl; n >= 2; --n) {
    bool empty = true;
    for (int a = 1; a <= s.na; ++a) empty = empty && Bits(s.Mu[s.Idx(a, n)]) == 0;
    if (empty) return n;
  }
  return 0;
}

struct Broken {
  const char* name;
  void (*edit)(ModelState& s, int empty_column);
  // A statistic that the full pass makes NaN through a state without mass
  // (nullptr: none), so that skipping that state would show.
  double Statistics::*nan_field;
};

// Survivors -1 at (1, 1), then 1 at (14, n) with n the choice of a = 14,
// and last 1e-200 at (15, 1), nothing else: NSurv = 1e-200, so the weight
// of (14, n) is 1e200 and the second growth pass squares differences of
// about 1e200. The other states of column n choose k = 1 and stay out of
// the growth sums.
void HugeWeights(ModelState& s, int) {
  std::fill(s.Mu.begin(), s.Mu.end(), 0.0);
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) s.Mu[s.Idx(a, 1)] = s.entmass;
  s.Mu[s.Idx(1, 1)] = -1.0;
  const int n = s.DecN[s.Idx(14, 1)];
  for (int a = 1; a <= s.na; ++a) {
    if (a != 14) s.DecN[s.Idx(a, n)] = 1;
  }
  s.Mu[s.Idx(14, n)] = 1.0;
  s.Mu[s.Idx(15, 1)] = 1e-200;
}

// Firms in column 1 alone, none of them exiting: nothing there fires or
// separates workers, as firms outside would.
void FirstColumnOnly(ModelState& s) {
  for (int n = 2; n <= s.nl; ++n) std::fill_n(&s.Mu[s.Idx(1, n)], s.na, 0.0);
  std::fill_n(s.DecX.begin(), s.na, 0);
}

const Broken kBroken[] = {
    {"minus_zero_mass_in_an_empty_column", [](ModelState& s, int n) { s.Mu[s.Idx(5, n)] = -0.0; },
     nullptr},
    {"negative_mass_in_an_empty_column", [](ModelState& s, int n) { s.Mu[s.Idx(5, n)] = -1e-3; },
     nullptr},
    {"nan_mass_in_an_empty_column", [](ModelState& s, int n) { s.Mu[s.Idx(5, n)] = kNaN; },
     &Statistics::NFirm},
    {"infinite_mass_in_an_empty_column", [](ModelState& s, int n) { s.Mu[s.Idx(5, n)] = kInf; },
     nullptr},
    {"mass_in_every_column",
     [](ModelState& s, int) {
       for (int n = 1; n <= s.nl; ++n) s.Mu[s.Idx(1, n)] += 1e-9;
     },
     nullptr},
    // m (A(n, k) + exit) with A = wage (inf (ell(k) - ell(n))) for a hire:
    // +inf where m > 0, NaN where m = 0.
    {"infinite_hire_cost", [](ModelState& s, int) { s.p.hire_cost = kInf; },
     &Statistics::AdjustCost},
    {"huge_hire_cost", [](ModelState& s, int) { s.p.hire_cost = 1e308; }, &Statistics::AdjustCost},
    {"nan_wage", [](ModelState& s, int) { s.wage = kNaN; }, &Statistics::AdjustCost},
    {"nan_fire_cost",
     [](ModelState& s, int) {
       FirstColumnOnly(s);
       s.p.fire_cost = kNaN;
     },
     &Statistics::AdjustCost},
    // (ell(n) - ell(k)) m of a firm that would shrink from the empty column,
    // and its log in the growth sums.
    {"infinite_level_of_an_empty_column", [](ModelState& s, int n) { s.ellgrid[n - 1] = kInf; },
     &Statistics::JDSum},
    // m ell(1) of the firms choosing no employment.
    {"infinite_first_level", [](ModelState& s, int) { s.ellgrid[0] = kInf; }, &Statistics::Emp},
    // ((ell(k)^alpha e) - cf) m with e = inf at the largest productivity,
    // where every firm employs someone.
    {"infinite_productivity", [](ModelState& s, int) { s.expagrid[s.na - 1] = kInf; },
     &Statistics::Y},
    {"huge_productivity", [](ModelState& s, int) { s.expagrid[s.na - 1] = 1e307; }, &Statistics::Y},
    // Production is finite, but not e (e ell^alpha) in the output-weighted
    // covariance, nor e^(1 / (1 - alpha)) in the frictionless allocation;
    // then the latter alone.
    {"productivity_squared_overflows", [](ModelState& s, int) { s.expagrid[s.na - 1] = 1e160; },
     &Statistics::OpCovTfpOutput},
    {"frictionless_share_overflows", [](ModelState& s, int) { s.expagrid[s.na - 1] = 1e120; },
     &Statistics::AllocEff},
    {"infinite_cf", [](ModelState& s, int) { s.p.cf = kInf; }, &Statistics::Y},
    // log(0) = -inf for n = the empty column, in (lk - ln) w.
    {"zero_level_of_an_empty_column", [](ModelState& s, int n) { s.ellgrid[n - 1] = 0.0; },
     &Statistics::MeanG},
    // The entrants' MuSurv = -entmass though column 1 holds no mass.
    {"empty_first_column", [](ModelState& s, int) { std::fill_n(s.Mu.begin(), s.na, 0.0); },
     nullptr},
    // Entrants alone: NSurv = 0 and every weight 0 / 0.
    {"no_survivors",
     [](ModelState& s, int) {
       std::fill(s.Mu.begin(), s.Mu.end(), 0.0);
       for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) s.Mu[s.Idx(a, 1)] = s.entmass;
     },
     &Statistics::MeanG},
    {"huge_weights", HugeWeights, &Statistics::VarLogK},
};

TEST(RecordTest, BrokenPremisesFallBackToEveryState) {
  const ModelState solved = SolvedDefault();
  const int empty = EmptyColumn(solved);
  ASSERT_GT(empty, 1);
  for (const Broken& b : kBroken) {
    for (const Mode mode : {Mode::kFixed, Mode::kWage}) {
      SCOPED_TRACE(std::string(b.name) + " " + ModeName(mode));
      ModelState s = solved;
      b.edit(s, empty);
      const std::unique_ptr<Statistics> ref = ExpectMatchesLiteral(s, mode);
      if (b.nan_field) {
        EXPECT_TRUE(std::isnan((*ref).*b.nan_field));
      }
    }
  }
}

// Under flush-to-zero, growth terms t1 > 0 and t2 < 0 whose exact sum is a
// negative subnormal leave MeanG at -0 after the only two states that count;
// a later state without mass, growing from n = 30 to k = 40, adds +0 and
// turns the full sum into +0. Summed over the states with mass alone it
// would stay -0.
TEST(RecordTest, SumEndingAtMinusZeroIsRecomputed) {
  ModelState s = testing::StartedState();
  std::fill(s.DecN.begin(), s.DecN.end(), 1);
  std::fill(s.DecX.begin(), s.DecX.end(), 0);
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) s.Mu[s.Idx(a, 1)] = s.entmass;
  s.Mu[s.Idx(7, 1)] += 1.0;  // survivors 1, so the weights are the masses
  const double log20 = std::log(s.ellgrid[19]);
  const double d1 = std::log(s.ellgrid[39]) - log20, d2 = std::log(s.ellgrid[9]) - log20;
  const double m1 = std::ldexp(1.0, -1000), t1 = d1 * m1;
  double m2 = t1 / -d2;
  while (t1 + d2 * m2 >= 0.0) m2 = std::nextafter(m2, kInf);
  ASSERT_GT(t1 + d2 * m2, -std::numeric_limits<double>::min());  // subnormal
  s.Mu[s.Idx(3, 20)] = m1;
  s.DecN[s.Idx(3, 20)] = 40;
  s.Mu[s.Idx(4, 20)] = m2;
  s.DecN[s.Idx(4, 20)] = 10;
  s.DecN[s.Idx(4, 30)] = 40;
  {
    const FlushToZeroScope flush_to_zero;
    const double visited = (0.0 + t1) + d2 * m2;
    ASSERT_EQ(visited, 0.0);
    ASSERT_TRUE(std::signbit(visited));
  }
  const std::unique_ptr<Statistics> ref = ExpectMatchesLiteral(s, Mode::kFixed);
  EXPECT_EQ(Bits(ref->MeanG), 0u);
}

// The entrant cohort's sums of MuEntNext skip the columns it leaves at +0.
// na = 4, nl = 3 with levels 0, 1, 10 (all of size class 1), one entrant
// index a = 2 choosing k = 2 as every a does, so MuEntNext(j, 2) = tra(2, j)
// = x, y, x, y and every other column is +0. With DecN(j, 2) = 1, 2, 3, 3,
// MuEnt2nd = (x, y, x + y); x + y is a negative subnormal, -0 under
// flush-to-zero, and the full sum adds the +0 of (4, 3), choosing 3, after
// it: +0. Z1 = ((x + y) + MuEnt2nd(3)) is then -0 + +0 = +0, where the sum
// over column 2 alone would give -0 + -0 = -0.
TEST(RecordTest, EntrantSumEndingAtMinusZeroIsRecomputed) {
  Parameters p;
  p.na = 4;
  p.nl = 3;
  p.ell_max = 10.0;
  p.ent_first = p.ent_last = 2;
  ModelState s = testing::StartedState(p);
  std::fill(s.DecN.begin(), s.DecN.end(), 2);
  std::fill(s.DecX.begin(), s.DecX.end(), 0);
  const double x = std::ldexp(1.0, -1020), y = -(x + std::ldexp(1.0, -1023));
  const double row[] = {x, y, x, y};
  for (int j = 1; j <= 4; ++j) s.tra[s.Idx(2, j)] = row[j - 1];
  const int choice[] = {1, 2, 3, 3};
  for (int j = 1; j <= 4; ++j) s.DecN[s.Idx(j, 2)] = choice[j - 1];
  s.DecN[s.Idx(4, 3)] = 3;
  s.Mu[s.Idx(2, 1)] = s.entmass;
  s.Mu[s.Idx(1, 2)] = 1.0;
  {
    const FlushToZeroScope flush_to_zero;
    const double sum = s.tra[s.Idx(2, 1)] + s.tra[s.Idx(2, 2)];  // x + y, at run time
    ASSERT_TRUE(std::signbit(sum) && sum == 0.0);
  }
  const std::unique_ptr<Statistics> ref = ExpectMatchesLiteral(s, Mode::kFixed);
  EXPECT_EQ(Bits(ref->Z[0]), 0u);
  EXPECT_EQ(Bits(ref->Ztot), 0u);
}

// Resource costs change net output by exactly the adjustment costs and
// nothing else: without costs every bit is the transfer case's, with a
// firing cost YNet (wage mode) and Y - ce (fixed mode) lose adjust_cost.
TEST(RecordTest, ResourceCostsDeductExactlyTheAdjustmentCosts) {
  for (const Mode mode : {Mode::kWage, Mode::kFixed}) {
    for (const double fire_cost : {0.0, 0.1}) {
      SCOPED_TRACE(std::string(ModeName(mode)) + " fire_cost " + std::to_string(fire_cost));
      Parameters p;
      p.fire_cost = fire_cost;
      auto transfer = std::make_unique<firm::Run>(p);
      p.cost_treatment = CostTreatment::kResource;
      auto resource = std::make_unique<firm::Run>(p);
      for (firm::Run* run : {transfer.get(), resource.get()}) {
        Flow flow{*run, nullptr, "record_test"};
        SolveFlow(mode, flow);
      }
      const Statistics &t = transfer->st, &r = resource->st;
      if (fire_cost == 0.0) {
        ExpectSameRecord(r, t);
        continue;
      }
      ASSERT_GT(t.AdjustCost, 0.0);
      EXPECT_EQ(Bits(r.AdjustCost), Bits(t.AdjustCost));
      EXPECT_EQ(Bits(r.Y), Bits(t.Y));
      EXPECT_EQ(Bits(r.wage), Bits(t.wage));  // the firms' problem is the same
      if (mode == Mode::kWage) {
        EXPECT_EQ(Bits(r.YNet), Bits(t.YNet - t.AdjustCost));
        EXPECT_EQ(Bits(r.MM), Bits(r.wage / (r.YNet * p.disutility)));
        EXPECT_EQ(Bits(r.output), Bits(r.YNet * r.MM));
      } else {
        EXPECT_EQ(Bits(r.output), Bits(((t.Y - t.ce) - t.AdjustCost) * t.Scale));
      }
      // Wage mode's output is YNet MM = wage / disutility either way: the
      // household works more for it.
      if (mode == Mode::kWage) {
        EXPECT_GT(r.labor, t.labor);
      } else {
        EXPECT_LT(r.output, t.output);
      }
    }
  }
}

// productivity = mean phi + op_cov over the firms with positive employment,
// against the covariance summed from its definition (a second pass), and the
// economy-wide columns of wage mode.
TEST(RecordTest, ProductivityAndOlleyPakesCovariance) {
  for (const double fire_cost : {0.0, 0.1}) {
    Parameters p;
    p.fire_cost = fire_cost;
    auto run = std::make_unique<firm::Run>(p);
    Flow flow{*run, nullptr, "record_test"};
    SolveFlow(Mode::kWage, flow);
    const ModelState& s = run->s;
    double mass = 0, labour = 0, production = 0, phi_sum = 0;
    for (int a = 1; a <= s.na; ++a) {
      for (int n = 1; n <= s.nl; ++n) {
        const int i = s.Idx(a, n), k = s.DecN[i];
        if (k < 2) continue;
        const double m = s.Mu[i], l = s.ellgrid[k - 1], y = s.expagrid[a - 1] * s.ellpow[k - 1];
        mass += m, labour += m * l, production += m * y, phi_sum += m * (y / l);
      }
    }
    const double phi_mean = phi_sum / mass, share_mean = 1.0 / mass;
    double cov = 0;
    for (int a = 1; a <= s.na; ++a) {
      for (int n = 1; n <= s.nl; ++n) {
        const int i = s.Idx(a, n), k = s.DecN[i];
        if (k < 2) continue;
        const double l = s.ellgrid[k - 1], y = s.expagrid[a - 1] * s.ellpow[k - 1];
        cov += s.Mu[i] * ((l / labour - share_mean) * (y / l - phi_mean));
      }
    }
    const Statistics& st = run->st;
    EXPECT_NEAR(st.Productivity, production / labour, 1e-12 * st.Productivity);
    EXPECT_NEAR(st.OpCov, cov, 1e-9 * std::fabs(st.Productivity));
    EXPECT_GT(st.OpCov, 0.0);  // larger firms are the more productive ones
    EXPECT_EQ(*FindStat("entry_mass")->get(st), st.MM);
    EXPECT_EQ(*FindStat("firm_count")->get(st), st.NFirm * st.MM);
  }
}

// The household's consumption per unit mass of entrants, summed by hand at
// a small grid: production less the incumbents' fixed costs, the entrants'
// entry cost cf - ce_entry (in place of their first fixed cost) and, as
// resources, the costs of adjusting employment; and the columns of both
// closures made from it.
TEST(RecordTest, HouseholdConsumptionIsProductionLessTheThreeCosts) {
  for (const CostTreatment treatment : {CostTreatment::kTransfer, CostTreatment::kResource}) {
    SCOPED_TRACE(treatment == CostTreatment::kResource ? "resource" : "transfer");
    Parameters p;
    p.na = 6;
    p.nl = 30;
    p.fire_cost = 0.1;
    p.hire_cost = 0.05;
    p.wage_method = WageMethod::kBracket;
    p.cost_treatment = treatment;
    auto run = std::make_unique<firm::Run>(Resolved(p));
    Flow flow{*run, nullptr, "record_test"};
    SolveFlow(Mode::kWage, flow);
    const ModelState& s = run->s;
    const Parameters& q = s.p;
    const double w = s.wage;
    double production = 0, firms = 0, entrants = 0, costs = 0;
    for (int a = 1; a <= s.na; ++a) {
      if (s.IsEntrant(a)) entrants += s.entmass;
      for (int n = 1; n <= s.nl; ++n) {
        const int i = s.Idx(a, n), k = s.DecN[i];
        const double m = s.Mu[i], lk = s.ellgrid[k - 1], ln = s.ellgrid[n - 1];
        production += m * (std::exp(s.agrid[a - 1]) * std::pow(lk, q.alpha));
        firms += m;
        double cost = k > n ? w * q.hire_cost * (lk - ln) : w * q.fire_cost * (ln - lk);
        if (s.DecX[i]) cost += w * q.fire_cost * lk;  // separations at exit
        costs += m * cost;
      }
    }
    ASSERT_GT(costs, 0);
    const double resource = treatment == CostTreatment::kResource ? costs : 0.0;
    const double c =
        production - q.cf * (firms - entrants) - (q.cf - q.ce_entry) * entrants - resource;
    const Statistics& st = run->st;
    EXPECT_NEAR(st.Consumption, c, 1e-10 * c);
    EXPECT_GT(st.Consumption, st.YNet);  // YNet charges each entrant cf once more
    EXPECT_EQ(*FindStat("consumption_fixed_labor")->get(st), st.Consumption * st.MM);
    // The household's closure: it consumes what the wage buys and supplies
    // the labour the firms demand at its scale.
    const double ch = *FindStat("consumption_household")->get(st);
    const double lh = *FindStat("labor_household")->get(st);
    EXPECT_NEAR(ch, w / q.disutility, 1e-15 * ch);
    EXPECT_NEAR(lh, st.L * w / (q.disutility * c), 1e-10 * lh);
  }
}

// The Olley-Pakes covariances of the firms' productivity exp(a), summed from
// their definition (a second pass), and the allocative efficiency against
// the frictionless allocation of the same labour built by hand: at most 1,
// near 1 without frictions (the grid rounds the choices) and lower with a
// firing cost.
TEST(RecordTest, ProductivityOfTheFirmsAndAllocativeEfficiency) {
  double efficiency[2] = {};
  for (const double fire_cost : {0.0, 0.1}) {
    SCOPED_TRACE(fire_cost);
    Parameters p;
    p.fire_cost = fire_cost;
    auto run = std::make_unique<firm::Run>(p);
    Flow flow{*run, nullptr, "record_test"};
    SolveFlow(Mode::kWage, flow);
    const ModelState& s = run->s;
    const double alpha = s.p.alpha;
    double mass = 0, labour = 0, production = 0, e_sum = 0, z_sum = 0, firms = 0;
    for (int a = 1; a <= s.na; ++a) {
      const double e = std::exp(s.agrid[a - 1]);
      for (int n = 1; n <= s.nl; ++n) {
        const int i = s.Idx(a, n), k = s.DecN[i];
        const double m = s.Mu[i], l = s.ellgrid[k - 1];
        firms += m;
        z_sum += m * std::pow(e, 1 / (1 - alpha));
        if (k < 2) continue;
        mass += m, labour += m * l, production += m * e * std::pow(l, alpha), e_sum += m * e;
      }
    }
    const double e_mean = e_sum / mass, share_mean = 1.0 / mass;
    double cov_emp = 0, cov_output = 0, frictionless = 0, frictionless_labour = 0;
    for (int a = 1; a <= s.na; ++a) {
      const double e = std::exp(s.agrid[a - 1]);
      const double l_star = labour * std::pow(e, 1 / (1 - alpha)) / z_sum;
      for (int n = 1; n <= s.nl; ++n) {
        const int i = s.Idx(a, n), k = s.DecN[i];
        const double m = s.Mu[i], l = s.ellgrid[k - 1];
        frictionless += m * e * std::pow(l_star, alpha);
        frictionless_labour += m * l_star;
        if (k < 2) continue;
        const double y = e * std::pow(l, alpha);
        cov_emp += m * ((l / labour - share_mean) * (e - e_mean));
        cov_output += m * ((y / production - share_mean) * (e - e_mean));
      }
    }
    const Statistics& st = run->st;
    EXPECT_NEAR(st.OpCovTfpEmp, cov_emp, 1e-9 * e_mean);
    EXPECT_NEAR(st.OpCovTfpOutput, cov_output, 1e-9 * e_mean);
    EXPECT_GT(st.OpCovTfpEmp, 0.0);  // the larger firms are the more productive
    ASSERT_NEAR(frictionless_labour, labour, 1e-12 * labour);
    EXPECT_NEAR(st.AllocEff, production / frictionless, 1e-12);
    EXPECT_LE(st.AllocEff, 1.0);
    EXPECT_GT(st.AllocEff, 0.99);
    efficiency[fire_cost > 0] = st.AllocEff;
    const double economy = production * st.MM;
    EXPECT_NEAR(st.Tfp * std::pow(st.labor, alpha), economy, 1e-12 * economy);
    EXPECT_NEAR(st.TfpFirms * std::pow(firms, 1 - alpha) * std::pow(labour, alpha), production,
                1e-12 * production);
    EXPECT_EQ(*FindStat("rel_size_entrants")->get(st), st.NewFirmSize / st.AvgEmp);
    EXPECT_EQ(*FindStat("rel_size_exiters")->get(st), st.AvgEmpExit / st.AvgEmp);
  }
  EXPECT_LT(efficiency[1], efficiency[0] - 1e-3);
}

}  // namespace
}  // namespace firm
