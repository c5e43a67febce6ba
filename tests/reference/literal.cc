// tests/reference/literal.cc - literal transcriptions used as test oracles.
#include "tests/reference/literal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace firm::literal {
namespace {

// Solves a firm's choice problem by plain iteration on a ModelState and reports how many passes
// each loop ran. A value step reads WOld and fills W, DecN and DecX. The surrounding loop measures
// the largest gap between W and WOld, then either stops or copies W into WOld. The wage loop wraps
// whole value solves, and the distribution loop pushes mass from MuOld into Mu through the DecN
// and DecX that a value solve must already have left in the state.
double LargestAbsDiff(const ModelState& s, const std::vector<double>& x,
                      const std::vector<double>& y) {
  double err = 0.0;
  for (int a = 1; a <= s.na; ++a) {
    for (int n = 1; n <= s.nl; ++n) {
      const double d = std::fabs(x[s.Idx(a, n)] - y[s.Idx(a, n)]);
      // Once err is NaN it stays NaN, so one bad entry reaches the caller, whose negated test then
      // ends the loop.
      if (!std::isnan(err) && (d > err || std::isnan(d))) err = d;
    }
  }
  return err;
}

}  // namespace

double ExpectedValue(const ModelState& s, int a, int k) {
  const auto p = [&](int b) { return s.tra[s.Idx(a, b)] * s.WOld[s.Idx(b, k)]; };
  if (s.na == 20) {
    const double S1 = ((((0.0 + p(1)) + p(5)) + p(9)) + p(13)) + p(17);
    const double S2 = ((((0.0 + p(2)) + p(6)) + p(10)) + p(14)) + p(18);
    const double S3 = ((((0.0 + p(3)) + p(7)) + p(11)) + p(15)) + p(19);
    const double S4 = ((((0.0 + p(4)) + p(8)) + p(12)) + p(16)) + p(20);
    return (S1 + S3) + (S2 + S4);
  }
  // The four partial sums fix the rounding order, which a plain running sum would change. With na
  // = 6 the result is ((p1 + p5) + p3) + ((p2 + p6) + p4).
  double S[4] = {0.0, 0.0, 0.0, 0.0};
  for (int b = 1; b <= s.na; ++b) S[(b - 1) % 4] = S[(b - 1) % 4] + p(b);
  return (S[0] + S[2]) + (S[1] + S[3]);
}

void BellmanStep(ModelState& s, ChoiceScratch& scratch, bool by_rows) {
  std::vector<double>& VChoice = scratch.VChoice;
  std::vector<int32_t>& XChoice = scratch.XChoice;
  double& EV = scratch.EV;
  VChoice.resize(static_cast<size_t>(s.nl));
  XChoice.resize(static_cast<size_t>(s.nl));
  for (int a = 1; a <= s.na; ++a) {
    for (int n = 1; n <= s.nl; ++n) {
      if (by_rows && n > 1) {
        s.W[s.Idx(a, n)] = s.W[s.Idx(a, 1)];
        s.DecN[s.Idx(a, n)] = s.DecN[s.Idx(a, 1)];
        s.DecX[s.Idx(a, n)] = s.DecX[s.Idx(a, 1)];
        continue;
      }
      for (int k = 1; k <= s.nl; ++k) {
        EV = ExpectedValue(s, a, k);
        double c;
        // An EV of exactly zero, or NaN, takes the other branch and keeps the firm in.
        if (EV < 0.0) {
          XChoice[k - 1] = 1;
          c = 0.0;
        } else {
          XChoice[k - 1] = 0;
          c = EV;
        }
        VChoice[k - 1] =
            ((std::exp(s.agrid[a - 1]) * std::pow(s.ellgrid[k - 1], s.p.alpha) - s.p.cf) +
             s.p.beta * c) -
            s.ellgrid[k - 1] * s.wage;
      }
      double best = -std::numeric_limits<double>::infinity();
      int index = 1;
      for (int k = 1; k <= s.nl; ++k) {
        // The strict test gives ties to the lowest k and passes over NaN; if no value beats minus
        // infinity, index stays 1.
        if (VChoice[k - 1] > best) {
          best = VChoice[k - 1];
          index = k;
        }
      }
      s.W[s.Idx(a, n)] = best;
      s.DecN[s.Idx(a, n)] = index;
      s.DecX[s.Idx(a, n)] = XChoice[index - 1];
    }
  }
}

void PolicyStep(ModelState& s) {
  const double wage = s.wage;
  for (int a = 1; a <= s.na; ++a) {
    for (int n = 1; n <= s.nl; ++n) {
      double best = -std::numeric_limits<double>::infinity();
      int index = 1, exit = 0;
      for (int k = 1; k <= s.nl; ++k) {
        const double ev = ExpectedValue(s, a, k);
        double x = 0.0;
        if (s.p.fire_cost > 0.0) x = -(wage * (s.p.fire_cost * s.ellgrid[k - 1]));
        int xchoice;
        double c;
        // Exit is judged against the cost of firing everyone: with wage 1, fire_cost 0.5 and ell
        // 10, x is -5, so an ev of -3 stays and -6 exits.
        if (ev < x) {
          xchoice = 1;
          c = x;
        } else {
          xchoice = 0;
          c = ev;
        }
        double p = std::exp(s.agrid[a - 1]) * std::pow(s.ellgrid[k - 1], s.p.alpha);
        if (s.p.output_tax > 0.0) p = p * (1.0 - s.p.output_tax);
        // Staying at k = n costs nothing. At most one of the next two tests holds, so hiring and
        // firing costs are never both charged.
        double A = 0.0;
        if (k > n) A = wage * (s.p.hire_cost * (s.ellgrid[k - 1] - s.ellgrid[n - 1]));
        if (k < n) A = wage * (s.p.fire_cost * (s.ellgrid[n - 1] - s.ellgrid[k - 1]));
        const double v = (((p - s.p.cf) + s.p.beta * c) - s.ellgrid[k - 1] * wage) - A;
        if (v > best) {
          best = v;
          index = k;
          // Saved with the winner because xchoice is overwritten by the next k.
          exit = xchoice;
        }
      }
      s.W[s.Idx(a, n)] = best;
      s.DecN[s.Idx(a, n)] = index;
      s.DecX[s.Idx(a, n)] = exit;
    }
  }
}

int SolvePolicy(ModelState& s) {
  s.iter = 1;
  for (;;) {
    PolicyStep(s);
    s.Err = LargestAbsDiff(s, s.WOld, s.W);
    // Tested before the copy, so on convergence WOld still holds the previous step.
    if (!(s.Err > s.p.tolV)) return s.iter;
    s.WOld = s.W;
    // With maxitV = 3 the third step raises iter to 4 and 3 is returned; a cap below 1 still runs
    // one step.
    if (++s.iter > s.p.maxitV) return s.iter - 1;
  }
}

int SolveValueFunction(ModelState& s, ChoiceScratch& scratch, bool by_rows) {
  s.iter = 1;
  for (;;) {
    BellmanStep(s, scratch, by_rows);
    s.Err = LargestAbsDiff(s, s.WOld, s.W);
    if (!(s.Err > s.p.tolV)) return s.iter;
    s.WOld = s.W;
    ++s.iter;
    if (s.iter > s.p.maxitV) return s.iter - 1;
  }
}

void BellmanStep(ModelState& s, bool by_rows) {
  ChoiceScratch scratch;
  BellmanStep(s, scratch, by_rows);
}

int SolveValueFunction(ModelState& s, bool by_rows) {
  ChoiceScratch scratch;
  return SolveValueFunction(s, scratch, by_rows);
}

int SolveWage(ModelState& s) {
  for (int i = 1;; ++i) {
    // WOld is not reset between wages, so each solve starts from the values of the last one.
    SolveValueFunction(s, true);
    double entry = s.entmass * s.W[s.Idx(s.p.ent_first, 1)];
    for (int a = s.p.ent_first + 1; a <= s.p.ent_last; ++a) {
      entry = entry + s.entmass * s.W[s.Idx(a, 1)];
    }
    const double err_ce = entry + s.p.ce_entry;
    if (!(std::fabs(err_ce) > s.p.tolWage)) return i;
    // The wage moves by the signed gap: entry 5.2 with ce_entry -5 and wage_step 0.1 raises it by
    // 0.02.
    const double new_wage = s.wage + (err_ce * s.p.wage_step);
    if (!(new_wage > 0.0 && std::isfinite(new_wage))) return i;  // no wage to solve at
    s.wage = new_wage;
    // At the cap the wage has already moved, while W still belongs to the wage before it.
    if (i + 1 > s.p.maxitWage) return i;
  }
}

// Both forms add into Mu, so it must be zero on entry.
void DistributionStep(ModelState& s, bool by_sources) {
  const int na = s.na, nl = s.nl;
  if (by_sources) {
    for (int b = s.p.ent_first; b <= s.p.ent_last; ++b) {
      s.Mu[s.Idx(b, 1)] = s.Mu[s.Idx(b, 1)] + s.entmass;
    }
    for (int a = 1; a <= na; ++a) {
      for (int n = 1; n <= nl; ++n) {
        const int k = s.DecN[s.Idx(a, n)];
        // A state that exits has d = 0 and passes no mass on.
        const double d = 1.0 - s.DecX[s.Idx(a, n)];
        for (int b = 1; b <= na; ++b) {
          s.Mu[s.Idx(b, k)] = ((d * s.tra[s.Idx(a, b)]) * s.MuOld[s.Idx(a, n)]) + s.Mu[s.Idx(b, k)];
        }
      }
    }
    return;
  }
  for (int b = 1; b <= na; ++b) {
    for (int k = 1; k <= nl; ++k) {
      // Entrants go in before any source, as in the scatter form, so the additions round alike.
      if (k == 1 && b >= s.p.ent_first && b <= s.p.ent_last) {
        s.Mu[s.Idx(b, 1)] = s.Mu[s.Idx(b, 1)] + s.entmass;
      }
      for (int a = 1; a <= na; ++a) {
        for (int n = 1; n <= nl; ++n) {
          if (s.DecN[s.Idx(a, n)] != k) continue;
          const double d = 1.0 - s.DecX[s.Idx(a, n)];
          s.Mu[s.Idx(b, k)] = ((d * s.tra[s.Idx(a, b)]) * s.MuOld[s.Idx(a, n)]) + s.Mu[s.Idx(b, k)];
        }
      }
    }
  }
}

int SolveDistribution(ModelState& s, bool by_sources) {
  s.iter = 1;
  for (;;) {
    DistributionStep(s, by_sources);
    s.Err = LargestAbsDiff(s, s.MuOld, s.Mu);
    if (!(s.Err > s.p.tolMu)) return s.iter;
    s.MuOld = s.Mu;
    // Without this the next step would add to the old mass; at the cap the last distribution
    // survives only in MuOld.
    std::fill(s.Mu.begin(), s.Mu.end(), 0.0);
    ++s.iter;
    if (s.iter > s.p.maxitMu) return s.iter - 1;
  }
}

}  // namespace firm::literal
