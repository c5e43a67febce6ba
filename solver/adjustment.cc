// solver/adjustment.cc - Bellman steps over every state when employment carries costs.
#include "solver/adjustment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>  // std::swap

#include "core/expected_values.h"

namespace firm {
namespace {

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
double ChooseRow(ModelState& s, SolverWorkspace& r, const RowTables& t, int i, int a) {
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
  double* const w_out = &s.W[s.Idx(a, 1)];
  int32_t* const n_out = &s.DecN[s.Idx(a, 1)];
  int32_t* const x_out = &s.DecX[s.Idx(a, 1)];
  const double* const wold = &s.WOld[s.Idx(a, 1)];
  const size_t stride = static_cast<size_t>(s.na);
  // The row's part of the step's error, as MaxAbsDiff takes it.
  double err = 0.0;
  bool nan = false;
  const auto put = [&](int n, double v, int k) {
    const size_t at = (n - 1) * stride;
    w_out[at] = v;
    n_out[at] = k;
    x_out[at] = static_cast<int32_t>(exits[(k - 1) * rs]);
    const double d = std::fabs(wold[at] - v);
    err = d > err ? d : err;
    nan |= d != d;
  };
  // The largest difference, or a NaN when one of them is NaN.
  const auto row_error = [&] { return nan ? std::numeric_limits<double>::quiet_NaN() : err; };
  if (!(std::isfinite(wage * (hire + fire)) && t.finite[i])) {
    // The bounds need finite terms: the full scan, on a contiguous copy.
    double* row = r.values.data();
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
  // A cost of +0 (a cost per worker of +0 at a positive wage, over finite
  // levels) leaves every value of its side as v0(k) - +0 = v0(k): that
  // side's best is the first largest v0, kept by a running maximum.
  const bool finite_levels = std::isfinite(ell[nl - 1]) && wage > 0.0;
  const bool free_up = finite_levels && hire == 0.0 && !std::signbit(hire);
  const bool free_down = finite_levels && fire == 0.0 && !std::signbit(fire);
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

// Per-solve tables of the choices: the bill ell(k) wage and the exit value
// x(k), both at the solve's wage.
void ChoiceTables(const ModelState& s, SolverWorkspace& r) {
  for (int k = 1; k <= s.nl; ++k) {
    r.bill[k - 1] = s.ellgrid[k - 1] * s.wage;
    r.exit_value[k - 1] = ExitValue(s, s.wage, k);
  }
}

// What the tables of a block are made from and written to.
struct TableTerms {
  int nl, rows;
  double beta, cf, untaxed, slope_up, slope_down;
  const double *e, *powl, *ell, *bill, *exit_value;
  double *v, *up, *down;
  int64_t* exits;
  double *largest, *check;  // per row
};

// One element of the tables, for a vector of rows or a single row (T a
// vector of doubles or a double, X its exit flags); inlined wherever it is
// used, so that it takes the instruction set of its caller.
template <class T, class X>
[[gnu::always_inline]] inline void TableElement(const TableTerms& t, const T& ev, const T& pe,
                                                double x, double pk, double bk, double lk,
                                                T& largest, T& check, X& exit_out, T& v_out,
                                                T& up_out, T& down_out) {
  const auto exit = ev < x;
  const T c = exit ? x : ev;
  const T p = (pe * pk) * t.untaxed;
  const T value = ((p - t.cf) + t.beta * c) - bk;
  v_out = value;
  exit_out = exit ? int64_t{1} : int64_t{0};
  up_out = value - t.slope_up * lk;
  down_out = value + t.slope_down * lk;
  const T m = value < 0.0 ? -value : value;
  largest = m > largest ? m : largest;
  // value - value is +0 when finite, NaN otherwise; a NaN stays.
  check = check + (value - value);
}

// Lanes of W rows (the rows beyond a multiple of W one by one); elementwise
// arithmetic gives each lane the scalar bits, whatever W is. Vectors move
// from and to memory by memcpy, as the doubles are aligned to 8 only.
template <int W>
[[gnu::always_inline]] inline void Tables(const TableTerms& t) {
  typedef double V __attribute__((vector_size(8 * W)));
  typedef int64_t M __attribute__((vector_size(8 * W)));
  const int rows = t.rows, groups = rows / W;
  V largest[kEvBlockRows / W], check[kEvBlockRows / W];
  for (int j = 0; j < groups; ++j) largest[j] = check[j] = V{};
  double rest_largest[W] = {}, rest_check[W] = {};
  double* __restrict v = t.v;
  double* __restrict up = t.up;
  double* __restrict down = t.down;
  int64_t* __restrict exits = t.exits;
  for (int k = 0; k < t.nl; ++k) {
    const double x = t.exit_value[k], pk = t.powl[k], bk = t.bill[k], lk = t.ell[k];
    const size_t at = static_cast<size_t>(k) * rows;
    for (int j = 0; j < groups; ++j) {
      const size_t o = at + W * j;
      V ev, pe;
      __builtin_memcpy(&ev, v + o, sizeof ev);
      __builtin_memcpy(&pe, t.e + W * j, sizeof pe);
      M exit;
      V value, u, d;
      TableElement(t, ev, pe, x, pk, bk, lk, largest[j], check[j], exit, value, u, d);
      __builtin_memcpy(v + o, &value, sizeof value);
      __builtin_memcpy(exits + o, &exit, sizeof exit);
      __builtin_memcpy(up + o, &u, sizeof u);
      __builtin_memcpy(down + o, &d, sizeof d);
    }
    for (int i = W * groups; i < rows; ++i) {
      const size_t o = at + i;
      const double ev = v[o], pe = t.e[i];
      TableElement(t, ev, pe, x, pk, bk, lk, rest_largest[i - W * groups],
                   rest_check[i - W * groups], exits[o], v[o], up[o], down[o]);
    }
  }
  for (int i = 0; i < rows; ++i) {
    const bool rest = i >= W * groups;
    t.largest[i] = rest ? rest_largest[i - W * groups] : largest[i / W][i % W];
    t.check[i] = rest ? rest_check[i - W * groups] : check[i / W][i % W];
  }
}

void TablesBaseline(const TableTerms& t) { Tables<2>(t); }
#if defined(__x86_64__)
[[gnu::target("avx512f")]] void TablesAvx512(const TableTerms& t) { Tables<8>(t); }
#endif

// The tables of a block from its expected values (in place), in lanes over
// the rows: each element by the formula of the header, in its order; with
// no tax the product is multiplied by 1, which leaves every double as it is.
RowTables BlockTables(const ModelState& s, SolverWorkspace& r, int a0, int rows) {
  const double tax = s.p.output_tax;
  double check[kEvBlockRows];
  const TableTerms t{s.nl,
                     rows,
                     s.p.beta,
                     s.p.cf,
                     tax > 0.0 ? 1.0 - tax : 1.0,
                     s.wage * s.p.hire_cost,
                     s.wage * s.p.fire_cost,
                     &s.expagrid[a0 - 1],
                     s.ellpow.data(),
                     s.ellgrid.data(),
                     r.bill.data(),
                     r.exit_value.data(),
                     r.ev_block.data(),
                     r.up.data(),
                     r.down.data(),
                     r.exit_block.data(),
                     r.row_largest.data(),
                     check};
#if defined(__x86_64__)
  static const bool wide = Supported(EvKernel::kAvx512);
  if (wide) {
    TablesAvx512(t);
  } else {
    TablesBaseline(t);
  }
#else
  TablesBaseline(t);
#endif
  for (int i = 0; i < rows; ++i) r.row_finite[i] = check[i] == 0.0;
  return {rows, t.v, t.up, t.down, t.exits, r.row_largest.data(), r.row_finite.data()};
}

// One Bellman step: W, DecN and DecX of every state from WOld, a block of rows at a
// time: the expected values of the block, its tables, the choices of each
// row. Returns max |WOld - W| over every state, as MaxAbsDiff gives it (the
// largest difference is the same whatever the order; with a NaN among them
// MaxAbsDiff is asked for the one it returns).
double StepAdjusting(ModelState& s, SolverWorkspace& r) {
  const int na = s.na;
  double err = 0.0;
  bool nan = false;
  for (int a0 = 1; a0 <= na; a0 += kEvBlockRows) {
    const int rows = std::min(kEvBlockRows, na - a0 + 1);
    ExpectedValueBlock(s.tra.data(), s.WOld.data(), na, s.nl, a0, rows, r.ev_block.data());
    const RowTables t = BlockTables(s, r, a0, rows);
    for (int i = 0; i < rows; ++i) {
      const double e = ChooseRow(s, r, t, i, a0 + i);
      err = e > err ? e : err;
      nan |= e != e;
    }
  }
  return nan ? MaxAbsDiff(s.WOld.data(), s.W.data(), s.states()) : err;
}

}  // namespace

LoopOutcome SolveAdjusting(ModelState& s, SolverWorkspace& r, ValueObserver* observer) {
  ChoiceTables(s, r);
  LoopOutcome out;
  s.iter = 1;
  for (;;) {
    ThrowIfStopped(r);
    if (observer) observer->BeforeBellmanStep(s);
    s.Err = StepAdjusting(s, r);
    out.iterations = s.iter;
    out.last_error = s.Err;
    if (!(s.Err > s.p.tolV)) break;
    // WOld = W. Before another step, which writes every element of W, the
    // arrays trade places; after the last one allowed both hold this step.
    if (s.iter + 1 > s.p.maxitV) {
      std::copy(s.W.begin(), s.W.end(), s.WOld.begin());
    } else {
      std::swap(s.W, s.WOld);
    }
    if (observer) observer->AfterBellmanStep(s);
    ++s.iter;
    if (s.iter > s.p.maxitV) {
      out.at_cap = true;
      break;
    }
  }
  return out;
}

}  // namespace firm
