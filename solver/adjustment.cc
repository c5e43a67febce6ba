// solver/adjustment.cc - Bellman steps over every state when employment carries costs.
#include "solver/adjustment.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/expected_values.h"

namespace firm {
namespace {

using lanes::Load;
using lanes::Store;

// The exact value of choice k at state n (the terms of AdjustmentCost).
inline double Value(const double* v0, const double* ell, double wage, double hire, double fire,
                    int n, int k) {
  if (k > n) return v0[k - 1] - wage * (hire * (ell[k - 1] - ell[n - 1]));
  if (k < n) return v0[k - 1] - wage * (fire * (ell[n - 1] - ell[k - 1]));
  return v0[n - 1] - 0.0;
}

// The first largest value over all k, by the strictly-greater scan from k = 1.
void ScanAll(const double* v0, const double* ell, double wage, double hire, double fire, int nl,
             int n, double& best, int& best_k) {
  best = -std::numeric_limits<double>::infinity();
  best_k = 1;
  for (int k = 1; k <= nl; ++k) {
    const double v = Value(v0, ell, wage, hire, fire, n, k);
    if (v > best) {
      best = v;
      best_k = k;
    }
  }
}

// The first largest exact value among the near-best list[0..count): a
// strictly greater value, or an equal one of lower k, takes the place; from
// best = -inf, best_k = 0. One candidate, the usual case, takes no loop.
template <class Value>
inline void BestOf(const int32_t* list, int count, double& best, int& best_k, Value value) {
  if (count == 1) {
    const double v = value(list[0]);
    if (v > best) {
      best = v;
      best_k = list[0];
    }
    return;
  }
  for (int j = 0; j < count; ++j) {
    const int k = list[j];
    const double v = value(k);
    if (v > best || (v == best && k < best_k)) {
      best = v;
      best_k = k;
    }
  }
}

// Which sides of the choice cost nothing: a cost per worker of +0 at a
// positive wage, over finite levels, leaves every value of that side as
// v0(k) - +0 = v0(k).
struct FreeSides {
  bool up, down;
};
FreeSides FreeSidesOf(const ModelState& s) {
  const bool finite_levels = std::isfinite(s.ellgrid[s.nl - 1]) && s.wage > 0.0;
  const double hire = s.p.hire_cost, fire = s.p.fire_cost;
  return {finite_levels && hire == 0.0 && !std::signbit(hire),
          finite_levels && fire == 0.0 && !std::signbit(fire)};
}

// The tables of a block of rows, element (k, i) at (k - 1) rows + i: the
// part of each choice's value before its cost (v0), its exit flag, v0
// shifted by the cost's slope up and down; per row the largest |v0| and
// whether every v0 is finite.
struct RowTables {
  int rows;
  const double *v0, *up, *down;
  const int64_t* exits;
  const double* largest;
  const bool* finite;
};

// For each n the first largest value of row a, from few exact values.
//
// For k > n the value is v0(k) - wage hire (ell(k) - ell(n)) up to rounding,
// so up(k) = v0(k) - (wage hire) ell(k) orders the choices above n as their
// values do, up to the rounding of both: each is within 2u|v0| + 4.1u A of
// its real counterpart (u = 2^-53, A the cost), and the real ones differ by
// the same wage hire ell(n) for every k. A choice whose up(k) is more than
// 32 u S below the largest above n (S = max |v0| + wage (hire + fire)
// ell_max, a bound on every term) is strictly below the best value and is
// never the first largest; the choices within that margin (the near-best),
// few but for flat rows, are evaluated exactly. The same for k < n with
// down(k) = v0(k) + (wage fire) ell(k). The first largest over k < n, k = n
// and k > n, in that order, is the full scan's.
//
// The near-best of a run of k are kept as it grows one k at a time: a new
// largest drops those that fell out of the margin, and the new k joins when
// it is within it. Above n the run grows from k = nl down, below n from
// k = 1 up; the exact values of the near-best are those of AdjustmentCost,
// with the cost's branch known from the side.
double ChooseRow(ModelState& s, StepScratch& r, const RowTables& t, int i, int a) {
  const int nl = s.nl;
  const double wage = s.wage, hire = s.p.hire_cost, fire = s.p.fire_cost;
  const double slope_up = wage * hire, slope_down = wage * fire;
  const double* __restrict ell = s.ellgrid.data();
  // Row i of the block's tables: element k - 1 at (k - 1) * stride.
  const size_t rs = static_cast<size_t>(t.rows);
  const double* __restrict v0 = t.v0 + i;
  const int64_t* __restrict exits = t.exits + i;
  const double* __restrict up = t.up + i;
  const double* __restrict down = t.down + i;
  // The row's choices go to the block's outputs (like the tables, element
  // n - 1 at (n - 1) * rs), WOld is read in place.
  double* const w_out = &r.w_block[i];
  int32_t* const n_out = &r.n_block[i];
  int32_t* const x_out = &r.x_block[i];
  const double* const wold = &s.WOld[s.Idx(a, 1)];
  const size_t stride = static_cast<size_t>(s.na);
  // The row's part of the step's error, as MaxAbsDiff takes it.
  double err = 0.0;
  bool nan = false;
  const auto put = [&](int n, double v, int k) {
    const size_t at = (n - 1) * stride, out = (n - 1) * rs;
    w_out[out] = v;
    n_out[out] = k;
    x_out[out] = static_cast<int32_t>(exits[(k - 1) * rs]);
    const double d = std::fabs(wold[at] - v);
    err = d > err ? d : err;
    nan |= d != d;
  };
  // The largest difference, or a NaN when one of them is NaN.
  const auto row_error = [&] { return nan ? std::numeric_limits<double>::quiet_NaN() : err; };
  if (!(std::isfinite(wage * (hire + fire)) && t.finite[i])) {
    // The bounds need finite terms: the full scan, on a contiguous copy.
    double* row = r.scan.data();
    for (int k = 0; k < nl; ++k) row[k] = v0[k * rs];
    for (int n = 1; n <= nl; ++n) {
      double best;
      int best_k;
      ScanAll(row, ell, wage, hire, fire, nl, n, best, best_k);
      put(n, best, best_k);
    }
    return row_error();
  }
  const double largest = t.largest[i];
  const double S = largest + (slope_up + slope_down) * ell[nl - 1];
  const double margin = 32.0 * 0x1p-53 * S + 1e-300;
  int32_t* __restrict list = r.near.data();
  double* __restrict best_up = r.best_up.data();
  int32_t* __restrict best_up_k = r.best_up_k.data();
  // Above n, from n = nl down: the best exact value among the near-best.
  // A free side's best is the first largest v0, kept by a running maximum.
  const FreeSides free = FreeSidesOf(s);
  const bool free_up = free.up, free_down = free.down;
  int count = 0;
  double top = 0.0;
  if (free_up) {
    // From n = nl down; a tie goes to the lower k.
    double best = -std::numeric_limits<double>::infinity();
    int best_k = 0;
    for (int n = nl; n >= 1; --n) {
      best_up[n - 1] = best;
      best_up_k[n - 1] = best_k;
      if (v0[(n - 1) * rs] >= best) {
        best = v0[(n - 1) * rs];
        best_k = n;
      }
    }
  }
  for (int n = free_up ? 0 : nl; n >= 1; --n) {
    double best = -std::numeric_limits<double>::infinity();
    int best_k = 0;
    const double ln = ell[n - 1];
    BestOf(list, count, best, best_k,
           [&](int k) { return v0[(k - 1) * rs] - wage * (hire * (ell[k - 1] - ln)); });
    best_up[n - 1] = best;
    best_up_k[n - 1] = best_k;
    // n joins the run: it is above n - 1.
    const double g = up[(n - 1) * rs];
    if (count == 0 || g > top) {
      top = g;
      int kept = 0;
      for (int j = 0; j < count; ++j) {
        if (up[(list[j] - 1) * rs] >= top - margin) list[kept++] = list[j];
      }
      count = kept;
    }
    if (g >= top - margin) list[count++] = n;
  }
  // Below n, from n = 1 up, then the three parts in the order of k.
  const auto choose = [&](int n, double best, int best_k) {
    const double stay = v0[(n - 1) * rs] - 0.0;
    if (best_k == 0 || stay > best) {
      best = stay;
      best_k = n;
    }
    if (best_up_k[n - 1] != 0 && best_up[n - 1] > best) {
      best = best_up[n - 1];
      best_k = best_up_k[n - 1];
    }
    put(n, best, best_k);
  };
  if (free_down) {
    // A tie keeps the lower k.
    double best = -std::numeric_limits<double>::infinity();
    int best_k = 0;
    for (int n = 1; n <= nl; ++n) {
      choose(n, best, best_k);
      if (n == 1 || v0[(n - 1) * rs] > best) {
        best = v0[(n - 1) * rs];
        best_k = n;
      }
    }
    return row_error();
  }
  count = 0;
  for (int n = 1; n <= nl; ++n) {
    double best = -std::numeric_limits<double>::infinity();
    int best_k = 0;
    const double ln = ell[n - 1];
    BestOf(list, count, best, best_k,
           [&](int k) { return v0[(k - 1) * rs] - wage * (fire * (ln - ell[k - 1])); });
    choose(n, best, best_k);
    // n joins the run: it is below n + 1.
    const double g = down[(n - 1) * rs];
    if (count == 0 || g > top) {
      top = g;
      int kept = 0;
      for (int j = 0; j < count; ++j) {
        if (down[(list[j] - 1) * rs] >= top - margin) list[kept++] = list[j];
      }
      count = kept;
    }
    if (g >= top - margin) list[count++] = n;
  }
  return row_error();
}

// What the tables of a block are made from and written to. The shifted
// values of a side whose cost is free are not written: neither ChooseRow
// nor the lanes read them.
struct TableTerms {
  int nl, rows;
  bool free_up, free_down;
  double beta, cf, untaxed, slope_up, slope_down;
  const double *e, *powl, *ell, *bill, *exit_value;
  double *v, *up, *down;
  int64_t* exits;
  double *largest, *check;  // per row
};

// The tables of rows i .. i + W - 1 of the block, one row per lane, each
// element by the formula of the header in its order; elementwise arithmetic
// gives each lane the scalar bits, whatever W is. Inlined wherever it is
// used, so that it takes the instruction set of its caller.
template <int W>
[[gnu::always_inline]] inline void TableRows(const TableTerms& t, int i) {
  using V = typename lanes::Of<W>::V;
  using M = typename lanes::Of<W>::M;
  const size_t rows = static_cast<size_t>(t.rows);
  double* __restrict v = t.v + i;
  double* __restrict up = t.up + i;
  double* __restrict down = t.down + i;
  int64_t* __restrict exits = t.exits + i;
  V pe, largest = V{}, check = V{};
  Load(pe, t.e + i);
  for (int k = 0; k < t.nl; ++k) {
    const double x = t.exit_value[k], pk = t.powl[k], bk = t.bill[k], lk = t.ell[k];
    const size_t o = k * rows;
    V ev;
    Load(ev, v + o);
    const M exit = ev < x;
    const V c = exit ? x : ev;
    const V p = (pe * pk) * t.untaxed;
    const V value = ((p - t.cf) + t.beta * c) - bk;
    Store(v + o, value);
    Store(exits + o, exit ? M{} + 1 : M{});
    if (!t.free_up) Store(up + o, value - t.slope_up * lk);
    if (!t.free_down) Store(down + o, value + t.slope_down * lk);
    const V m = value < 0.0 ? -value : value;
    largest = m > largest ? m : largest;
    // value - value is +0 when finite, NaN otherwise; a NaN stays.
    check = check + (value - value);
  }
  Store(t.largest + i, largest);
  Store(t.check + i, check);
}

// Every row of the block, in lanes of W rows, then of 4, 2 and 1.
template <int W>
[[gnu::always_inline]] inline void Tables(const TableTerms& t) {
  int i = 0;
  for (; i + W <= t.rows; i += W) TableRows<W>(t, i);
  if constexpr (W > 4) {
    if (i + 4 <= t.rows) TableRows<4>(t, i), i += 4;
  }
  if constexpr (W > 2) {
    if (i + 2 <= t.rows) TableRows<2>(t, i), i += 2;
  }
  for (; i < t.rows; ++i) TableRows<1>(t, i);
}

struct TablesKernel {
  template <int W>
  [[gnu::always_inline]] static void Run(const TableTerms& t) {
    Tables<W>(t);
  }
};

// The tables of a block from its expected values (in place), in lanes over
// the rows; with no tax the product is multiplied by 1, which leaves every
// double as it is.
RowTables BlockTables(const ModelState& s, const SolverWorkspace& ws, StepScratch& r, int a0,
                      int rows, lanes::Isa isa) {
  const double tax = s.p.output_tax;
  const FreeSides free = FreeSidesOf(s);
  double check[kEvBlockRows];
  const TableTerms t{.nl = s.nl,
                     .rows = rows,
                     .free_up = free.up,
                     .free_down = free.down,
                     .beta = s.p.beta,
                     .cf = s.p.cf,
                     .untaxed = tax > 0.0 ? 1.0 - tax : 1.0,
                     .slope_up = s.wage * s.p.hire_cost,
                     .slope_down = s.wage * s.p.fire_cost,
                     .e = &s.expagrid[a0 - 1],
                     .powl = s.ellpow.data(),
                     .ell = s.ellgrid.data(),
                     .bill = ws.bill.data(),
                     .exit_value = ws.exit_value.data(),
                     .v = r.ev_block.data(),
                     .up = r.up.data(),
                     .down = r.down.data(),
                     .exits = r.exit_block.data(),
                     .largest = r.row_largest.data(),
                     .check = check};
  lanes::Compiled<TablesKernel>(isa)(t);
  for (int i = 0; i < rows; ++i) r.row_finite[i] = check[i] == 0.0;
  return {rows, t.v, t.up, t.down, t.exits, r.row_largest.data(), r.row_finite.data()};
}

// The choices of W rows side by side, one row per lane, each lane doing
// ChooseRow's operations for its row, valid when no list of near-best
// choices ever holds more than one.
//
// On a side with a cost, the list at n is every choice passed so far whose
// shifted value is at least top - margin, top their largest (a new top
// drops the others below its margin, and nothing dropped comes back). It
// holds one choice exactly when the second largest (the largest of the
// others; a tie with top counts) is below top - margin, and that one is
// then the first k attaining top. So a lane keeps top, the second largest
// and the v0, ell and exit flag of the choice at top, and that side's best
// is the exact value of that choice. A lane whose list would hold two or
// more at some n is marked, as is one that ChooseRow would send to the
// full scan or whose bound S is not below 1e300; ChooseRow then chooses
// its row again and overwrites what the lanes wrote. In a lane left
// unmarked every v0 and every value is finite, so a side without choices
// (best -inf) loses every strictly-greater comparison with a finite value
// without a flag of its own.
struct LaneTerms {
  int nl;
  int rs;  // the tables' row stride: rows of the block (also that of the outputs)
  int na;  // the column stride of WOld
  double wage, hire, fire;
  bool free_up, free_down;
  const double* ell;
  const double *v0, *up, *down;  // the tables at the vector's first row
  const int64_t* exits;
  const double* margin;  // W lanes
  const double* wold;    // WOld at (first row, 1)
  double* w;             // the block's outputs at the first row
  int32_t *decn, *decx;
  double* best_up;  // scratch, nl x W: the best value above n
  int64_t* up_kx;   // and its 2 k + exit flag (0 when there is none)
  double* err;      // W lanes: the largest |WOld - W| of the lane's row
  int64_t* nan;     // W lanes: a NaN among those differences
  int64_t* again;   // W lanes: in, rows for ChooseRow; out, those and the marked
};

template <int W>
[[gnu::always_inline]] inline void ChooseLanes(const LaneTerms& t) {
  using V = typename lanes::Of<W>::V;
  using M = typename lanes::Of<W>::M;
  using I = typename lanes::Of<W>::I;
  const int nl = t.nl;
  const size_t rs = static_cast<size_t>(t.rs), na = static_cast<size_t>(t.na);
  const double wage = t.wage, hire = t.hire, fire = t.fire;
  const double* __restrict ell = t.ell;
  const double* __restrict v0 = t.v0;
  const int64_t* __restrict exits = t.exits;
  double* __restrict best_up = t.best_up;
  int64_t* __restrict up_kx = t.up_kx;
  const V none = V{} - std::numeric_limits<double>::infinity();
  V margin, v, g, level = V{};
  M again, x;
  Load(margin, t.margin);
  Load(again, t.again);
  // Above n, from n = nl down.
  if (t.free_up) {
    V best = none;
    M kx = M{};
    for (int n = nl; n >= 1; --n) {
      Store(best_up + (n - 1) * W, best);
      Store(up_kx + (n - 1) * W, kx);
      Load(v, v0 + (n - 1) * rs);
      Load(x, exits + (n - 1) * rs);
      const M ge = v >= best;
      best = ge ? v : best;
      kx = ge ? x + 2 * n : kx;
    }
  } else {
    const double* __restrict up = t.up;
    V top = none, second = none, top_v0 = V{}, top_ell = V{};
    M top_kx = M{};
    for (int n = nl; n >= 1; --n) {
      if (n < nl) {
        const double ln = ell[n - 1];
        Store(best_up + (n - 1) * W, top_v0 - wage * (hire * (top_ell - ln)));
        Store(up_kx + (n - 1) * W, top_kx);
        again = second >= top - margin ? M{} - 1 : again;
      } else {
        Store(best_up + (n - 1) * W, none);
        Store(up_kx + (n - 1) * W, M{});
      }
      Load(g, up + (n - 1) * rs);
      Load(v, v0 + (n - 1) * rs);
      Load(x, exits + (n - 1) * rs);
      const M gt = g > top;
      second = gt ? top : (g > second ? g : second);
      top = gt ? g : top;
      top_v0 = gt ? v : top_v0;
      lanes::Fill(level, ell[n - 1]);
      top_ell = gt ? level : top_ell;
      top_kx = gt ? x + 2 * n : top_kx;
    }
  }
  // Below n, from n = 1 up, and the choice among the three parts.
  const double* __restrict down = t.down;
  const double* __restrict wold = t.wold;
  double* __restrict w_out = t.w;
  int32_t* __restrict n_out = t.decn;
  int32_t* __restrict x_out = t.decx;
  const bool free_down = t.free_down;
  V err = V{};
  M nan = M{};
  V top = none, second = none, top_v0 = V{}, top_ell = V{};
  M top_kx = M{};
  const M magnitude = M{} + 0x7fffffffffffffff;
  for (int n = 1; n <= nl; ++n) {
    const double ln = ell[n - 1];
    V best = none;
    M kx = M{};
    if (n > 1) {
      best = free_down ? top : top_v0 - wage * (fire * (ln - top_ell));
      kx = top_kx;
      if (!free_down) again = second >= top - margin ? M{} - 1 : again;
    }
    V here, above, before;
    M above_kx;
    Load(here, v0 + (n - 1) * rs);
    Load(x, exits + (n - 1) * rs);
    const M here_kx = x + 2 * n;
    const V stay = here - 0.0;
    const M take_stay = stay > best;
    v = take_stay ? stay : best;
    M k = take_stay ? here_kx : kx;
    Load(above, best_up + (n - 1) * W);
    Load(above_kx, up_kx + (n - 1) * W);
    const M take_up = above > v;
    v = take_up ? above : v;
    k = take_up ? above_kx : k;
    const size_t at = (n - 1) * na, out = (n - 1) * rs;
    Store(w_out + out, v);
    const M choice = k >> 1, exit = k & 1;
    Store(n_out + out, __builtin_convertvector(choice, I));
    Store(x_out + out, __builtin_convertvector(exit, I));
    Load(before, wold + at);
    const V d = __builtin_bit_cast(V, __builtin_bit_cast(M, before - v) & magnitude);
    err = d > err ? d : err;
    nan = d != d ? M{} - 1 : nan;
    // n joins the run below n + 1.
    if (free_down) {
      const M gt = here > top;
      top = gt ? here : top;
      top_kx = gt ? here_kx : top_kx;
    } else {
      Load(g, down + (n - 1) * rs);
      const M gt = g > top;
      second = gt ? top : (g > second ? g : second);
      top = gt ? g : top;
      top_v0 = gt ? here : top_v0;
      lanes::Fill(level, ln);
      top_ell = gt ? level : top_ell;
      top_kx = gt ? here_kx : top_kx;
    }
  }
  Store(t.err, err);
  Store(t.nan, nan);
  Store(t.again, again);
}

// The lane terms of the rows from i of a block on, from those at its first row.
[[gnu::always_inline]] inline LaneTerms From(const LaneTerms& t, int i) {
  LaneTerms at = t;
  at.v0 += i, at.up += i, at.down += i, at.exits += i, at.margin += i;
  at.wold += i, at.w += i, at.decn += i, at.decx += i;
  at.err += i, at.nan += i, at.again += i;
  return at;
}

// ChooseLanes over the rows of a block: vectors of W rows, then of 4 and 2.
// Returns the rows chosen; the last one, if any is left, is not.
struct ChooseKernel {
  template <int W>
  [[gnu::always_inline]] static int Run(const LaneTerms& t, int rows) {
    int i = 0;
    for (; i + W <= rows; i += W) ChooseLanes<W>(From(t, i));
    if constexpr (W > 4) {
      if (i + 4 <= rows) ChooseLanes<4>(From(t, i)), i += 4;
    }
    if constexpr (W > 2) {
      if (i + 2 <= rows) ChooseLanes<2>(From(t, i)), i += 2;
    }
    return i;
  }
};

// The choices of every row of a block: in vectors of rows as wide as the
// instruction set allows, a last single row and the marked rows by
// ChooseRow. Returns the block's part of the step's error (NaN when a
// difference is NaN).
double ChooseBlock(ModelState& s, StepScratch& r, const RowTables& t, int a0, lanes::Isa isa) {
  const int nl = s.nl, rows = t.rows;
  const double wage = s.wage, hire = s.p.hire_cost, fire = s.p.fire_cost;
  const double* ell = s.ellgrid.data();
  const FreeSides free = FreeSidesOf(s);
  const bool finite_slopes = std::isfinite(wage * (hire + fire));
  const double slopes = wage * hire + wage * fire;
  double margin[kEvBlockRows], err[kEvBlockRows];
  int64_t nan[kEvBlockRows], again[kEvBlockRows];
  for (int i = 0; i < rows; ++i) {
    const double S = t.largest[i] + slopes * ell[nl - 1];
    margin[i] = 32.0 * 0x1p-53 * S + 1e-300;
    again[i] = finite_slopes && t.finite[i] && S < 1e300 ? 0 : -1;
  }
  const LaneTerms lanes{.nl = nl,
                        .rs = rows,
                        .na = s.na,
                        .wage = wage,
                        .hire = hire,
                        .fire = fire,
                        .free_up = free.up,
                        .free_down = free.down,
                        .ell = ell,
                        .v0 = t.v0,
                        .up = t.up,
                        .down = t.down,
                        .exits = t.exits,
                        .margin = margin,
                        .wold = &s.WOld[s.Idx(a0, 1)],
                        .w = r.w_block.data(),
                        .decn = r.n_block.data(),
                        .decx = r.x_block.data(),
                        .best_up = r.lane_best.data(),
                        .up_kx = r.lane_kx.data(),
                        .err = err,
                        .nan = nan,
                        .again = again};
  const int chosen = lanes::Compiled<ChooseKernel>(isa)(lanes, rows);
  for (int i = chosen; i < rows; ++i) again[i] = -1;
  double block_err = 0.0;
  bool block_nan = false;
  for (int j = 0; j < rows; ++j) {
    double e;
    if (again[j] != 0) {
      e = ChooseRow(s, r, t, j, a0 + j);
    } else {
      e = nan[j] != 0 ? std::numeric_limits<double>::quiet_NaN() : err[j];
    }
    block_err = e > block_err ? e : block_err;
    block_nan |= e != e;
  }
  return block_nan ? std::numeric_limits<double>::quiet_NaN() : block_err;
}

}  // namespace

void AdjustingTables(const ModelState& s, SolverWorkspace& r) {
  for (int k = 1; k <= s.nl; ++k) {
    r.bill[k - 1] = s.ellgrid[k - 1] * s.wage;
    r.exit_value[k - 1] = ExitValue(s, s.wage, k);
  }
}

// A block of rows at a time: the expected values of the block, its tables,
// the choices of its rows; on a large grid the blocks are split among the
// workers free to help, each in its own scratch. The error: the largest
// difference is the same whatever the order; with a NaN among them
// MaxAbsDiff is asked for the one it returns.
double AdjustingStep(ModelState& s, SolverWorkspace& ws, lanes::Isa isa) {
  const int na = s.na, nl = s.nl;
  const int blocks = (na + kEvBlockRows - 1) / kEvBlockRows;
  double* block_error = ws.block_error.data();
  SplitBlocks(
      ws.split, static_cast<int64_t>(na) * na * nl, blocks, ws.step, [&](int b, StepScratch& r) {
        r.Fit(nl);
        const int a0 = 1 + b * kEvBlockRows;
        const int rows = std::min(kEvBlockRows, na - a0 + 1);
        ExpectedValueBlock(isa, s.tra.data(), s.WOld.data(), na, nl, a0, rows, r.ev_block.data());
        const RowTables t = BlockTables(s, ws, r, a0, rows, isa);
        block_error[b] = ChooseBlock(s, r, t, a0, isa);
        // Into W, DecN and DecX at once: written from the block's outputs
        // column by column, the lines that a neighbouring block on another
        // worker also writes are held briefly.
        for (int n = 1; n <= nl; ++n) {
          const size_t from = static_cast<size_t>(n - 1) * rows;
          const int at = s.Idx(a0, n);
          std::copy_n(&r.w_block[from], rows, &s.W[at]);
          std::copy_n(&r.n_block[from], rows, &s.DecN[at]);
          std::copy_n(&r.x_block[from], rows, &s.DecX[at]);
        }
      });
  double err = 0.0;
  bool nan = false;
  for (int b = 0; b < blocks; ++b) {
    const double e = block_error[b];
    err = e > err ? e : err;
    nan |= e != e;
  }
  return nan ? MaxAbsDiff(s.WOld.data(), s.W.data(), s.states()) : err;
}

}  // namespace firm
