// solver/distribution.cc - distribution steps over the columns that hold mass.
#include "solver/distribution.h"

#include <cmath>

namespace firm {
namespace {

struct Columns {
  int count = 0;
  int n[nl];                // 1-based employment indices, ascending
  bool skip_zero = true;    // sources that add +0 may be skipped
};

// Column 1 and every column that DecN reaches. When the start breaks what the
// shortcuts rest on (mass elsewhere, a negative or -0 mass, a non-finite tra),
// all columns and all sources.
Columns ActiveColumns(const ModelState& s) {
  bool active[nl + 1] = {};
  active[1] = true;
  for (int i = 0; i < kStates; ++i) {
    const int k = s.DecN[i];
    if (k >= 1 && k <= nl) active[k] = true;
  }
  bool general = false;
  for (double t : s.tra) general |= !std::isfinite(t);
  for (int n = 1; n <= nl && !general; ++n) {
    for (int a = 1; a <= na; ++a) {
      const double mu = s.Mu[Idx(a, n)], old = s.MuOld[Idx(a, n)];
      general |= std::signbit(mu) || std::signbit(old);
      if (!active[n]) general |= mu != 0.0 || old != 0.0;
    }
  }
  Columns c;
  c.skip_zero = !general;
  for (int n = 1; n <= nl; ++n) {
    if (general || active[n]) c.n[c.count++] = n;
  }
  return c;
}

// Row a of tra made contiguous: next[a - 1][a' - 1] = tra(a, a').
struct TransitionRows {
  double next[na][na];
  explicit TransitionRows(const ModelState& s) {
    for (int a = 1; a <= na; ++a) {
      for (int b = 1; b <= na; ++b) next[a - 1][b - 1] = s.tra[Idx(a, b)];
    }
  }
};

// Mu(., k) += (d * tra(a, .)) * m, element by element.
void AddSource(double* __restrict target, const double* __restrict tra_row, double d, double m) {
  for (int b = 0; b < na; ++b) target[b] = ((d * tra_row[b]) * m) + target[b];
}

void Step(ModelState& s, const Columns& c, const TransitionRows& t) {
  for (int a = kFirstEntrant; a <= kLastEntrant; ++a) {
    s.Mu[Idx(a, 1)] = s.Mu[Idx(a, 1)] + s.p.entmass;
  }
  for (int a = 1; a <= na; ++a) {
    for (int i = 0; i < c.count; ++i) {
      const int n = c.n[i];
      const double m = s.MuOld[Idx(a, n)];
      const int x = s.DecX[Idx(a, n)];
      if (c.skip_zero && (m == 0.0 || (x == 1 && std::isfinite(m)))) continue;  // adds +0
      const int k = s.DecN[Idx(a, n)];
      if (k < 1 || k > nl) continue;  // reaches no target
      AddSource(&s.Mu[Idx(1, k)], t.next[a - 1], 1.0 - x, m);
    }
  }
}

double ColumnsError(const ModelState& s, const Columns& c) {
  double err = 0.0;
  for (int i = 0; i < c.count && !std::isnan(err); ++i) {
    const int n = c.n[i];
    const double e = MaxAbsDiff(&s.MuOld[Idx(1, n)], &s.Mu[Idx(1, n)], na);
    if (e > err || std::isnan(e)) err = e;
  }
  return err;
}

}  // namespace

LoopOutcome SolveDistribution(ModelState& s, DistributionObserver* observer) {
  const Columns c = ActiveColumns(s);
  const TransitionRows t(s);
  LoopOutcome out;
  s.iter = 1;
  for (;;) {
    Step(s, c, t);
    s.Err = ColumnsError(s, c);
    out.iterations = s.iter;
    out.last_error = s.Err;
    if (!(s.Err > s.p.tolMu)) break;
    for (int i = 0; i < c.count; ++i) {
      const int n = c.n[i];
      for (int a = 1; a <= na; ++a) {
        s.MuOld[Idx(a, n)] = s.Mu[Idx(a, n)];
        s.Mu[Idx(a, n)] = 0.0;
      }
    }
    if (observer) observer->AfterStep(s);
    ++s.iter;
    if (s.iter > s.p.maxitMu) {
      out.at_cap = true;
      s.Mu = s.MuOld;  // keep the last distribution rather than the cleared array
      break;
    }
  }
  return out;
}

}  // namespace firm
