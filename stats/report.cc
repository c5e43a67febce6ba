// stats/report.cc - ReportStatistics: distribution, entrant cohort, aggregates.
#include "stats/report.h"

#include <cassert>
#include <cmath>

#include "core/entry_value.h"
#include "io/text_format.h"

namespace firm {
namespace {

// Reference values of the calibration, single-precision decimals widened.
constexpr double kYDeduction = Widen(9.0445f);      // first deduction from Y
constexpr double kYDeduction2 = 0.5;                // second deduction (exact)
constexpr double kMMFactor = Widen(1.362258f);
constexpr double kRefOutput = Widen(0.734075f);
constexpr double kRefLabor = Widen(0.6f);           // also the scaled employment
constexpr double kRefYL = Widen(1.223459f);
constexpr double kEmployment = 0.6;                 // exact double, divisor of "Y/L="

void Print(TextSink& console, std::string_view label, double x) {
  console.Write([&](std::string& out) { AppendFreeFormLine(out, label, x); });
}

void Log(TextSink& log, std::string_view label, double x) {
  log.Write([&](std::string& out) { AppendLabelValueLine(out, label, x); });
}

// The choice k counts from 1 while the arrays count from 0, hence the k - 1 at each use. The range
// check is an assert, so a build with NDEBUG goes without it.
int Choice(const ModelState& s, int a, int n) {
  const int k = s.DecN[Idx(a, n)];
  assert(k >= 1 && k <= nl);
  return k;
}

// Runs first: the later passes divide by its NFirm, NSurv and Emp and weight by its MuSurv.
// Employment here is the level a firm chooses, ell(k), and not the level n it carries in.
void FirmSums(const ModelState& s, Statistics& st, TextSink& console) {
  const auto& ell = s.ellgrid;
  st.NFirm = st.NExit = st.Emp = st.EmpSq = st.EmpExit = st.NSurv = st.EmpSurv = 0.0;
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) {
      const bool entrants = n == 1 && a >= kFirstEntrant && a <= kLastEntrant;
      const double mu = s.Mu[Idx(a, n)];
      // Entrants arrive at n = 1 with mass entmass, so taking that off leaves the older firms that
      // also carry in the first level. In all other states Mu is kept whole.
      st.MuSurv[Idx(a, n)] = entrants ? mu - s.p.entmass : mu;
    }
    for (int n = 1; n <= nl; ++n) {
      const double m = s.Mu[Idx(a, n)];
      const double x = s.DecX[Idx(a, n)];
      const double sv = st.MuSurv[Idx(a, n)];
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
  st.AvgEmpSurv = st.EmpSurv / st.NSurv;
  st.AvgEmpExit = st.EmpExit / st.NExit;
  // The mean size weighted by employment rather than by firms. With one firm of 10 and one of 30,
  // Emp is 40 and EmpSq is 100 + 900 = 1000, which gives 25, while AvgEmp gives 20.
  st.CoworkerMean = st.EmpSq / st.Emp;
  st.ExitRate = st.NExit / st.NFirm;
  st.AvgEmp = st.Emp / st.NFirm;
  Print(console, "number of firms=", st.NFirm);
  Print(console, "exitrate= (37%)", st.ExitRate);
  Print(console, "avgemp= (61.7)", st.AvgEmp);
  Print(console, "avgemp (not new firms)=", st.AvgEmpSurv);
  Print(console, "avgemp of exit firms= ", st.AvgEmpExit);
  Print(console, "coworker mean=", st.CoworkerMean);
}

// Needs NSurv and NFirm from FirmSums. One flat loop serves both arrays because they share the
// state layout. Mu1 then regroups the normalised mass by the level chosen instead of the level
// carried in.
void Normalise(const ModelState& s, Statistics& st) {
  for (int i = 0; i < kStates; ++i) {
    st.NormMuSurv[i] = st.MuSurv[i] / st.NSurv;
    st.NormMu[i] = s.Mu[i] / st.NFirm;
  }
  st.Mu1.fill(0.0);
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) st.Mu1[Choice(s, a, n) - 1] += st.NormMu[Idx(a, n)];
  }
}

// Over states with employment carried in and chosen both positive (n, k >= 2),
// weighted by NormMuSurv without renormalising to those states.
void Growth(const ModelState& s, Statistics& st, TextSink& console) {
  double logell[nl];
  // logell[0] stays unset. Both passes below start at n = 2 and skip k < 2, so it is never read; a
  // loop widened to the first level would have to fill it.
  for (int k = 2; k <= nl; ++k) logell[k - 1] = std::log(s.ellgrid[k - 1]);
  st.MeanG = st.MeanLogN = st.MeanLogK = 0.0;
  for (int a = 1; a <= na; ++a) {
    for (int n = 2; n <= nl; ++n) {
      const int k = Choice(s, a, n);
      if (k < 2) continue;
      const double ln = logell[n - 1], lk = logell[k - 1], w = st.NormMuSurv[Idx(a, n)];
      st.MeanG += (lk - ln) * w;
      st.MeanLogN += ln * w;
      st.MeanLogK += w * lk;
    }
  }
  // A second pass, since the deviations need the finished means. The weights may sum to less than
  // 1, which shows in the moments: if the states counted hold 0.9 of the mass and each firm there
  // grows by 0.1 in logs, MeanG is 0.09 and VarG is 0.01 * 0.01 * 0.9 = 0.00009, not 0.
  st.VarLogK = st.VarG = st.VarLogN = st.CovLogNK = 0.0;
  for (int a = 1; a <= na; ++a) {
    for (int n = 2; n <= nl; ++n) {
      const int k = Choice(s, a, n);
      if (k < 2) continue;
      const double ln = logell[n - 1], lk = logell[k - 1], w = st.NormMuSurv[Idx(a, n)];
      const double dk = lk - st.MeanLogK, dn = ln - st.MeanLogN;
      // Equal to (lk - ln) - MeanG in exact arithmetic; regrouping the terms can change the last
      // bits of VarG.
      const double g = (lk - st.MeanG) - ln;
      st.VarLogK += (dk * dk) * w;
      st.VarG += (g * g) * w;
      st.VarLogN += (dn * dn) * w;
      st.CovLogNK += (w * dn) * dk;
    }
  }
  st.Correlation = st.CovLogNK / std::sqrt(st.VarLogN * st.VarLogK);
  Print(console, "VarG= (target 0.53)", st.VarG);
  Print(console, "Correlation= (target 0.93)", st.Correlation);
}

// An exiting firm destroys the jobs it chose; a change of index creates or
// destroys the difference, the entrants' jobs included.
void JobFlows(const ModelState& s, Statistics& st, TextSink& console) {
  const auto& ell = s.ellgrid;
  st.sizedist.fill(0.0);
  st.JCSum = st.JDSum = 0.0;
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) {
      const int k = Choice(s, a, n);
      const double m = s.Mu[Idx(a, n)];
      // An exiting firm also passes through the two index tests below. One that goes from 30 to 20
      // and exits destroys 20 here and 10 there, 30 in all; one that goes from 20 to 30 and exits
      // creates 10 and destroys 30.
      if (s.DecX[Idx(a, n)] == 1) st.JDSum += m * ell[k - 1];
      // The same sums in the same order as Mu1 in Normalise, so the two arrays agree.
      st.sizedist[k - 1] += st.NormMu[Idx(a, n)];
      if (k > n) st.JCSum += (ell[k - 1] - ell[n - 1]) * m;
      if (k < n) st.JDSum += (ell[n - 1] - ell[k - 1]) * m;
    }
  }
  st.JC = st.JCSum / st.Emp;
  st.JD = st.JDSum / st.Emp;
  Print(console, "JC=", st.JC);
  Print(console, "JD=", st.JD);
}

// Follows the entrants over two periods. Their choices from n = 1 fill MuEnt1st, the survivors
// move through tra into MuEntNext, and the choices made there fill MuEnt2nd. Exit is applied once,
// between the periods, so MuEnt2nd still includes firms that exit after the second.
void EntrantCohort(const ModelState& s, Statistics& st, TextSink& console) {
  const auto& ell = s.ellgrid;
  for (int a = 1; a <= na; ++a) {
    st.EntDist[a - 1] = a >= kFirstEntrant && a <= kLastEntrant ? s.p.entmass : 0.0;
  }
  st.NewFirmSize = 0.0;
  st.MuEntNext.fill(0.0);
  st.MuEnt1st.fill(0.0);
  for (int a = 1; a <= na; ++a) {
    const int k = Choice(s, a, 1);
    const double e = st.EntDist[a - 1];
    const double d = 1.0 - s.DecX[Idx(a, 1)];
    st.MuEnt1st[k - 1] += e;
    // A total over the entrant mass: it is not divided by that mass, so it scales with entmass.
    st.NewFirmSize += ell[k - 1] * e;
    // The level chosen now is the level carried in next period, so the mass lands in column k. An
    // exiting row has d = 0 and adds nothing.
    for (int j = 1; j <= na; ++j) st.MuEntNext[Idx(j, k)] += (s.tra[Idx(a, j)] * e) * d;
  }
  st.MuEnt2nd.fill(0.0);
  // Several rows a can add to the same next state, so MuEntNext must be complete before its
  // choices are summed.
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) st.MuEnt2nd[Choice(s, a, n) - 1] += st.MuEntNext[Idx(a, n)];
  }
  for (int c = 0; c < 4; ++c) st.E[c] = st.Z[c] = 0.0;
  st.Etot = st.Ztot = 0.0;
  for (int k = 1; k <= nl; ++k) {
    // Classes count from 1 and the arrays from 0. A level of class 0 enters only the totals below.
    if (const int c = SizeClass(ell[k - 1]); c > 0) {
      st.E[c - 1] += st.MuEnt1st[k - 1];
      st.Z[c - 1] += st.MuEnt2nd[k - 1];
    }
    st.Etot += st.MuEnt1st[k - 1];
    st.Ztot += st.MuEnt2nd[k - 1];
  }
  // Both periods are pooled, so a firm that survives its first counts twice. With E = 0.8 of Etot
  // = 1.0 and Z = 0.5 of Ztot = 0.6, the share is 1.3 / 1.6 = 0.8125.
  for (int c = 0; c < 4; ++c) st.share[c] = (st.E[c] + st.Z[c]) / (st.Etot + st.Ztot);
  Print(console, "Entrant size target1= (0.74)", st.share[0]);
  Print(console, "Entrant size target2= (0.18)", st.share[1]);
  Print(console, "Entrant size target3= (0.08)", st.share[2]);
  Print(console, "Entrant size target4= (0.01)", st.share[3]);
  Print(console, "NewFirmSize=", st.NewFirmSize);
}

// Output less fixed costs and employment over every firm, entrants and
// exiting firms included.
void Aggregates(const ModelState& s, Statistics& st) {
  st.Y = st.L = 0.0;
  for (int a = 1; a <= na; ++a) {
    const double e = s.expagrid[a - 1];
    for (int n = 1; n <= nl; ++n) {
      const int k = Choice(s, a, n);
      const double l = s.ellgrid[k - 1], m = s.Mu[Idx(a, n)];
      st.L += l * m;
      // The fixed cost is inside the product with m, so each firm pays it once whatever level it
      // chooses, and Y is already net of it when the closings subtract more.
      st.Y += ((s.ellpow[k - 1] * e) - s.p.cf) * m;
    }
  }
}

void CloseWageEquilibrium(const ModelState& s, Statistics& st, TextSink& console,
                          TextSink& log) {
  Aggregates(s, st);
  const double ynet = (st.Y - kYDeduction) - kYDeduction2;
  // With this factor ynet * MM reduces to wage / kMMFactor up to rounding, so the scaled output
  // moves with the wage alone. Labor takes the same factor, and Y/L needs none because it would
  // cancel.
  st.MM = s.wage / (ynet * kMMFactor);
  Print(console, "MM=", st.MM);
  Print(console, "wage=", s.wage);
  Print(console, "output=", ynet * st.MM);
  Print(console, "labor=", st.L * st.MM);
  Print(console, "Y/L=", ynet / st.L);
  Print(console, "JC=", st.JC);
  Print(console, "JD=", st.JD);
  Log(log, "wage=", s.wage);
  Log(log, "relative output=", (ynet * st.MM) / kRefOutput);
  Log(log, "relative labor=", (st.L * st.MM) / kRefLabor);
  Log(log, "relative Y/L=", ynet / (st.L * kRefYL));
  Log(log, "JC=", st.JC);
  Log(log, "JD=", st.JD);
}

// Output is scaled to an employment of 0.6; AA is its reciprocal.
void CloseFixedWage(const ModelState& s, Statistics& st, TextSink& console, TextSink& log) {
  st.EntryValue = EntryValue(s);
  st.ce = st.EntryValue + s.p.cf;
  Print(console, "ce=", st.ce);
  Aggregates(s, st);
  // Makes L * Scale equal kRefLabor. With L = 1.2 the scale is about 0.5, so Y - ce = 2 gives an
  // output of about 1 and a Y/L of about 1.67.
  st.Scale = kRefLabor / st.L;
  const double output = (st.Y - st.ce) * st.Scale;
  Print(console, "output=", output);
  // The divisor is the double 0.6 while Scale holds the widened single, so this differs from (Y -
  // ce) / L by a few parts in 10^8.
  Print(console, "Y/L=", output / kEmployment);
  Log(log, "output=", output);
  Log(log, "Y/L=", output / kEmployment);
  st.AA = 1.0 / ((st.Y - st.ce) * st.Scale);
  Print(console, "AA=", st.AA);
}

}  // namespace

// Lower bounds are inclusive and upper bounds exclusive: 19.9 is class 1 and 20.0 is class 2.
int SizeClass(double level) {
  if (level < 20.0) return 1;
  if (level >= 20.0 && level < 100.0) return 2;
  if (level >= 100.0 && level < 499.0) return 3;
  if (level >= 500.0) return 4;
  return 0;
}

// The order matters: Normalise needs the sums of FirmSums, Growth and JobFlows need the normalised
// masses, and the wage closing prints the JC and JD of JobFlows. EntrantCohort reads no earlier
// result, but its place sets the order of the console lines. Each pass resets what it accumulates,
// so st can be used again.
void ReportStatistics(const ModelState& s, Statistics& st, Program program, TextSink& console,
                      TextSink& log) {
  FirmSums(s, st, console);
  Normalise(s, st);
  Growth(s, st, console);
  JobFlows(s, st, console);
  EntrantCohort(s, st, console);
  if (program == Program::kWageEquilibrium) {
    CloseWageEquilibrium(s, st, console, log);
  } else {
    CloseFixedWage(s, st, console, log);
  }
}

}  // namespace firm
