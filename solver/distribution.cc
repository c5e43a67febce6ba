// solver/distribution.cc - distribution steps over the columns that hold mass.
#include "solver/distribution.h"

#include <algorithm>
#include <cmath>

namespace firm {
namespace {

struct Columns {
  int count = 0;
  const int32_t* n = nullptr;  // 1-based employment indices, ascending
  bool skip_zero = true;       // sources that add +0 may be skipped
};

// Column 1 and every column that DecN reaches. When the start breaks what the
// shortcuts rest on (mass elsewhere, a negative or -0 mass, a non-finite tra),
// all columns and all sources.
Columns ActiveColumns(const ModelState& s, SolverWorkspace& ws) {
  const int na = s.na, nl = s.nl;
  uint8_t* active = ws.active.data();
  std::fill(ws.active.begin(), ws.active.end(), 0);
  active[1] = 1;
  for (int i = 0; i < s.states(); ++i) {
    const int k = s.DecN[i];
    if (k >= 1 && k <= nl) active[k] = 1;
  }
  bool general = false;
  for (double t : s.tra) general |= !std::isfinite(t);
  for (int n = 1; n <= nl && !general; ++n) {
    for (int a = 1; a <= na; ++a) {
      const double mu = s.Mu[s.Idx(a, n)], old = s.MuOld[s.Idx(a, n)];
      general |= std::signbit(mu) || std::signbit(old);
      if (!active[n]) general |= mu != 0.0 || old != 0.0;
    }
  }
  Columns c;
  c.skip_zero = !general;
  for (int n = 1; n <= nl; ++n) {
    if (general || active[n]) ws.columns[c.count++] = n;
  }
  c.n = ws.columns.data();
  return c;
}

// Row a of tra made contiguous: next[(a - 1) na + a' - 1] = tra(a, a').
void TransitionRows(const ModelState& s, SolverWorkspace& ws) {
  const int na = s.na;
  for (int a = 1; a <= na; ++a) {
    for (int b = 1; b <= na; ++b) ws.next[(a - 1) * na + (b - 1)] = s.tra[s.Idx(a, b)];
  }
}

// Mu(., k) += (d * tra(a, .)) * m, element by element.
void AddSource(double* __restrict target, const double* __restrict tra_row, double d, double m,
               int na) {
  for (int b = 0; b < na; ++b) target[b] = ((d * tra_row[b]) * m) + target[b];
}

void Step(ModelState& s, const Columns& c, const SolverWorkspace& ws) {
  const int na = s.na, nl = s.nl;
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) {
    s.Mu[s.Idx(a, 1)] = s.Mu[s.Idx(a, 1)] + s.entmass;
  }
  for (int a = 1; a <= na; ++a) {
    const double* tra_row = &ws.next[(a - 1) * na];
    for (int i = 0; i < c.count; ++i) {
      const int n = c.n[i];
      const double m = s.MuOld[s.Idx(a, n)];
      const int x = s.DecX[s.Idx(a, n)];
      if (c.skip_zero && (m == 0.0 || (x == 1 && std::isfinite(m)))) continue;  // adds +0
      const int k = s.DecN[s.Idx(a, n)];
      if (k < 1 || k > nl) continue;  // reaches no target
      AddSource(&s.Mu[s.Idx(1, k)], tra_row, 1.0 - x, m, na);
    }
  }
}

double ColumnsError(const ModelState& s, const Columns& c) {
  double err = 0.0;
  for (int i = 0; i < c.count && !std::isnan(err); ++i) {
    const int n = c.n[i];
    const double e = MaxAbsDiff(&s.MuOld[s.Idx(1, n)], &s.Mu[s.Idx(1, n)], s.na);
    if (e > err || std::isnan(e)) err = e;
  }
  return err;
}

}  // namespace

LoopOutcome SolveDistribution(ModelState& s, SolverWorkspace& ws,
                              DistributionObserver* observer) {
  const Columns c = ActiveColumns(s, ws);
  TransitionRows(s, ws);
  LoopOutcome out;
  s.iter = 1;
  for (;;) {
    Step(s, c, ws);
    s.Err = ColumnsError(s, c);
    out.iterations = s.iter;
    out.last_error = s.Err;
    if (!(s.Err > s.p.tolMu)) break;
    for (int i = 0; i < c.count; ++i) {
      const int n = c.n[i];
      for (int a = 1; a <= s.na; ++a) {
        s.MuOld[s.Idx(a, n)] = s.Mu[s.Idx(a, n)];
        s.Mu[s.Idx(a, n)] = 0.0;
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
