// tests/reference/literal.cc - literal transcriptions used as test oracles.
#include "tests/reference/literal.h"

#include <cmath>
#include <limits>

namespace firm::literal {
namespace {

double LargestAbsDiff(const std::array<double, kStates>& x, const std::array<double, kStates>& y) {
  double err = 0.0;
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) {
      const double d = std::fabs(x[Idx(a, n)] - y[Idx(a, n)]);
      if (!std::isnan(err) && (d > err || std::isnan(d))) err = d;
    }
  }
  return err;
}

}  // namespace

double ExpectedValue(const ModelState& s, int a, int k) {
  const auto p = [&](int b) { return s.tra[Idx(a, b)] * s.WOld[Idx(b, k)]; };
  if constexpr (na != 20) {  // larger benchmark grids: the same grouping, looped
    double S[4] = {0.0, 0.0, 0.0, 0.0};
    for (int b = 1; b <= na; ++b) S[(b - 1) % 4] = S[(b - 1) % 4] + p(b);
    return (S[0] + S[2]) + (S[1] + S[3]);
  }
  const double S1 = ((((0.0 + p(1)) + p(5)) + p(9)) + p(13)) + p(17);
  const double S2 = ((((0.0 + p(2)) + p(6)) + p(10)) + p(14)) + p(18);
  const double S3 = ((((0.0 + p(3)) + p(7)) + p(11)) + p(15)) + p(19);
  const double S4 = ((((0.0 + p(4)) + p(8)) + p(12)) + p(16)) + p(20);
  return (S1 + S3) + (S2 + S4);
}

void ValueSweep(ModelState& s, bool by_rows) {
  for (int a = 1; a <= na; ++a) {
    for (int n = 1; n <= nl; ++n) {
      if (by_rows && n > 1) {
        s.W[Idx(a, n)] = s.W[Idx(a, 1)];
        s.DecN[Idx(a, n)] = s.DecN[Idx(a, 1)];
        s.DecX[Idx(a, n)] = s.DecX[Idx(a, 1)];
        continue;
      }
      for (int k = 1; k <= nl; ++k) {
        s.EV = ExpectedValue(s, a, k);
        double c;
        if (s.EV < 0.0) {
          s.XChoice[k - 1] = 1;
          c = 0.0;
        } else {
          s.XChoice[k - 1] = 0;
          c = s.EV;
        }
        s.VChoice[k - 1] =
            ((std::exp(s.agrid[a - 1]) * std::pow(s.ellgrid[k - 1], s.p.alpha) - s.p.cf) +
             s.p.beta * c) -
            s.ellgrid[k - 1] * s.wage;
      }
      double best = -std::numeric_limits<double>::infinity();
      int index = 1;
      for (int k = 1; k <= nl; ++k) {
        if (s.VChoice[k - 1] > best) {
          best = s.VChoice[k - 1];
          index = k;
        }
      }
      s.W[Idx(a, n)] = best;
      s.DecN[Idx(a, n)] = index;
      s.DecX[Idx(a, n)] = s.XChoice[index - 1];
    }
  }
}

int SolveValueFunction(ModelState& s, bool by_rows) {
  s.iter = 1;
  for (;;) {
    ValueSweep(s, by_rows);
    s.Err = LargestAbsDiff(s.WOld, s.W);
    if (!(s.Err > s.p.tolV)) return s.iter;
    s.WOld = s.W;
    ++s.iter;
    if (s.iter > s.p.maxitV) return s.iter - 1;
  }
}

int SolveWage(ModelState& s) {
  for (int i = 1;; ++i) {
    SolveValueFunction(s, true);
    double entry = 0.125 * s.W[Idx(6, 1)];
    for (int a = 7; a <= 13; ++a) entry = entry + 0.125 * s.W[Idx(a, 1)];
    const double err_ce = entry + s.p.ce_entry;
    if (!(std::fabs(err_ce) > s.p.tolWage)) return i;
    s.wage = s.wage + (err_ce * s.p.wage_step);
    if (i + 1 > s.p.maxitWage) return i;
  }
}

void DistributionStep(ModelState& s) {
  for (int b = 1; b <= na; ++b) {
    for (int k = 1; k <= nl; ++k) {
      if (k == 1 && b >= kFirstEntrant && b <= kLastEntrant) {
        s.Mu[Idx(b, 1)] = s.Mu[Idx(b, 1)] + s.p.entmass;
      }
      for (int a = 1; a <= na; ++a) {
        for (int n = 1; n <= nl; ++n) {
          if (s.DecN[Idx(a, n)] != k) continue;
          const double d = 1.0 - s.DecX[Idx(a, n)];
          s.Mu[Idx(b, k)] = ((d * s.tra[Idx(a, b)]) * s.MuOld[Idx(a, n)]) + s.Mu[Idx(b, k)];
        }
      }
    }
  }
}

int SolveDistribution(ModelState& s) {
  s.iter = 1;
  for (;;) {
    DistributionStep(s);
    s.Err = LargestAbsDiff(s.MuOld, s.Mu);
    if (!(s.Err > s.p.tolMu)) return s.iter;
    s.MuOld = s.Mu;
    s.Mu.fill(0.0);
    ++s.iter;
    if (s.iter > s.p.maxitMu) return s.iter - 1;
  }
}

}  // namespace firm::literal
