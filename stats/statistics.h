// stats/statistics.h - statistics of the stationary distribution.
//
// ComputeStatistics fills the record from a solved state, without I/O: the
// firm sums and ratios, the growth statistics, job creation and destruction,
// the entrant cohort, the mode's aggregates (with the household's
// consumption, HouseholdConsumption, the one that welfare reads), the policy
// statistics and the measures of productivity and allocation. Sums
// start at +0 and add their terms one at a time, a = 1..na outer and
// n = 1..nl inner; each term is formed as its comment shows.
//
// Only the states that hold mass are visited: column n = 1 and every column
// with a mass that is not +0. A state of zero mass adds a term +0 or -0, which
// leaves a sum started at +0 unchanged unless the sum is -0 at that moment;
// when that could matter (a sum ends at -0) or a term of zero mass might not
// be a zero at all (a factor that is infinite or NaN, a NaN weight), the
// record is computed again over every state. Either way it holds the bits of
// the sums over every state.
//
// The arrays NormMuSurv, sizedist and Mu1 are read only by the result files
// and Python: ComputeDistributionArrays fills them, over every state, when
// they are asked for. MuEnt1st (nl) is part of the record: the entrant shares
// are summed from it. A zero divisor gives the IEEE infinity or NaN, which is
// reported like any other value.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/model_state.h"
#include "stats/age_profile.h"

namespace firm {

// Choices over every state (DecN, DecX and, under an exit shock, the chance
// of exit; nullptr without one) that a share `weight` of each state's firms
// follows: the record's one set with weight 1, a split period's two.
struct WeightedChoices {
  const int32_t* n;
  const int32_t* x;
  const double* exit;
  double weight;
};

// A period's mass over the states (a, n), `entrants` of it at (a, 1) for each
// entrant index (entmass in the record), and the choices its firms follow.
struct PeriodMass {
  const double* mu;
  double entrants;
  std::span<const WeightedChoices> parts;
};

// The sums of a period, each over the states a outer and n inner and, within
// a state, over the choice sets in their order; m is a set's share of the
// state's mass, MuSurv that less its share of the entrants, x the exit flag
// or chance, l = ellgrid(k), k the set's choice.
struct PeriodSums {
  double NFirm = 0, NExit = 0;           // sum m, sum m*x
  double Emp = 0, EmpSq = 0;             // sum m*l, sum (m*l)*l
  double EmpExit = 0;                    // sum (m*x)*l
  double NSurv = 0, EmpSurv = 0;         // sum MuSurv, sum MuSurv*l
  double JCSum = 0, JDSum = 0;           // job creation and destruction
  double Y = 0, L = 0;                   // sum ((l^alpha * e) - cf) * m, sum l * m
  double top = 0;                        // the mass choosing ell_max
  double cost = 0;                       // sum m (A(n, k) + x wage fire_cost l)
  double production = 0;                 // sum m (e l^alpha)
  double still = 0, incumbents = 0;      // n >= 2: the mass with k = n, and all of it
  double employing = 0, per_worker = 0;  // k >= 2: the mass, sum m (e l^alpha / l)
  // k >= 2: sum m e, sum m (e l), sum m (e (e l^alpha)); over every firm
  // sum m e^(1 / (1 - alpha)).
  double tfp = 0, tfp_emp = 0, tfp_output = 0, frictionless = 0;
  // Growth of log employment over n, k >= 2, weighted by MuSurv / NSurv.
  double MeanG = 0, MeanLogN = 0, MeanLogK = 0;
  double VarLogK = 0, VarG = 0, VarLogN = 0, CovLogNK = 0;
};

// The statistics that divide those sums, each formula written once.
struct PeriodRatios {
  double ExitRate = 0, AvgEmp = 0, AvgEmpSurv = 0, AvgEmpExit = 0, CoworkerMean = 0;
  double JC = 0, JD = 0, TopShare = 0, Inaction = 0, Productivity = 0, OpCov = 0, Correlation = 0;
};
PeriodRatios Ratios(const PeriodSums& sums);

// The working arrays of the sums: log(ellgrid(k)) and ellgrid(k)^alpha /
// ellgrid(k) for k >= 2 (nl each), expagrid(a)^(1 / (1 - alpha)) (na), with
// their largest magnitudes (NaN when one is not finite), the employment
// indices visited.
struct PeriodWork {
  std::vector<double> logell, perworker, frictionless;
  double log_top = 0, perworker_top = 0, frictionless_top = 0;
  std::vector<int32_t> columns;
  // The tables for the grids of s, for every sum over them.
  void Prepare(const ModelState& s);
};

// The sums of `mass` on the grids of s (`work` prepared for them) with s.p's
// parameters at `wage`, with the bits of the sums over every state (as the
// record's).
void SumPeriod(const ModelState& s, const PeriodMass& mass, double wage, PeriodWork& work,
               PeriodSums& sums);

// The working arrays of ComputeStatistics, over (a, n) as in the state unless
// marked; k is always DecN(a, n).
struct StatisticsWork {
  PeriodWork period;                   // the sums' arrays
  std::vector<double> MuEntNext;       // surviving entrants at (j, k) next period
  std::vector<double> MuEnt2nd;        // nl: their choices next period
  std::vector<int32_t> entry_columns;  // nl: the indices DecN(a, 1) takes, ascending
  std::vector<uint8_t> chosen;         // nl: marks of those indices
  AgeCohort cohort;                    // the entrants aged 0 to 4

  // The bytes Statistics::Reset sizes these arrays to for an na x nl grid.
  static int64_t Bytes(int64_t na, int64_t nl);
};

struct Statistics {
  Mode mode = Mode::kWage;

  // Distribution arrays, filled by ComputeDistributionArrays; k is always
  // DecN(a, n).
  std::vector<double> NormMuSurv;  // (a, n) as in the state: MuSurv / NSurv
  std::vector<double> sizedist;    // nl: NormMu by chosen index k
  std::vector<double> Mu1;         // nl: the same sums, kept apart

  // MuSurv is Mu without this period's entrants (entmass at (a, 1) on the
  // entrant indices).
  double NFirm = 0, NExit = 0;    // sum m, sum m*x
  double Emp = 0, EmpSq = 0;      // sum m*l, sum (m*l)*l
  double EmpExit = 0;             // sum (m*x)*l
  double NSurv = 0, EmpSurv = 0;  // sum MuSurv, sum MuSurv*l
  double ExitRate = 0, AvgEmp = 0, AvgEmpSurv = 0, AvgEmpExit = 0, CoworkerMean = 0;
  // Growth of log employment over states with n >= 2 and k >= 2, weighted by
  // MuSurv / NSurv.
  double MeanG = 0, MeanLogN = 0, MeanLogK = 0;
  double VarG = 0, VarLogN = 0, VarLogK = 0, CovLogNK = 0, Correlation = 0;
  double JCSum = 0, JDSum = 0, JC = 0, JD = 0;  // job creation and destruction

  // Entrant cohort: entry period and the period after.
  std::vector<double> MuEnt1st;  // nl: entrant mass by chosen index
  double NewFirmSize = 0;
  double E[4] = {}, Z[4] = {}, Etot = 0, Ztot = 0, share[4] = {};

  // Aggregates.
  double Y = 0;     // sum ((l^alpha * e) - cf) * m
  double L = 0;     // sum l * m
  double wage = 0;  // the wage of the solve
  // The decimals 0.734075, 1.223459 and 0.6f are the single-precision
  // reference values widened (stats/reference_values.h).
  // wage mode: YNet = (Y - ((cf - ce_entry) - 0.5)) - 0.5, less AdjustCost
  // when cost_treatment is resource: the programs' net output, which charges
  // each entrant the entry cost cf - ce_entry (9.0445 less 0.5 at the
  // defaults) on top of the first fixed cost that Y charges it already;
  // MM = wage / (YNet * disutility),
  // output = YNet * MM, labor = L * MM, Y_L = YNet / L, and for the log
  // RelOutput = (YNet * MM) / 0.734075, RelLabor = (L * MM) / 0.6f,
  // RelYL = YNet / (L * 1.223459).
  double YNet = 0, MM = 0, RelOutput = 0, RelLabor = 0, RelYL = 0;
  // wage mode, the household's consumption, the one definition that every
  // welfare number uses (HouseholdConsumption): per unit mass of entrants
  // Consumption = (Y + ce_entry) - AdjustCost (resource costs), each entrant
  // paying the entry cost in place of its first fixed cost. Under the
  // household's closure (labour supplied at wage = disutility * C) the scale
  // is MMHousehold = wage / (Consumption * disutility), and the household
  // consumes ConsumptionHousehold = Consumption * MMHousehold and works
  // LaborHousehold = L * MMHousehold; with the labour force fixed at labor
  // (the transition's closure) it consumes ConsumptionFixedLabor =
  // Consumption * MM.
  double Consumption = 0, MMHousehold = 0, ConsumptionHousehold = 0, LaborHousehold = 0,
         ConsumptionFixedLabor = 0;
  // fixed mode: ce = EntryValue + cf, Scale = 0.6f / L,
  // output = (Y - ce) * Scale, Y_L = output / 0.6 with the double 0.6,
  // AA = 1 / ((Y - ce) * Scale), the reciprocal of output; with resource
  // costs (Y - ce) - AdjustCost in place of Y - ce.
  double EntryValue = 0, ce = 0, Scale = 0, AA = 0;
  double output = 0, labor = 0, Y_L = 0;

  // The mass share of firms choosing the largest level ell_max (sum of Mu
  // over states with DecN = nl, over NFirm); above 0 the ceiling binds.
  double TopShare = 0;
  // Policy: sum of Mu (A(n, DecN) + DecX wage fire_cost ell(DecN)), the
  // adjustment costs paid per period (core/policy.h); output_tax times the
  // production sum of Mu exp(agrid) ell(DecN)^alpha; the Mu-weighted share of
  // incumbents (n >= 2) whose choice is their current employment (nan
  // without incumbents).
  double AdjustCost = 0, TaxRevenue = 0, Inaction = 0;
  // Gross production per worker before the tax, sum of Mu exp(agrid)
  // ell(DecN)^alpha over L, and its Olley-Pakes covariance term over the
  // firms with positive employment: Productivity less the unweighted mean
  // over them of production per worker, phi = exp(agrid) (ell^alpha / ell),
  // which equals the sum over them of (s - mean s)(phi - mean phi), s the
  // employment share.
  double Productivity = 0, OpCov = 0;
  // Productivity measured on the firms' productivity e = exp(agrid), over
  // the firms with positive employment: its employment-weighted and its
  // output-weighted mean less its unweighted mean (the Olley-Pakes
  // covariances with employment and with output shares),
  //   OpCovTfpEmp    = sum m e l / L - sum m e / sum m,
  //   OpCovTfpOutput = sum m e (e l^alpha) / Production - sum m e / sum m,
  // with Production = sum m e l^alpha over every firm (before the tax).
  double Production = 0, OpCovTfpEmp = 0, OpCovTfpOutput = 0;
  // Aggregate productivity: Tfp = (Production MM) / labor^alpha in wage mode
  // (economy-wide), Production / L^alpha in fixed mode; TfpFirms =
  // Production / (NFirm^(1 - alpha) L^alpha), the same per firm (the scale
  // cancels). AllocEff = Production / (L^alpha Frictionless^(1 - alpha)),
  // Frictionless = sum m e^(1 / (1 - alpha)) over every firm: production
  // against that of the same firms with the same employment allocated
  // without frictions (l proportional to e^(1 / (1 - alpha))).
  double Tfp = 0, TfpFirms = 0, AllocEff = 0, Frictionless = 0;
  // The entrants' and the exiters' size relative to the average firm:
  // NewFirmSize / AvgEmp and AvgEmpExit / AvgEmp.
  double RelSizeEntrants = 0, RelSizeExiters = 0;
  // Firms aged 0 to 4 (stats/age_profile.h): their exit hazard, employment
  // share (of Emp), average employment and share of job creation (of JCSum).
  double ExitYoung = 0, EmpShareYoung = 0, AvgEmpYoung = 0, JCYoungShare = 0;
  // An economy that makes sense: firms > 0, output > 0 and, in wage mode,
  // MM > 0 and labor > 0.
  bool viable = true;

  // Sizes the arrays for s (memory is kept when the grid shrinks).
  void Reset(const ModelState& s);
  // The bytes Reset sizes the arrays to for an na x nl grid, the work's among them.
  static int64_t Bytes(int64_t na, int64_t nl);
  // True once ComputeDistributionArrays has filled the arrays for this record.
  bool has_distribution_arrays() const { return has_arrays_; }

 private:
  friend void ComputeStatistics(const ModelState& s, Mode mode, Statistics& st);
  friend void ComputeDistributionArrays(const ModelState& s, Statistics& st);
  StatisticsWork work_;
  bool has_arrays_ = false;
};

// Fills the record of st (sized for s) from the solved state s; the
// distribution arrays are left for ComputeDistributionArrays.
void ComputeStatistics(const ModelState& s, Mode mode, Statistics& st);

// Fills NormMuSurv, sizedist and Mu1 from s and the record ComputeStatistics
// made of it, over every state: NormMuSurv(a, n) = MuSurv(a, n) / NSurv, and
// Mu1(k) the sum of Mu(a, n) / NFirm over the states choosing k, a outer and
// n inner (sizedist the same sums). Does nothing when they are already
// filled for this record, so a reader may call it every time.
void ComputeDistributionArrays(const ModelState& s, Statistics& st);

// Size class 1..4 of an employment level: < 20, [20, 100), [100, 500), >= 500.
int SizeClass(double level);

// The goods left to the household in a period: production less the
// incumbents' fixed costs, the entrants' entry cost and, when the model
// counts them as resources used up (cost_treatment = resource), the
// adjustment costs. Free entry holds an entrant's value W(., 1), which
// includes its first fixed cost cf, at -ce_entry: an entrant breaks even
// paying ce = cf - ce_entry in place of that first cf. With y the sum of
// (exp(a) l^alpha - cf) m over every firm, entrants included, and `entry`
// their mass,
//   C = (y + entry * ce_entry) - adjust_cost   (adjust_cost with resource costs only).
double HouseholdConsumption(const Parameters& p, double y, double entry, double adjust_cost);

}  // namespace firm
