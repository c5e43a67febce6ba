// solver/distribution.cc - distribution steps over the columns that hold mass.
#include "solver/distribution.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace firm {
namespace {

struct Columns {
  int count = 0;
  const int32_t* n = nullptr;  // 1-based employment indices, ascending
  bool skip_zero = true;       // sources that add +0 may be skipped
  bool finite = true;          // every MuOld mass in the columns is finite
};

// Column 1 and every column that DecN reaches. When the start breaks what the
// shortcuts rest on (mass elsewhere, a negative or -0 mass, a non-finite tra),
// all columns and all sources.
Columns ActiveColumns(const ModelState& s, SolverWorkspace& ws) {
  const int na = s.na, nl = s.nl, states = s.states();
  uint8_t* active = ws.active.data();
  std::fill(ws.active.begin(), ws.active.end(), 0);
  active[1] = 1;
  const int32_t* decn = s.DecN.data();
  for (int i = 0; i < states; ++i) {
    const int k = decn[i];
    if (k >= 1 && k <= nl) active[k] = 1;
  }
  bool general = false;
  for (double t : s.tra) general |= !std::isfinite(t);
  // On the bit patterns: a sign bit marks a negative mass or -0, and any
  // bit at all a mass in a column that no choice reaches.
  uint64_t signs = 0, elsewhere = 0;
  for (int n = 1; n <= nl; ++n) {
    const double* mu = &s.Mu[(n - 1) * na];
    const double* old = &s.MuOld[(n - 1) * na];
    uint64_t bits = 0;
    for (int a = 0; a < na; ++a) {
      uint64_t m, o;
      std::memcpy(&m, &mu[a], sizeof m);
      std::memcpy(&o, &old[a], sizeof o);
      bits |= m | o;
    }
    (active[n] ? signs : elsewhere) |= bits;
  }
  general |= (signs >> 63) != 0 || elsewhere != 0;
  Columns c;
  c.skip_zero = !general;
  for (int n = 1; n <= nl; ++n) {
    if (general || active[n]) ws.columns[c.count++] = n;
  }
  c.n = ws.columns.data();
  for (int i = 0; i < c.count; ++i) {
    const double* old = &s.MuOld[(c.n[i] - 1) * na];
    for (int a = 0; a < na; ++a) c.finite &= std::isfinite(old[a]);
  }
  return c;
}

// Mu(., k) += (d * tra(a, .)) * m, element by element.
void AddSource(double* __restrict target, const double* __restrict tra_row, double d, double m,
               int na) {
#pragma GCC unroll 8
  for (int b = 0; b < na; ++b) target[b] = ((d * tra_row[b]) * m) + target[b];
}

// The surviving sources of the columns that reach a target, a and then n
// ascending: ws.survivors holds their offsets, those of row a ending at
// ws.row_end[a - 1]. While every mass is finite, an exiting source adds +0
// and the step needs only these. False when some DecX is neither 0 nor 1.
bool ListSurvivors(const ModelState& s, const Columns& c, SolverWorkspace& ws) {
  const int na = s.na, nl = s.nl;
  int count = 0;
  for (int a = 1; a <= na; ++a) {
    for (int i = 0; i < c.count; ++i) {
      const int at = s.Idx(a, c.n[i]);
      const int x = s.DecX[at], k = s.DecN[at];
      if (x != 0 && x != 1) return false;
      if (x == 0 && k >= 1 && k <= nl) ws.survivors[count++] = at;
    }
    ws.row_end[a - 1] = count;
  }
  return true;
}

// Mu(., k) += tra(a, .) * m, element by element: the general form with
// d = 1, whose product d * tra(a, a') is tra(a, a') itself.
void AddSurvivor(double* __restrict target, const double* __restrict tra_row, double m, int na) {
#pragma GCC unroll 8
  for (int b = 0; b < na; ++b) target[b] = (tra_row[b] * m) + target[b];
}

// The step over the listed survivors, for a start whose masses are finite
// and shortcuts that hold: the same terms in the same order as Step.
void SurvivorStep(ModelState& s, const SolverWorkspace& ws) {
  const int na = s.na;
  double* mu = s.Mu.data();
  const double* old = s.MuOld.data();
  const int32_t* decn = s.DecN.data();
  const int32_t* survivors = ws.survivors.data();
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) mu[a - 1] = mu[a - 1] + s.entmass;
  for (int a = 1, i = 0; a <= na; ++a) {
    const double* tra_row = &ws.tra_rows[(a - 1) * na];
    for (const int end = ws.row_end[a - 1]; i < end; ++i) {
      const int at = survivors[i];
      const double m = old[at];
      if (m == 0.0) continue;  // adds +0
      AddSurvivor(&mu[na * (decn[at] - 1)], tra_row, m, na);
    }
  }
}

void Step(ModelState& s, const Columns& c, const SolverWorkspace& ws) {
  const int na = s.na, nl = s.nl;
  double* mu = s.Mu.data();
  const double* old = s.MuOld.data();
  const int32_t* decx = s.DecX.data();
  const int32_t* decn = s.DecN.data();
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) mu[a - 1] = mu[a - 1] + s.entmass;
  for (int a = 1; a <= na; ++a) {
    const double* tra_row = &ws.tra_rows[(a - 1) * na];
    for (int i = 0; i < c.count; ++i) {
      const int at = (a - 1) + na * (c.n[i] - 1);  // source (a, n)
      const double m = old[at];
      const int x = decx[at];
      if (c.skip_zero && (m == 0.0 || (x == 1 && std::isfinite(m)))) continue;  // adds +0
      const int k = decn[at];
      if (k < 1 || k > nl) continue;  // reaches no target
      AddSource(&mu[na * (k - 1)], tra_row, 1.0 - x, m, na);
    }
  }
}

// The step under an exit shock: each source keeps its chance of staying,
// 1 - ExitProb, in place of the 0/1 flag's 1 - DecX.
void ShockStep(ModelState& s, const Columns& c, const SolverWorkspace& ws) {
  const int na = s.na, nl = s.nl;
  double* mu = s.Mu.data();
  const double* old = s.MuOld.data();
  const double* exit_share = s.ExitProb.data();
  const int32_t* decn = s.DecN.data();
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) mu[a - 1] = mu[a - 1] + s.entmass;
  for (int a = 1; a <= na; ++a) {
    const double* tra_row = &ws.tra_rows[(a - 1) * na];
    for (int i = 0; i < c.count; ++i) {
      const int at = (a - 1) + na * (c.n[i] - 1);
      const double m = old[at];
      if (m == 0.0) continue;
      const int k = decn[at];
      if (k < 1 || k > nl) continue;
      AddSource(&mu[na * (k - 1)], tra_row, 1.0 - exit_share[at], m, na);
    }
  }
}

// The sum of |MuOld - Mu| over the columns, a and then n ascending; the
// other columns hold no mass, so it is the sum over every state.
double ColumnsTotal(const ModelState& s, const Columns& c) {
  double total = 0.0;
  for (int i = 0; i < c.count; ++i) {
    const int n = c.n[i];
    for (int a = 1; a <= s.na; ++a) total += std::fabs(s.MuOld[s.Idx(a, n)] - s.Mu[s.Idx(a, n)]);
  }
  return total;
}

}  // namespace

LoopOutcome SolveDistribution(ModelState& s, SolverWorkspace& ws, DistributionObserver* observer) {
  const Columns c = ActiveColumns(s, ws);
  TransitionRows(s, ws);
  const bool shock = s.p.exit_shock > 0.0;
  const bool listed = !shock && c.skip_zero && ListSurvivors(s, c, ws);
  bool finite = c.finite;
  LoopOutcome out;
  s.iter = 1;
  for (;;) {
    ThrowIfStopped(ws);
    if (shock) {
      ShockStep(s, c, ws);
    } else if (listed && finite) {
      SurvivorStep(s, ws);
    } else {
      Step(s, c, ws);
    }
    const bool by_total = s.p.dist_rule == DistRule::kTotal;
    s.Err = by_total ? ColumnsTotal(s, c)
                     : MaxAbsDiffColumns(s.MuOld.data(), s.Mu.data(), c.n, c.count, s.na);
    // A finite error bounds every |MuOld - Mu|, so the next step's masses are finite.
    finite = std::isfinite(s.Err);
    out.iterations = s.iter;
    out.last_error = s.Err;
    const bool done = !(s.Err > s.p.tolMu);
    if (done || s.iter >= s.p.maxitMu) s.DistChangeTotal = by_total ? s.Err : ColumnsTotal(s, c);
    if (done) break;
    // MuOld = Mu and Mu cleared: the arrays trade places, and only the
    // columns that can hold mass need clearing (the others are 0 in both).
    s.Mu.swap(s.MuOld);
    for (int i = 0; i < c.count; ++i) {
      std::fill_n(&s.Mu[s.Idx(1, c.n[i])], s.na, 0.0);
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
