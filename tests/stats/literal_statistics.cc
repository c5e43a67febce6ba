// tests/stats/literal_statistics.cc - the statistics over every state.
#include "tests/stats/literal_statistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/entry_value.h"
#include "core/policy.h"
#include "stats/reference_values.h"

namespace firm::literal {
namespace {

// Recomputes the whole statistics record of a model state by plain double loops over productivity
// a and employment n, so that a faster computation can be compared with it bit for bit.
// ComputeStatistics sizes this scratch space and runs the steps in a fixed order: raw sums first,
// then normalised masses, growth, job flows and the entrant cohort, then policy sums and one of
// two closures chosen by mode. Later steps read totals that earlier ones left in Statistics or
// Work. The grouping of products and the order of additions are part of the result, since
// regrouping can change the last bits.
struct Work {
  std::vector<double> MuSurv, NormMu, logell, EntDist, MuEntNext, MuEnt2nd;
};

// Indices a, n and the returned choice are 1-based, so callers subtract 1 before using the choice
// on a grid array.
int Choice(const ModelState& s, int a, int n) { return s.DecN[s.Idx(a, n)]; }

// Runs before the other steps, which divide by its totals. Employment is counted at the chosen
// level, not the current one: a firm at n = 30 choosing k = 40 adds ell(40).
void FirmSums(const ModelState& s, Statistics& st, Work& w) {
  const int na = s.na, nl = s.nl;
  const auto& ell = s.ellgrid;
  st.NFirm = st.NExit = st.Emp = st.EmpSq = st.EmpExit = st.NSurv = st.EmpSurv = 0.0;
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) {
      // Entrants sit in column 1 and are taken out to leave survivors. A state with no mass there
      // still gets -entmass, so MuSurv can be negative.
      const bool entrants = n == 1 && s.IsEntrant(a);
      const double mu = s.Mu[s.Idx(a, n)];
      w.MuSurv[s.Idx(a, n)] = entrants ? mu - s.entmass : mu;
    }
    for (int n = 1; n <= nl; ++n) {
      const double m = s.Mu[s.Idx(a, n)];
      const double x = s.DecX[s.Idx(a, n)];
      const double sv = w.MuSurv[s.Idx(a, n)];
      const double l = ell[Choice(s, a, n) - 1];
      st.NFirm += m;
      st.NExit += m * x;
      st.Emp += m * l;
      st.EmpSq += (m * l) * l;
      st.EmpExit += (m * x) * l;
      st.NSurv += sv;
      st.EmpSurv += sv * l;
    }
  }
  // The ratios have no guard for zero: without exits AvgEmpExit is 0 / 0, a NaN, which
  // RelSizeExiters later inherits.
  st.AvgEmpSurv = st.EmpSurv / st.NSurv;
  st.AvgEmpExit = st.EmpExit / st.NExit;
  // Average size weighted by employment: one firm of 1 worker and one of 3 give 10 / 4 = 2.5,
  // against a plain mean of 2.
  st.CoworkerMean = st.EmpSq / st.Emp;
  st.ExitRate = st.NExit / st.NFirm;
  st.AvgEmp = st.Emp / st.NFirm;
}

// The two masses have different denominators: survivors are divided by NSurv, all firms including
// entrants by NFirm.
void Normalise(const ModelState& s, Statistics& st, Work& w) {
  const int na = s.na, nl = s.nl;
  for (int i = 0; i < s.states(); ++i) {
    st.NormMuSurv[i] = w.MuSurv[i] / st.NSurv;
    w.NormMu[i] = s.Mu[i] / st.NFirm;
  }
  std::fill(st.Mu1.begin(), st.Mu1.end(), 0.0);
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) st.Mu1[Choice(s, a, n) - 1] += w.NormMu[s.Idx(a, n)];
  }
}

void Growth(const ModelState& s, Statistics& st, Work& work) {
  const int na = s.na, nl = s.nl;
  double* logell = work.logell.data();
  // Index 1 is left out so that a zero lowest level never reaches the logarithm; the loops below
  // skip n = 1 and k = 1 to match.
  for (int k = 2; k <= nl; ++k) logell[k - 1] = std::log(s.ellgrid[k - 1]);
  st.MeanG = st.MeanLogN = st.MeanLogK = 0.0;
  for (int a = 1; a <= na; ++a) {
    for (int n = 2; n <= nl; ++n) {
      const int k = Choice(s, a, n);
      if (k < 2) continue;
      // The weights are shares of all survivors and are not rescaled after the skips, so they need
      // not sum to 1 here.
      const double ln = logell[n - 1], lk = logell[k - 1], w = st.NormMuSurv[s.Idx(a, n)];
      st.MeanG += (lk - ln) * w;
      st.MeanLogN += ln * w;
      st.MeanLogK += w * lk;
    }
  }
  // A second pass, because the deviations need the finished means.
  st.VarLogK = st.VarG = st.VarLogN = st.CovLogNK = 0.0;
  for (int a = 1; a <= na; ++a) {
    for (int n = 2; n <= nl; ++n) {
      const int k = Choice(s, a, n);
      if (k < 2) continue;
      const double ln = logell[n - 1], lk = logell[k - 1], w = st.NormMuSurv[s.Idx(a, n)];
      const double dk = lk - st.MeanLogK, dn = ln - st.MeanLogN;
      const double g = (lk - st.MeanG) - ln;
      st.VarLogK += (dk * dk) * w;
      st.VarG += (g * g) * w;
      st.VarLogN += (dn * dn) * w;
      st.CovLogNK += (w * dn) * dk;
    }
  }
  st.Correlation = st.CovLogNK / std::sqrt(st.VarLogN * st.VarLogK);
}

void JobFlows(const ModelState& s, Statistics& st, const Work& w) {
  const int na = s.na, nl = s.nl;
  const auto& ell = s.ellgrid;
  std::fill(st.sizedist.begin(), st.sizedist.end(), 0.0);
  st.JCSum = st.JDSum = 0.0;
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) {
      const int k = Choice(s, a, n);
      const double m = s.Mu[s.Idx(a, n)];
      // An exiting firm first moves from n to k and then loses ell(k). Going from n = 5 to k = 3
      // it adds ell(5) - ell(3) below and ell(3) here, ell(5) in all.
      if (s.DecX[s.Idx(a, n)] == 1) st.JDSum += m * ell[k - 1];
      st.sizedist[k - 1] += w.NormMu[s.Idx(a, n)];
      if (k > n) st.JCSum += (ell[k - 1] - ell[n - 1]) * m;
      if (k < n) st.JDSum += (ell[n - 1] - ell[k - 1]) * m;
    }
  }
  st.JC = st.JCSum / st.Emp;
  st.JD = st.JDSum / st.Emp;
}

// Follows one cohort of entrants through two choices: first at n = 1, then, for those that stay,
// at the productivity drawn next and the employment chosen first.
void EntrantCohort(const ModelState& s, Statistics& st, Work& w) {
  const int na = s.na, nl = s.nl;
  const auto& ell = s.ellgrid;
  for (int a = 1; a <= na; ++a) w.EntDist[a - 1] = s.IsEntrant(a) ? s.entmass : 0.0;
  st.NewFirmSize = 0.0;
  std::fill(w.MuEntNext.begin(), w.MuEntNext.end(), 0.0);
  std::fill(st.MuEnt1st.begin(), st.MuEnt1st.end(), 0.0);
  for (int a = 1; a <= na; ++a) {
    const int k = Choice(s, a, 1);
    const double e = w.EntDist[a - 1];
    const double d = 1.0 - s.DecX[s.Idx(a, 1)];
    st.MuEnt1st[k - 1] += e;
    st.NewFirmSize += ell[k - 1] * e;
    // Moves the cohort from productivity a to each j, with k as its new current employment; d is 0
    // for an exiting state, which drops out.
    for (int j = 1; j <= na; ++j) w.MuEntNext[s.Idx(j, k)] += (s.tra[s.Idx(a, j)] * e) * d;
  }
  std::fill(w.MuEnt2nd.begin(), w.MuEnt2nd.end(), 0.0);
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) w.MuEnt2nd[Choice(s, a, n) - 1] += w.MuEntNext[s.Idx(a, n)];
  }
  for (int c = 0; c < 4; ++c) st.E[c] = st.Z[c] = 0.0;
  st.Etot = st.Ztot = 0.0;
  for (int k = 1; k <= nl; ++k) {
    const int c = SizeClass(ell[k - 1]);
    st.E[c - 1] += st.MuEnt1st[k - 1];
    st.Z[c - 1] += w.MuEnt2nd[k - 1];
    st.Etot += st.MuEnt1st[k - 1];
    st.Ztot += w.MuEnt2nd[k - 1];
  }
  // Pools both periods before dividing: E = 3 of 4 and Z = 1 of 2 give 4 / 6, not the mean of the
  // two shares.
  for (int c = 0; c < 4; ++c) st.share[c] = (st.E[c] + st.Z[c]) / (st.Etot + st.Ztot);
}

void Aggregates(const ModelState& s, Statistics& st) {
  st.Y = st.L = 0.0;
  for (int a = 1; a <= s.na; ++a) {
    const double e = s.expagrid[a - 1];
    for (int n = 1; n <= s.nl; ++n) {
      const int k = Choice(s, a, n);
      const double l = s.ellgrid[k - 1], m = s.Mu[s.Idx(a, n)];
      st.L += l * m;
      // Each unit of mass pays cf, entrants included; the closures correct for entry afterwards.
      st.Y += ((s.ellpow[k - 1] * e) - s.p.cf) * m;
    }
  }
}

void PolicyStatistics(const ModelState& s, Statistics& st) {
  double cost = 0.0, production = 0.0, still = 0.0, incumbents = 0.0;
  double employing = 0.0, per_worker = 0.0, labour = 0.0;
  double tfp = 0.0, tfp_emp = 0.0, tfp_output = 0.0, frictionless = 0.0;
  for (int a = 1; a <= s.na; ++a) {
    const double e = s.expagrid[a - 1];
    for (int n = 1; n <= s.nl; ++n) {
      const int i = s.Idx(a, n), k = s.DecN[i];
      const double m = s.Mu[i];
      // Exit dismisses the chosen workforce ell(k), on top of the cost of moving from n to k.
      const double exit = s.DecX[i] ? s.wage * (s.p.fire_cost * s.ellgrid[k - 1]) : 0.0;
      cost += m * (AdjustmentCost(s, s.wage, n, k) + exit);
      production += m * (s.expagrid[a - 1] * s.ellpow[k - 1]);
      labour += s.ellgrid[k - 1] * m;
      // Summed ahead of the k >= 2 test, so firms choosing the lowest level count in the
      // frictionless allocation too.
      frictionless += m * std::pow(e, 1.0 / (1.0 - s.p.alpha));
      // Keeps the division by ell(k) below away from the lowest level, which can be 0.
      if (k >= 2) {
        employing += m;
        per_worker += m * (s.expagrid[a - 1] * (s.ellpow[k - 1] / s.ellgrid[k - 1]));
        tfp += m * e;
        tfp_emp += m * (e * s.ellgrid[k - 1]);
        tfp_output += m * (e * (e * s.ellpow[k - 1]));
      }
      if (n >= 2) {
        incumbents += m;
        if (k == n) still += m;
      }
    }
  }
  st.AdjustCost = cost;
  st.TaxRevenue = s.p.output_tax * production;
  st.Inaction = still / incumbents;
  st.Productivity = production / labour;
  // Labour-weighted less unweighted mean output per worker. Firms with 1 worker making 1 and 3
  // workers making 6 give 7 / 4 - 1.5 = 0.25.
  st.OpCov = st.Productivity - per_worker / employing;
  st.Production = production;
  st.OpCovTfpEmp = tfp_emp / labour - tfp / employing;
  st.OpCovTfpOutput = tfp_output / production - tfp / employing;
  st.Frictionless = frictionless;
  const double alpha = s.p.alpha;
  st.TfpFirms = production / (std::pow(st.NFirm, 1.0 - alpha) * std::pow(labour, alpha));
  // The denominator is the output of the same labour when each firm's share is proportional to
  // e^(1 / (1 - alpha)).
  st.AllocEff = production / (std::pow(labour, alpha) * std::pow(frictionless, 1.0 - alpha));
  st.RelSizeExiters = st.AvgEmpExit / st.AvgEmp;
}

// The young firms' moments have no shortcut to check: the cohorts' own sums.
void YoungFirms(const ModelState& s, Statistics& st) {
  // Needs the finished NFirm, Emp and JCSum, so it follows FirmSums and JobFlows.
  AgeCohort cohort;
  const YoungMoments y = Young(s, cohort, st.NFirm, st.Emp, st.JCSum);
  st.ExitYoung = y.exit;
  st.EmpShareYoung = y.emp_share;
  st.AvgEmpYoung = y.avgemp;
  st.JCYoungShare = y.jc_share;
}

void TopShare(const ModelState& s, Statistics& st) {
  double top = 0.0;
  for (int a = 1; a <= s.na; ++a) {
    for (int n = 1; n <= s.nl; ++n) {
      if (s.DecN[s.Idx(a, n)] == s.nl) top += s.Mu[s.Idx(a, n)];
    }
  }
  st.TopShare = top / st.NFirm;
}

void CloseWageEquilibrium(const ModelState& s, Statistics& st) {
  const ReferenceValues& ref = kReference;
  Aggregates(s, st);
  // In exact arithmetic y_deduction2 cancels and leaves Y - (cf - ce_entry); taking it in two
  // steps fixes the rounding.
  st.YNet = (st.Y - ((s.p.cf - s.p.ce_entry) - ref.y_deduction2)) - ref.y_deduction2;
  if (s.p.cost_treatment == CostTreatment::kResource) st.YNet = st.YNet - st.AdjustCost;
  // Scales the industry so that output times disutility equals the wage, hence output is wage /
  // disutility up to rounding.
  st.MM = s.wage / (st.YNet * s.p.disutility);
  st.output = st.YNet * st.MM;
  st.labor = st.L * st.MM;
  st.Y_L = st.YNet / st.L;
  st.RelOutput = (st.YNet * st.MM) / ref.output;
  st.RelLabor = (st.L * st.MM) / ref.labor;
  st.RelYL = st.YNet / (st.L * ref.y_l);
  // The household's consumption: production less the incumbents' fixed
  // costs and the entrants' entry cost, cf - ce_entry, in place of their
  // first fixed cost (less the adjustment costs when they are resources).
  st.Consumption = st.Y + 1.0 * s.p.ce_entry;
  if (s.p.cost_treatment == CostTreatment::kResource) {
    st.Consumption = st.Consumption - st.AdjustCost;
  }
  // The same condition as for MM, with Consumption in place of YNet, so the two scales differ.
  st.MMHousehold = s.wage / (st.Consumption * s.p.disutility);
  st.ConsumptionHousehold = st.Consumption * st.MMHousehold;
  st.LaborHousehold = st.L * st.MMHousehold;
  st.ConsumptionFixedLabor = st.Consumption * st.MM;
  st.Tfp = (st.Production * st.MM) / std::pow(st.labor, s.p.alpha);
}

void CloseFixedWage(const ModelState& s, Statistics& st) {
  const ReferenceValues& ref = kReference;
  st.EntryValue = EntryValue(s);
  st.ce = st.EntryValue + s.p.cf;
  Aggregates(s, st);
  // With the wage given, the scale is the one that brings labour L to the reference amount.
  st.Scale = ref.labor / st.L;
  const double resource = s.p.cost_treatment == CostTreatment::kResource ? st.AdjustCost : 0.0;
  // A zero cost takes the branch without the deduction; a NaN cost counts as true and carries
  // through to output.
  st.output = resource ? ((st.Y - st.ce) - resource) * st.Scale : (st.Y - st.ce) * st.Scale;
  st.Y_L = st.output / ref.employment;
  st.AA = 1.0 / (resource ? ((st.Y - st.ce) - resource) * st.Scale : (st.Y - st.ce) * st.Scale);
  // Uses unscaled production and labour, unlike the wage closure, which multiplies both by MM.
  st.Tfp = st.Production / std::pow(st.L, s.p.alpha);
}

}  // namespace

void ComputeStatistics(const ModelState& s, Mode mode, Statistics& st) {
  const size_t states = static_cast<size_t>(s.states()), nl = static_cast<size_t>(s.nl);
  st.Reset(s);
  Work w;
  w.MuSurv.resize(states);
  w.NormMu.resize(states);
  w.logell.resize(nl);
  w.EntDist.resize(static_cast<size_t>(s.na));
  w.MuEntNext.resize(states);
  w.MuEnt2nd.resize(nl);
  st.mode = mode;
  st.wage = s.wage;
  FirmSums(s, st, w);
  Normalise(s, st, w);
  Growth(s, st, w);
  JobFlows(s, st, w);
  EntrantCohort(s, st, w);
  st.RelSizeEntrants = st.NewFirmSize / st.AvgEmp;
  PolicyStatistics(s, st);  // before the aggregates, which may deduct the costs
  if (mode == Mode::kWage) {
    CloseWageEquilibrium(s, st);
  } else {
    CloseFixedWage(s, st);
  }
  TopShare(s, st);
  YoungFirms(s, st);
  // Comparisons with NaN are false, so a NaN in a tested value makes the record not viable. MM and
  // labor are tested in wage mode alone, as the fixed-wage closure does not set them.
  st.viable =
      st.NFirm > 0 && st.output > 0 && (mode == Mode::kFixed || (st.MM > 0 && st.labor > 0));
}

}  // namespace firm::literal
