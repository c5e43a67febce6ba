// solver/value_iteration.cc - value sweeps on rows of W, with a general first
// sweep when WOld does not have equal columns.
#include "solver/value_iteration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/expected_value.h"
#include "solver/choice.h"

namespace firm {
namespace {

// True when every column of `x` equals its first column bit for bit: each
// column equals the one before it, compared in one pass.
bool ColumnsEqual(const std::array<double, kStates>& x) {
  return std::memcmp(&x[Idx(1, 2)], &x[Idx(1, 1)], (kStates - na) * sizeof(double)) == 0;
}

// Per-solve tables: the bill depends on the wage; each row's chooser holds
// base(k) = exp(agrid(a)) * ellgrid(k)^alpha - cf from the grids' terms.
struct ChoiceTables {
  double bill[nl];  // ellgrid(k) * wage
  RowChooser row[na];
};

void BuildTables(const ModelState& s, ChoiceTables& t) {
  for (int k = 0; k < nl; ++k) t.bill[k] = s.ellgrid[k] * s.wage;
  const ChoiceScale scale = ScaleOf(s.ellpow.data(), t.bill);
  for (int a = 0; a < na; ++a) {
    t.row[a].Reset(s.expagrid[a], s.ellpow.data(), s.p.cf, t.bill, scale);
  }
}

struct Rows {
  double wold[na];  // WOld(a, n) for every n
  double w[na];     // W(a, n) for every n
  int32_t decn[na];
  int32_t decx[na];
  double last_bc = 0.0;  // continuation term of row na in the latest row sweep
};

// Sweep with EV(a, k) independent of k: one grouped sum and one choice per a.
void SweepRows(ModelState& s, ChoiceTables& t, Rows& r) {
  for (int a = 1; a <= na; ++a) {
    const double ev = ExpectedValue(s, a, r.wold);
    const bool exits = ev < 0.0;
    const double bc = s.p.beta * (exits ? 0.0 : ev);
    const Best best = t.row[a - 1].Choose(bc);
    r.w[a - 1] = best.value;
    r.decn[a - 1] = best.index;
    r.decx[a - 1] = exits ? 1 : 0;
    if (a == na) {
      s.XChoice.fill(exits ? 1 : 0);
      s.EV = ev;
      r.last_bc = bc;
    }
  }
}

// Sweep from a WOld of any shape: EV per (a, k) from column k of WOld.
void SweepGeneral(ModelState& s, const ChoiceTables& t, Rows& r) {
  double v[nl];
  int32_t x[nl];
  for (int a = 1; a <= na; ++a) {
    for (int k = 1; k <= nl; ++k) {
      s.EV = ExpectedValue(s, a, &s.WOld[Idx(1, k)]);
      x[k - 1] = s.EV < 0.0 ? 1 : 0;
      const double c = x[k - 1] ? 0.0 : s.EV;
      v[k - 1] = (t.row[a - 1].base(k) + s.p.beta * c) - t.bill[k - 1];
    }
    const Best best = FirstMaximum(v);
    r.w[a - 1] = best.value;
    r.decn[a - 1] = best.index;
    r.decx[a - 1] = x[best.index - 1];
    if (a == na) {
      std::memcpy(s.VChoice.data(), v, sizeof v);
      std::memcpy(s.XChoice.data(), x, sizeof x);
    }
  }
}

// max over all states of |WOld(a, n) - W(a, n)| with W(a, n) = w[a - 1].
double ErrorAgainstFull(const ModelState& s, const double* w) {
  double err = 0.0;
  for (int n = 1; n <= nl; ++n) {
    const double e = MaxAbsDiff(&s.WOld[Idx(1, n)], w, na);
    if (e > err || std::isnan(e)) err = e;
    if (std::isnan(err)) break;
  }
  return err;
}

template <class T, size_t N>
void FillColumns(std::array<T, N>& x, const T* row) {
  std::memcpy(x.data(), row, na * sizeof(T));
  // Double the filled columns until all are filled.
  for (size_t done = na; done < N; done *= 2) {
    std::memcpy(x.data() + done, x.data(), std::min(done, N - done) * sizeof(T));
  }
}

}  // namespace

LoopOutcome SolveValueFunction(ModelState& s, ValueObserver* observer) {
  ChoiceTables t;
  BuildTables(s, t);
  bool last_sweep_by_rows = false;
  Rows r;
  bool rows_hold_wold = ColumnsEqual(s.WOld);
  if (rows_hold_wold) std::memcpy(r.wold, s.WOld.data(), sizeof r.wold);
  bool wold_changed = false;

  LoopOutcome out;
  s.iter = 1;
  for (;;) {
    if (observer) observer->BeforeSweep(s);
    last_sweep_by_rows = rows_hold_wold;
    if (rows_hold_wold) {
      SweepRows(s, t, r);
      s.Err = MaxAbsDiff(r.wold, r.w, na);
    } else {
      SweepGeneral(s, t, r);
      s.Err = ErrorAgainstFull(s, r.w);
    }
    out.iterations = s.iter;
    out.last_error = s.Err;
    if (!(s.Err > s.p.tolV)) break;
    std::memcpy(r.wold, r.w, sizeof r.w);  // WOld = W
    rows_hold_wold = true;
    wold_changed = true;
    if (observer) observer->AfterSweep(s);
    ++s.iter;
    if (s.iter > s.p.maxitV) {
      out.at_cap = true;
      break;
    }
  }

  // The values of every choice of the last state solved, as the full scan
  // of the last sweep left them.
  if (last_sweep_by_rows) t.row[na - 1].Values(r.last_bc, s.VChoice.data());
  FillColumns(s.W, r.w);
  FillColumns(s.DecN, r.decn);
  FillColumns(s.DecX, r.decx);
  if (wold_changed) FillColumns(s.WOld, r.wold);
  return out;
}

}  // namespace firm
