// stats/statistics.cc - the statistics record over the states that hold mass,
// and the distribution arrays over every state.
//
// Why a state of zero mass may be skipped. Every term of the record's sums is
// the state's mass m, its MuSurv (= m for n >= 2 and outside the entrant
// indices; column 1 is always visited) or its weight w = MuSurv / NSurv, or a
// product of one of them with other factors. With m = +0 and those factors
// finite, the term is +0 or -0 (w is +0 or -0 when NSurv is neither 0 nor
// NaN). In IEEE arithmetic, with or without flush-to-zero,
// S + -0 = S for every S, and S + +0 = S for every S except -0, which becomes
// +0. So the sum over the visited states (Sv) and the sum over every state (Sa)
// are equal until Sv = -0 meets a skipped +0; from then on Sv = -0 and
// Sa = +0 while zeros follow, and the first term t that is not a zero joins
// them again (-0 + t = +0 + t = t). Whenever they differ Sv is -0: a sum that
// does not end at -0 has the bits of the full sum. The pass therefore checks
// that the factors are finite (MassFactorsFinite, GrowthFactorsFinite) and
// that no sum ends at -0, and otherwise runs again over every state.
#include "stats/statistics.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "core/entry_value.h"
#include "core/held_bytes.h"
#include "core/policy.h"
#include "stats/reference_values.h"

namespace firm {
namespace {

int Choice(const ModelState& s, int i) {
  const int k = s.DecN[i];
  assert(k >= 1 && k <= s.nl);
  return k;
}

bool IsNegativeZero(double x) { return x == 0.0 && std::signbit(x); }

// Column 1, where an entrant's MuSurv = Mu - entmass is not a zero even
// without mass, and every column with a mass whose bits are not all zero (a
// negative mass, a -0 or a NaN included). Every state outside holds +0.
int MassColumns(const ModelState& s, const double* mass, int32_t* columns) {
  int count = 0;
  for (int n = 1; n <= s.nl; ++n) {
    const double* mu = &mass[s.Idx(1, n)];
    uint64_t bits = 0;
    for (int a = 0; a < s.na; ++a) {
      uint64_t b;
      std::memcpy(&b, &mu[a], sizeof b);
      bits |= b;
    }
    if (n == 1 || bits != 0) columns[count++] = n;
  }
  return count;
}

int AllColumns(const ModelState& s, int32_t* columns) {
  for (int n = 1; n <= s.nl; ++n) columns[n - 1] = n;
  return s.nl;
}

// The larger of top and |x|, a NaN taken over anything, so that a bound
// formed from it is NaN when one of its values is.
double Top(double top, double x) {
  x = std::fabs(x);
  return x > top || std::isnan(x) ? x : top;
}

// True when every factor that meets a zero mass in the firm sums, the job
// flows, the aggregates and the policy statistics is finite. Rounding is
// monotone and symmetric in sign, so a bound formed from the largest
// magnitudes with the same operations bounds every such factor:
//   ell(k), ell(n), ell(k) - ell(n): at most D = max |ell| + max |ell|;
//   (ell(k)^alpha e) - cf: at most (max |ellpow| max |e|) + |cf|, and
//   e ell(k)^alpha the product alone;
//   A(n, k) + exit: at most B + B, B = |wage| (max(|hire_cost|, |fire_cost|) D);
//   e (ell(k)^alpha / ell(k)): at most max |e| times the largest ratio;
//   e ell(k) and e (e ell(k)^alpha): at most max |e| max |ell| and
//   max |e| (max |e| max |ellpow|);
//   e^(1 / (1 - alpha)): at most its largest value over a.
// B is not finite when D is not (0 inf is NaN), so its check covers D.
bool MassFactorsFinite(const ModelState& s, double wage, double perworker_top,
                       double frictionless_top) {
  const Parameters& p = s.p;
  double ell_top = 0.0, pow_top = 0.0, exp_top = 0.0;
  for (int k = 0; k < s.nl; ++k) {
    ell_top = Top(ell_top, s.ellgrid[k]);
    pow_top = Top(pow_top, s.ellpow[k]);
  }
  for (double e : s.expagrid) exp_top = Top(exp_top, e);
  const double levels = ell_top + ell_top;
  const double output = (pow_top * exp_top) + std::fabs(p.cf);
  const double adjust = std::fabs(wage) * (Top(std::fabs(p.hire_cost), p.fire_cost) * levels);
  return std::isfinite(output) && std::isfinite(adjust + adjust) &&
         std::isfinite(exp_top * perworker_top) && std::isfinite(exp_top * ell_top) &&
         std::isfinite(exp_top * (exp_top * pow_top)) && std::isfinite(frictionless_top);
}

// The growth sums' factors of a zero weight: the logarithms (largest
// magnitude log_top) in the means, and in the second pass dk, dn and
// g = (lk - MeanG) - ln, each at most h = (log_top + M) + log_top in
// magnitude with M = |MeanG| + |MeanLogN| + |MeanLogK|; all are finite, and
// so are their squares, when h * h is.
bool GrowthFactorsFinite(const PeriodSums& st, double log_top) {
  const double means = (std::fabs(st.MeanG) + std::fabs(st.MeanLogN)) + std::fabs(st.MeanLogK);
  const double h = (log_top + means) + log_top;
  return std::isfinite(h * h);
}

// The firm sums, job creation and destruction, the aggregates, the top share
// and the policy sums, over the columns given: each sum adds its terms in the
// order of the states, as over every state; within a state, the choice sets
// in their order, each with its share of the state's mass.
void FirmSums(const ModelState& s, const PeriodMass& mass, double wage, const double* perworker,
              const double* frictionless, const int32_t* columns, int count, PeriodSums& out) {
  const int na = s.na, nl = s.nl;
  const double* ell = s.ellgrid.data();
  const double* ellpow = s.ellpow.data();
  const double* mu = mass.mu;
  const double cf = s.p.cf, fire_cost = s.p.fire_cost;
  double nfirm = 0.0, nexit = 0.0, emp = 0.0, empsq = 0.0, empexit = 0.0, nsurv = 0.0,
         empsurv = 0.0;
  double jc = 0.0, jd = 0.0, y = 0.0, labour = 0.0;
  double top = 0.0, cost = 0.0, production = 0.0, still = 0.0, incumbents = 0.0;
  double employing = 0.0, per_worker = 0.0, tfp = 0.0, tfp_emp = 0.0, tfp_output = 0.0;
  double frictionless_sum = 0.0;
  for (int a = 1; a <= na; ++a) {
    const bool entrants = s.IsEntrant(a);
    const double e = s.expagrid[a - 1], z = frictionless[a - 1];
    for (int c = 0; c < count; ++c) {
      const int n = columns[c], i = s.Idx(a, n);
      for (const WeightedChoices& part : mass.parts) {
        const int k = part.n[i];
        assert(k >= 1 && k <= nl);
        const double m = part.weight * mu[i];
        // Under an exit shock a firm exits with its chance, and every sum
        // that weighs exits takes that share.
        const double* exit_share = part.exit;
        const int32_t* decx = part.x;
        const double x = exit_share ? exit_share[i] : decx[i];
        const double sv = n == 1 && entrants ? m - part.weight * mass.entrants : m;  // MuSurv
        const double l = ell[k - 1];
        nfirm += m;
        nexit += m * x;
        emp += m * l;
        empsq += (m * l) * l;
        empexit += (m * x) * l;
        nsurv += sv;
        empsurv += sv * l;
        // An exiting firm destroys the jobs it chose; a change of index
        // creates or destroys the difference, the entrants' jobs included.
        if (exit_share) {
          jd += (m * x) * ell[k - 1];
        } else if (decx[i] == 1) {
          jd += m * ell[k - 1];
        }
        if (k > n) jc += (ell[k - 1] - ell[n - 1]) * m;
        if (k < n) jd += (ell[n - 1] - ell[k - 1]) * m;
        // Output less fixed costs and employment over every firm, entrants
        // and exiting firms included.
        labour += l * m;
        y += ((ellpow[k - 1] * e) - cf) * m;
        if (k == nl) top += m;
        const double exit = exit_share ? x * (wage * (fire_cost * ell[k - 1]))
                            : decx[i]  ? wage * (fire_cost * ell[k - 1])
                                       : 0.0;
        cost += m * (AdjustmentCost(s, wage, n, k) + exit);
        production += m * (e * ellpow[k - 1]);
        frictionless_sum += m * z;
        if (k >= 2) {
          employing += m;
          per_worker += m * (e * perworker[k - 1]);
          tfp += m * e;
          tfp_emp += m * (e * l);
          tfp_output += m * (e * (e * ellpow[k - 1]));
        }
        if (n >= 2) {
          incumbents += m;
          if (k == n) still += m;
        }
      }
    }
  }
  out.NFirm = nfirm;
  out.NExit = nexit;
  out.Emp = emp;
  out.EmpSq = empsq;
  out.EmpExit = empexit;
  out.NSurv = nsurv;
  out.EmpSurv = empsurv;
  out.JCSum = jc;
  out.JDSum = jd;
  out.Y = y;
  out.L = labour;
  out.top = top;
  out.cost = cost;
  out.production = production;
  out.still = still;
  out.incumbents = incumbents;
  out.employing = employing;
  out.per_worker = per_worker;
  out.tfp = tfp;
  out.tfp_emp = tfp_emp;
  out.tfp_output = tfp_output;
  out.frictionless = frictionless_sum;
}

// Over states with employment carried in and chosen both positive (n, k >= 2),
// weighted by w = MuSurv / NSurv (which is Mu / NSurv there) without
// renormalising to those states.
void GrowthMeans(const ModelState& s, const PeriodMass& mass, const double* logell,
                 const int32_t* columns, int count, PeriodSums& out) {
  double mean_g = 0.0, mean_n = 0.0, mean_k = 0.0;
  for (int a = 1; a <= s.na; ++a) {
    for (int c = 0; c < count; ++c) {
      const int n = columns[c];
      if (n < 2) continue;
      const int i = s.Idx(a, n);
      for (const WeightedChoices& part : mass.parts) {
        const int k = part.n[i];
        if (k < 2) continue;
        const double ln = logell[n - 1], lk = logell[k - 1];
        const double w = (part.weight * mass.mu[i]) / out.NSurv;
        mean_g += (lk - ln) * w;
        mean_n += ln * w;
        mean_k += w * lk;
      }
    }
  }
  out.MeanG = mean_g;
  out.MeanLogN = mean_n;
  out.MeanLogK = mean_k;
}

void GrowthVariances(const ModelState& s, const PeriodMass& mass, const double* logell,
                     const int32_t* columns, int count, PeriodSums& out) {
  const double mean_g = out.MeanG, mean_n = out.MeanLogN, mean_k = out.MeanLogK;
  double var_k = 0.0, var_g = 0.0, var_n = 0.0, cov = 0.0;
  for (int a = 1; a <= s.na; ++a) {
    for (int c = 0; c < count; ++c) {
      const int n = columns[c];
      if (n < 2) continue;
      const int i = s.Idx(a, n);
      for (const WeightedChoices& part : mass.parts) {
        const int k = part.n[i];
        if (k < 2) continue;
        const double ln = logell[n - 1], lk = logell[k - 1];
        const double w = (part.weight * mass.mu[i]) / out.NSurv;
        const double dk = lk - mean_k, dn = ln - mean_n;
        const double g = (lk - mean_g) - ln;
        var_k += (dk * dk) * w;
        var_g += (g * g) * w;
        var_n += (dn * dn) * w;
        cov += (w * dn) * dk;
      }
    }
  }
  out.VarLogK = var_k;
  out.VarG = var_g;
  out.VarLogN = var_n;
  out.CovLogNK = cov;
}

// The entrant mass e (entmass on the entrant indices, else +0) by choice k =
// DecN(a, 1); its survivors MuEntNext(j, k) += (tra(a, j) e) d, d = 1 - DecX(a, 1),
// which fill only the columns k that DecN(a, 1) takes; their choices
// MuEnt2nd(DecN(j, k)) += MuEntNext(j, k), summed over those columns (the
// others add +0) or over every column. Returns false when a sum of MuEnt2nd
// that skipped columns ends at -0.
bool EntrantCohort(const ModelState& s, Statistics& st, StatisticsWork& w, bool every_column) {
  const int na = s.na, nl = s.nl;
  const auto& ell = s.ellgrid;
  int32_t* columns = w.entry_columns.data();
  int count = 0;
  if (every_column) {
    count = AllColumns(s, columns);
  } else {
    std::fill(w.chosen.begin(), w.chosen.end(), 0);
    for (int a = 1; a <= na; ++a) w.chosen[Choice(s, s.Idx(a, 1)) - 1] = 1;
    for (int k = 1; k <= nl; ++k) {
      if (w.chosen[k - 1]) columns[count++] = k;
    }
  }
  for (int c = 0; c < count; ++c) {
    std::fill_n(&w.MuEntNext[s.Idx(1, columns[c])], na, 0.0);
  }
  st.NewFirmSize = 0.0;
  std::fill(st.MuEnt1st.begin(), st.MuEnt1st.end(), 0.0);
  for (int a = 1; a <= na; ++a) {
    const int k = Choice(s, s.Idx(a, 1));
    const double e = s.IsEntrant(a) ? s.entmass : 0.0;
    const double d = 1.0 - (s.p.exit_shock > 0.0 ? s.ExitProb[s.Idx(a, 1)] : s.DecX[s.Idx(a, 1)]);
    st.MuEnt1st[k - 1] += e;
    st.NewFirmSize += ell[k - 1] * e;
    for (int j = 1; j <= na; ++j) w.MuEntNext[s.Idx(j, k)] += (s.tra[s.Idx(a, j)] * e) * d;
  }
  std::fill(w.MuEnt2nd.begin(), w.MuEnt2nd.end(), 0.0);
  for (int a = 1; a <= na; ++a) {
    for (int c = 0; c < count; ++c) {
      const int i = s.Idx(a, columns[c]);
      w.MuEnt2nd[Choice(s, i) - 1] += w.MuEntNext[i];
    }
  }
  for (int c = 0; c < 4; ++c) st.E[c] = st.Z[c] = 0.0;
  st.Etot = st.Ztot = 0.0;
  bool negative_zero = false;
  for (int k = 1; k <= nl; ++k) {
    const int c = SizeClass(ell[k - 1]);
    st.E[c - 1] += st.MuEnt1st[k - 1];
    st.Z[c - 1] += w.MuEnt2nd[k - 1];
    st.Etot += st.MuEnt1st[k - 1];
    st.Ztot += w.MuEnt2nd[k - 1];
    negative_zero |= IsNegativeZero(w.MuEnt2nd[k - 1]);
  }
  for (int c = 0; c < 4; ++c) st.share[c] = (st.E[c] + st.Z[c]) / (st.Etot + st.Ztot);
  return every_column || !negative_zero;
}

// The sums in two groups (the firm sums, job flows and aggregates; the
// growth moments), each over the columns that hold mass when that leaves its
// sums as over every column (see the top of the file) and otherwise over
// every column. The groups' sums are independent, so one that must run again
// over every column does not make the other run again: a model in which
// every firm exits (NSurv = 0, every weight NaN) takes the growth moments
// over every state and the rest over its columns of mass.
void Sums(const ModelState& s, const PeriodMass& mass, double wage, PeriodWork& w,
          PeriodSums& out) {
  const int nl = s.nl;
  int32_t* columns = w.columns.data();
  int count = MassColumns(s, mass.mu, columns);
  const auto every_column = [&] {
    const bool skipped = count < nl;
    if (skipped) count = AllColumns(s, columns);
    return skipped;
  };
  const double* perworker = w.perworker.data();
  const double* frictionless = w.frictionless.data();
  if (count < nl && !MassFactorsFinite(s, wage, w.perworker_top, w.frictionless_top)) {
    every_column();
  }
  FirmSums(s, mass, wage, perworker, frictionless, columns, count, out);
  const auto firm_ends_negative_zero = [&] {
    const double ends[] = {
        out.NFirm,   out.NExit,      out.Emp,   out.EmpSq,      out.EmpExit,   out.NSurv,
        out.EmpSurv, out.JCSum,      out.JDSum, out.Y,          out.L,         out.top,
        out.cost,    out.production, out.still, out.incumbents, out.employing, out.per_worker};
    const double productivity[] = {out.tfp, out.tfp_emp, out.tfp_output, out.frictionless};
    for (double x : ends) {
      if (IsNegativeZero(x)) return true;
    }
    for (double x : productivity) {
      if (IsNegativeZero(x)) return true;
    }
    return false;
  };
  if (count < nl && firm_ends_negative_zero() && every_column()) {
    FirmSums(s, mass, wage, perworker, frictionless, columns, count, out);
  }

  const double* logell = w.logell.data();
  const double log_top = w.log_top;
  // The weight of a state without mass, +0 / NSurv, is a zero.
  if (count < nl && !(out.NSurv != 0.0 && !std::isnan(out.NSurv))) every_column();
  GrowthMeans(s, mass, logell, columns, count, out);
  if (count < nl && !GrowthFactorsFinite(out, log_top) && every_column()) {
    GrowthMeans(s, mass, logell, columns, count, out);
  }
  GrowthVariances(s, mass, logell, columns, count, out);
  if (count < nl) {
    const double ends[] = {out.MeanG, out.MeanLogN, out.MeanLogK, out.VarLogK,
                           out.VarG,  out.VarLogN,  out.CovLogNK};
    bool negative_zero = false;
    for (double x : ends) negative_zero |= IsNegativeZero(x);
    if (negative_zero && every_column()) {
      GrowthMeans(s, mass, logell, columns, count, out);
      GrowthVariances(s, mass, logell, columns, count, out);
    }
  }
}

// The record's sums and ratios over the solved state's mass and choices, and
// the entrants' cohort.
void RecordSums(const ModelState& s, Statistics& st, StatisticsWork& w) {
  const WeightedChoices choices[1] = {
      {s.DecN.data(), s.DecX.data(), s.p.exit_shock > 0.0 ? s.ExitProb.data() : nullptr, 1.0}};
  const PeriodMass mass{s.Mu.data(), s.entmass, choices};
  PeriodSums sums;
  w.period.Prepare(s);
  Sums(s, mass, s.wage, w.period, sums);
  st.NFirm = sums.NFirm;
  st.NExit = sums.NExit;
  st.Emp = sums.Emp;
  st.EmpSq = sums.EmpSq;
  st.EmpExit = sums.EmpExit;
  st.NSurv = sums.NSurv;
  st.EmpSurv = sums.EmpSurv;
  st.JCSum = sums.JCSum;
  st.JDSum = sums.JDSum;
  st.Y = sums.Y;
  st.L = sums.L;
  st.MeanG = sums.MeanG;
  st.MeanLogN = sums.MeanLogN;
  st.MeanLogK = sums.MeanLogK;
  st.VarLogK = sums.VarLogK;
  st.VarG = sums.VarG;
  st.VarLogN = sums.VarLogN;
  st.CovLogNK = sums.CovLogNK;
  const PeriodRatios r = Ratios(sums);
  st.AvgEmpSurv = r.AvgEmpSurv;
  st.AvgEmpExit = r.AvgEmpExit;
  st.CoworkerMean = r.CoworkerMean;
  st.ExitRate = r.ExitRate;
  st.AvgEmp = r.AvgEmp;
  st.JC = r.JC;
  st.JD = r.JD;
  st.TopShare = r.TopShare;
  st.AdjustCost = sums.cost;
  st.TaxRevenue = s.p.output_tax * sums.production;
  st.Inaction = r.Inaction;
  st.Productivity = r.Productivity;
  st.OpCov = r.OpCov;
  st.Correlation = r.Correlation;
  const double mean_tfp = sums.tfp / sums.employing;
  st.Production = sums.production;
  st.OpCovTfpEmp = sums.tfp_emp / st.L - mean_tfp;
  st.OpCovTfpOutput = sums.tfp_output / sums.production - mean_tfp;
  st.Frictionless = sums.frictionless;
  const double alpha = s.p.alpha;
  const double labour = std::pow(st.L, alpha);
  st.TfpFirms = st.Production / (std::pow(st.NFirm, 1.0 - alpha) * labour);
  st.AllocEff = st.Production / (labour * std::pow(st.Frictionless, 1.0 - alpha));
  st.RelSizeExiters = st.AvgEmpExit / st.AvgEmp;
  if (!EntrantCohort(s, st, w, false)) EntrantCohort(s, st, w, true);
  st.RelSizeEntrants = st.NewFirmSize / st.AvgEmp;
}

void CloseWageEquilibrium(const ModelState& s, Statistics& st) {
  const ReferenceValues& ref = kReference;
  // The programs' net output deducts the entry cost cf - ce_entry from Y,
  // which charges every firm, entrants included, its fixed cost: it charges
  // each entrant both (the household's consumption below charges the entry
  // cost alone). In two steps; at the defaults the first is
  // (18 - 8.455499649047852) - 0.5 = 9.044500350952148, the original
  // constant 9.0445f to the bit.
  st.YNet = (st.Y - ((s.p.cf - s.p.ce_entry) - ref.y_deduction2)) - ref.y_deduction2;
  // Costs used up as resources leave the household less to consume.
  if (s.p.cost_treatment == CostTreatment::kResource) st.YNet = st.YNet - st.AdjustCost;
  st.MM = s.wage / (st.YNet * s.p.disutility);
  st.output = st.YNet * st.MM;
  st.labor = st.L * st.MM;
  st.Y_L = st.YNet / st.L;
  st.RelOutput = (st.YNet * st.MM) / ref.output;
  st.RelLabor = (st.L * st.MM) / ref.labor;
  st.RelYL = st.YNet / (st.L * ref.y_l);
  st.Consumption = HouseholdConsumption(s.p, st.Y, 1.0, st.AdjustCost);
  st.MMHousehold = s.wage / (st.Consumption * s.p.disutility);
  st.ConsumptionHousehold = st.Consumption * st.MMHousehold;
  st.LaborHousehold = st.L * st.MMHousehold;
  st.ConsumptionFixedLabor = st.Consumption * st.MM;
  st.Tfp = (st.Production * st.MM) / std::pow(st.labor, s.p.alpha);
}

// Output is scaled to an employment of 0.6f (0.6000000238418579) and Y/L
// divides it by the double 0.6; AA is the reciprocal of the scaled output.
void CloseFixedWage(const ModelState& s, Statistics& st) {
  const ReferenceValues& ref = kReference;
  st.EntryValue = EntryValue(s);
  st.ce = st.EntryValue + s.p.cf;
  st.Scale = ref.labor / st.L;
  double net = st.Y - st.ce;
  if (s.p.cost_treatment == CostTreatment::kResource) net = net - st.AdjustCost;
  st.output = net * st.Scale;
  st.Y_L = st.output / ref.employment;
  st.AA = 1.0 / (net * st.Scale);
  st.Tfp = st.Production / std::pow(st.L, s.p.alpha);
}

}  // namespace

void Statistics::Reset(const ModelState& s) {
  const size_t states = static_cast<size_t>(s.states()), nl = static_cast<size_t>(s.nl);
  NormMuSurv.resize(states);
  sizedist.resize(nl);
  Mu1.resize(nl);
  MuEnt1st.resize(nl);
  work_.period.logell.resize(nl);
  work_.period.perworker.resize(nl);
  work_.period.frictionless.resize(static_cast<size_t>(s.na));
  work_.MuEntNext.resize(states);
  work_.MuEnt2nd.resize(nl);
  work_.period.columns.resize(nl);
  work_.entry_columns.resize(nl);
  work_.chosen.resize(nl);
  work_.cohort.Reserve(s);
  has_arrays_ = false;
}

int64_t StatisticsWork::Bytes(int64_t na, int64_t nl) {
  // MuEntNext; logell, perworker, MuEnt2nd; frictionless; columns,
  // entry_columns; chosen.
  return HeldBytes(na * nl, 8) + 3 * HeldBytes(nl, 8) + HeldBytes(na, 8) + 2 * HeldBytes(nl, 4) +
         HeldBytes(nl, 1) + AgeCohort::Bytes(na, nl);
}

int64_t Statistics::Bytes(int64_t na, int64_t nl) {
  // NormMuSurv; sizedist, Mu1, MuEnt1st.
  return HeldBytes(na * nl, 8) + 3 * HeldBytes(nl, 8) + StatisticsWork::Bytes(na, nl);
}

void PeriodWork::Prepare(const ModelState& s) {
  const int nl = s.nl;
  columns.resize(nl);
  perworker.resize(nl);
  logell.resize(nl);
  // Production per worker of each level, a division per level rather than
  // per state.
  // Loops without branches, in vector lanes: the largest ratio, and x - x,
  // which is NaN for an infinite or NaN x, summed to make the bound NaN.
  const double* ellpow = s.ellpow.data();
  const double* ell = s.ellgrid.data();
  for (int k = 1; k < nl; ++k) perworker[k] = ellpow[k] / ell[k];
  double top = 0.0, not_finite = 0.0;
  for (int k = 1; k < nl; ++k) {
    top = std::max(top, std::fabs(perworker[k]));
    not_finite += perworker[k] - perworker[k];
  }
  perworker_top = top + not_finite;
  log_top = 0.0;
  for (int k = 2; k <= nl; ++k) {
    logell[k - 1] = std::log(s.ellgrid[k - 1]);
    log_top = Top(log_top, logell[k - 1]);
  }
  // Each productivity's weight in the frictionless allocation of labour,
  // e^(1 / (1 - alpha)), once per productivity.
  frictionless.resize(s.na);
  const double power = 1.0 / (1.0 - s.p.alpha);
  frictionless_top = 0.0;
  for (int a = 0; a < s.na; ++a) {
    frictionless[a] = std::pow(s.expagrid[a], power);
    frictionless_top = Top(frictionless_top, frictionless[a]);
  }
}

PeriodRatios Ratios(const PeriodSums& s) {
  PeriodRatios r;
  r.AvgEmpSurv = s.EmpSurv / s.NSurv;
  r.AvgEmpExit = s.EmpExit / s.NExit;
  r.CoworkerMean = s.EmpSq / s.Emp;
  r.ExitRate = s.NExit / s.NFirm;
  r.AvgEmp = s.Emp / s.NFirm;
  r.JC = s.JCSum / s.Emp;
  r.JD = s.JDSum / s.Emp;
  r.TopShare = s.top / s.NFirm;
  r.Inaction = s.still / s.incumbents;
  r.Productivity = s.production / s.L;
  r.OpCov = r.Productivity - s.per_worker / s.employing;
  r.Correlation = s.CovLogNK / std::sqrt(s.VarLogN * s.VarLogK);
  return r;
}

void SumPeriod(const ModelState& s, const PeriodMass& mass, double wage, PeriodWork& work,
               PeriodSums& sums) {
  Sums(s, mass, wage, work, sums);
}

double HouseholdConsumption(const Parameters& p, double y, double entry, double adjust_cost) {
  const double c = y + entry * p.ce_entry;
  return p.cost_treatment == CostTreatment::kResource ? c - adjust_cost : c;
}

int SizeClass(double level) {
  if (level < 20.0) return 1;
  if (level < 100.0) return 2;
  if (level < 500.0) return 3;
  return 4;
}

void ComputeStatistics(const ModelState& s, Mode mode, Statistics& st) {
  st.mode = mode;
  st.wage = s.wage;
  st.has_arrays_ = false;
  StatisticsWork& w = st.work_;
  RecordSums(s, st, w);
  const YoungMoments young = Young(s, w.cohort, st.NFirm, st.Emp, st.JCSum);
  st.ExitYoung = young.exit;
  st.EmpShareYoung = young.emp_share;
  st.AvgEmpYoung = young.avgemp;
  st.JCYoungShare = young.jc_share;
  if (mode == Mode::kWage) {
    CloseWageEquilibrium(s, st);
  } else {
    CloseFixedWage(s, st);
  }
  st.viable =
      st.NFirm > 0 && st.output > 0 && (mode == Mode::kFixed || (st.MM > 0 && st.labor > 0));
}

void ComputeDistributionArrays(const ModelState& s, Statistics& st) {
  if (st.has_arrays_) return;
  const int na = s.na, nl = s.nl;
  for (int a = 1; a <= na; ++a) {
    const bool entrants = s.IsEntrant(a);
    for (int n = 1; n <= nl; ++n) {
      const int i = s.Idx(a, n);
      const double sv = n == 1 && entrants ? s.Mu[i] - s.entmass : s.Mu[i];  // MuSurv
      st.NormMuSurv[i] = sv / st.NSurv;
    }
  }
  std::fill(st.Mu1.begin(), st.Mu1.end(), 0.0);
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) {
      const int i = s.Idx(a, n);
      st.Mu1[Choice(s, i) - 1] += s.Mu[i] / st.NFirm;  // NormMu(a, n)
    }
  }
  // sizedist sums the same terms in the same order: the same bits.
  std::copy(st.Mu1.begin(), st.Mu1.end(), st.sizedist.begin());
  st.has_arrays_ = true;
}

}  // namespace firm
