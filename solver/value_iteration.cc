// solver/value_iteration.cc - Bellman steps on rows of W, with a general first
// step when WOld does not have equal columns.
#include "solver/value_iteration.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>  // std::swap

#include "core/expected_value.h"
#include "core/expected_values.h"
#include "solver/adjustment.h"
#include "solver/bellman_step.h"
#include "solver/choice.h"
#include "solver/exit_shock.h"

namespace firm {
namespace {

// Per-solve tables: the bill depends on the wage; each row's chooser holds
// base(k) = exp(agrid(a)) * ellgrid(k)^alpha - cf from the grids' terms.
// With `keep_base`, tra_rows and base are those of an earlier solve of the
// same model and only the bill's tables are redone.
void BuildTables(const ModelState& s, SolverWorkspace& t, bool keep_base) {
  if (!keep_base) TransitionRows(s, t);
  for (int k = 0; k < s.nl; ++k) t.bill[k] = s.ellgrid[k] * s.wage;
  const ChoiceScale scale = ScaleOf(s.ellpow.data(), t.bill.data(), s.nl);
  for (int a = 1; a <= s.na; ++a) {
    if (keep_base) {
      t.row[a - 1].NewBill(scale);
    } else {
      t.row[a - 1].Reset(s.nl, t.Storage(a), s.expagrid[a - 1], s.ellpow.data(), s.p.cf,
                         t.bill.data(), scale);
    }
  }
}

// A step with EV(a, k) independent of k: one grouped sum and one choice per
// a, the sums in blocks of rows side by side.
void StepByRows(ModelState& s, SolverWorkspace& r) {
  const int na = s.na;
  for (int a0 = 1; a0 <= na; a0 += kEvBlockRows) {
    const int rows = std::min(kEvBlockRows, na - a0 + 1);
    ExpectedValueBlock(s.tra.data(), r.wold.data(), na, 1, a0, rows, &r.ev_rows[a0 - 1]);
  }
  for (int a = 1; a <= na; ++a) {
    const double ev = r.ev_rows[a - 1];
    const bool exits = ev < 0.0;
    const double bc = s.p.beta * (exits ? 0.0 : ev);
    const Best best = r.row[a - 1].Choose(bc);
    r.w[a - 1] = best.value;
    r.decn[a - 1] = best.index;
    r.decx[a - 1] = exits ? 1 : 0;
  }
}

// A step from a WOld of any shape: EV per (a, k) from column k of WOld.
void StepGeneral(ModelState& s, SolverWorkspace& r) {
  const int na = s.na, nl = s.nl;
  double* v = r.values.data();
  int32_t* x = r.exits.data();
  for (int a = 1; a <= na; ++a) {
    for (int k = 1; k <= nl; ++k) {
      const double ev = ExpectedValue(&r.tra_rows[(a - 1) * na], &s.WOld[s.Idx(1, k)], na);
      x[k - 1] = ev < 0.0 ? 1 : 0;
      const double c = x[k - 1] ? 0.0 : ev;
      v[k - 1] = (r.row[a - 1].base(k) + s.p.beta * c) - r.bill[k - 1];
    }
    const Best best = FirstMaximum(v, nl);
    r.w[a - 1] = best.value;
    r.decn[a - 1] = best.index;
    r.decx[a - 1] = x[best.index - 1];
  }
}

// max over all states of |WOld(a, n) - W(a, n)| with W(a, n) = w[a - 1].
double ErrorAgainstFull(const ModelState& s, const double* w) {
  double err = 0.0;
  for (int n = 1; n <= s.nl; ++n) {
    const double e = MaxAbsDiff(&s.WOld[s.Idx(1, n)], w, s.na);
    if (e > err || std::isnan(e)) err = e;
    if (std::isnan(err)) break;
  }
  return err;
}

template <class T>
void FillColumns(std::vector<T>& x, const std::vector<T>& row) {
  const size_t na = row.size(), all = x.size();
  std::memcpy(x.data(), row.data(), na * sizeof(T));
  // Double the filled columns until all are filled.
  for (size_t done = na; done < all; done *= 2) {
    std::memcpy(x.data() + done, x.data(), std::min(done, all - done) * sizeof(T));
  }
}

}  // namespace

bool ColumnsEqual(const ModelState& s, const std::vector<double>& x) {
  // Each column equals the one before it, compared in one pass.
  const size_t rest = static_cast<size_t>(s.states() - s.na);
  return std::memcmp(&x[s.Idx(1, 2)], &x[s.Idx(1, 1)], rest * sizeof(double)) == 0;
}

double BellmanStep(ModelState& s, SolverWorkspace& ws) {
  if (s.p.exit_shock > 0.0) {
    TransitionRows(s, ws);
    return ExitShockStep(s, ws);
  }
  if (HasPolicy(s.p)) {
    AdjustingTables(s, ws);
    return AdjustingStep(s, ws);
  }
  BuildTables(s, ws, false);
  double err;
  if (ColumnsEqual(s, s.WOld)) {
    std::copy(s.WOld.begin(), s.WOld.begin() + s.na, ws.wold.begin());
    StepByRows(s, ws);
    err = MaxAbsDiff(ws.wold.data(), ws.w.data(), s.na);
  } else {
    StepGeneral(s, ws);
    err = ErrorAgainstFull(s, ws.w.data());
  }
  FillColumns(s.W, ws.w);
  FillColumns(s.DecN, ws.decn);
  FillColumns(s.DecX, ws.decx);
  return err;
}

LoopOutcome SolveValueFunction(ModelState& s, SolverWorkspace& ws, ValueObserver* observer) {
  ValueSolves solves(s, ws);
  const LoopOutcome out = solves.Solve(observer);
  solves.WriteColumns();
  return out;
}

LoopOutcome ValueSolves::Solve(ValueObserver* observer) {
  ModelState& s = s_;
  SolverWorkspace& r = ws_;
  if (s.p.exit_shock > 0.0) {
    TransitionRows(s, r);
    return BellmanLoop(
        s, r, observer, [&] { return ExitShockStep(s, r); },
        [&](bool) { std::copy(s.W.begin(), s.W.end(), s.WOld.begin()); });  // WOld = W
  }
  if (HasPolicy(s.p)) {
    AdjustingTables(s, r);
    // WOld = W. Before another step, which writes every element of W, the
    // arrays trade places; after the last one allowed both hold this step.
    return BellmanLoop(
        s, r, observer, [&] { return AdjustingStep(s, r); },
        [&](bool last) {
          if (last) {
            std::copy(s.W.begin(), s.W.end(), s.WOld.begin());
          } else {
            std::swap(s.W, s.WOld);
          }
        });
  }
  const int na = s.na;
  BuildTables(s, r, tables_built_);
  tables_built_ = true;
  // After a solve by rows WOld is in r.wold (s.WOld may be out of date).
  bool rows_hold_wold = wold_in_rows_;
  if (!rows_hold_wold) {
    rows_hold_wold = ColumnsEqual(s, s.WOld);
    if (rows_hold_wold) std::copy(s.WOld.begin(), s.WOld.begin() + na, r.wold.begin());
  }
  const LoopOutcome out = BellmanLoop(
      s, r, observer,
      [&] {
        if (rows_hold_wold) {
          StepByRows(s, r);
          return MaxAbsDiff(r.wold.data(), r.w.data(), na);
        }
        StepGeneral(s, r);
        return ErrorAgainstFull(s, r.w.data());
      },
      [&](bool) {
        std::copy(r.w.begin(), r.w.end(), r.wold.begin());  // WOld = W
        rows_hold_wold = true;
        wold_written_ = false;
      });
  wold_in_rows_ = rows_hold_wold;
  std::copy(r.w.begin(), r.w.end(), s.W.begin());  // column 1
  rows_written_ = false;
  return out;
}

void ValueSolves::WriteColumns() {
  if (!rows_written_) {
    FillColumns(s_.W, ws_.w);
    FillColumns(s_.DecN, ws_.decn);
    FillColumns(s_.DecX, ws_.decx);
    rows_written_ = true;
  }
  if (!wold_written_) {
    FillColumns(s_.WOld, ws_.wold);
    wold_written_ = true;
  }
}

}  // namespace firm
