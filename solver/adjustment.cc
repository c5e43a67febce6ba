// solver/adjustment.cc - sweeps over every state when employment carries costs.
#include "solver/adjustment.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// The near-best choices of a run of k as it grows one k at a time: those
// whose shifted value lies within `margin` of the run's largest.
class NearBest {
 public:
  NearBest(int32_t* list, const double* shifted, double margin)
      : list_(list), shifted_(shifted), margin_(margin) {}
  void Add(int k) {
    const double g = shifted_[k - 1];
    if (count_ == 0 || g > top_) {
      top_ = g;
      int kept = 0;
      for (int i = 0; i < count_; ++i) {
        if (shifted_[list_[i] - 1] >= top_ - margin_) list_[kept++] = list_[i];
      }
      count_ = kept;
    }
    if (g >= top_ - margin_) list_[count_++] = k;
  }
  int count() const { return count_; }
  int operator[](int i) const { return list_[i]; }

 private:
  int32_t* list_;
  const double* shifted_;
  double margin_;
  double top_ = 0.0;
  int count_ = 0;
};

// For each n the first largest value of the row, from few exact values.
//
// For k > n the value is v0(k) - wage hire (ell(k) - ell(n)) up to rounding,
// so up(k) = v0(k) - (wage hire) ell(k) orders the choices above n as their
// values do, up to the rounding of both: each is within 2u|v0| + 4.1u A of
// its real counterpart (u = 2^-53, A the cost), and the real ones differ by
// the same wage hire ell(n) for every k. A choice whose up(k) is more than
// 32 u S below the largest above n (S = max |v0| + wage (hire + fire)
// ell_max, a bound on every term) is strictly below the best value and is
// never the first largest; the choices within that margin, few but for flat
// rows, are evaluated exactly. The same for k < n with down(k) = v0(k) +
// (wage fire) ell(k). The first largest over k < n, k = n and k > n, in that
// order, is the full scan's.
void ChooseRow(ModelState& s, SolverWorkspace& r, int a) {
  const int nl = s.nl;
  const double wage = s.wage, hire = s.p.hire_cost, fire = s.p.fire_cost;
  const double* v0 = r.values.data();
  const double* ell = s.ellgrid.data();
  double largest = 0.0;
  bool finite = std::isfinite(wage * (hire + fire));
  for (int k = 0; k < nl; ++k) {
    finite = finite && std::isfinite(v0[k]);
    largest = std::max(largest, std::fabs(v0[k]));
  }
  const auto put = [&](int n, double v, int k) {
    s.W[s.Idx(a, n)] = v;
    s.DecN[s.Idx(a, n)] = k;
    s.DecX[s.Idx(a, n)] = r.exits[k - 1];
  };
  if (!finite) {  // the bounds need finite terms: the full scan
    for (int n = 1; n <= nl; ++n) {
      double best;
      int best_k;
      ScanAll(v0, ell, wage, hire, fire, nl, n, best, best_k);
      put(n, best, best_k);
    }
    return;
  }
  const double slope_up = wage * hire, slope_down = wage * fire;
  const double S = largest + (slope_up + slope_down) * ell[nl - 1];
  const double margin = 32.0 * 0x1p-53 * S + 1e-300;
  for (int k = 1; k <= nl; ++k) {
    r.up[k - 1] = v0[k - 1] - slope_up * ell[k - 1];
    r.down[k - 1] = v0[k - 1] + slope_down * ell[k - 1];
  }
  // Above n, from n = nl down: the best exact value among the near-best.
  NearBest above(r.near.data(), r.up.data(), margin);
  for (int n = nl; n >= 1; --n) {
    double best = -std::numeric_limits<double>::infinity();
    int best_k = 0;
    for (int i = 0; i < above.count(); ++i) {
      const int k = above[i];
      const double v = Value(v0, ell, wage, hire, fire, n, k);
      if (v > best || (v == best && k < best_k)) {
        best = v;
        best_k = k;
      }
    }
    r.best_up[n - 1] = best;
    r.best_up_k[n - 1] = best_k;
    above.Add(n);  // n is above n - 1
  }
  // Below n, from n = 1 up, then the three parts in the order of k.
  NearBest below(r.near.data(), r.down.data(), margin);
  for (int n = 1; n <= nl; ++n) {
    double best = -std::numeric_limits<double>::infinity();
    int best_k = 0;
    for (int i = 0; i < below.count(); ++i) {
      const int k = below[i];
      const double v = Value(v0, ell, wage, hire, fire, n, k);
      if (v > best || (v == best && k < best_k)) {
        best = v;
        best_k = k;
      }
    }
    const double stay = v0[n - 1] - 0.0;
    if (best_k == 0 || stay > best) {
      best = stay;
      best_k = n;
    }
    if (r.best_up_k[n - 1] != 0 && r.best_up[n - 1] > best) {
      best = r.best_up[n - 1];
      best_k = r.best_up_k[n - 1];
    }
    put(n, best, best_k);
    below.Add(n);  // n is below n + 1
  }
}

// One sweep: W, DecN and DecX of every state from WOld, the expected values
// of a block of rows at a time.
void SweepAdjusting(ModelState& s, SolverWorkspace& r) {
  const int na = s.na, nl = s.nl;
  const double wage = s.wage, beta = s.p.beta, cf = s.p.cf, tax = s.p.output_tax;
  double* v0 = r.values.data();
  int32_t* exits = r.exits.data();
  double* ev = r.ev_block.data();
  for (int a0 = 1; a0 <= na; a0 += kEvBlockRows) {
    const int rows = std::min(kEvBlockRows, na - a0 + 1);
    ExpectedValueBlock(s.tra.data(), s.WOld.data(), na, nl, a0, rows, ev);
    for (int i = 0; i < rows; ++i) {
      const int a = a0 + i;
      const double e = s.expagrid[a - 1];
      // The part of every choice's value before its adjustment cost.
      for (int k = 1; k <= nl; ++k) {
        const double evk = ev[(k - 1) * rows + i];
        const double x = ExitValue(s, wage, k);
        exits[k - 1] = evk < x ? 1 : 0;
        const double c = exits[k - 1] ? x : evk;
        double p = e * s.ellpow[k - 1];
        if (tax > 0.0) p = p * (1.0 - tax);
        v0[k - 1] = ((p - cf) + beta * c) - s.ellgrid[k - 1] * wage;
      }
      ChooseRow(s, r, a);
    }
  }
}

}  // namespace

LoopOutcome SolveAdjusting(ModelState& s, SolverWorkspace& r, ValueObserver* observer) {
  LoopOutcome out;
  s.iter = 1;
  for (;;) {
    ThrowIfStopped(r);
    if (observer) observer->BeforeSweep(s);
    SweepAdjusting(s, r);
    s.Err = MaxAbsDiff(s.WOld.data(), s.W.data(), s.states());
    out.iterations = s.iter;
    out.last_error = s.Err;
    if (!(s.Err > s.p.tolV)) break;
    std::copy(s.W.begin(), s.W.end(), s.WOld.begin());  // WOld = W
    if (observer) observer->AfterSweep(s);
    ++s.iter;
    if (s.iter > s.p.maxitV) {
      out.at_cap = true;
      break;
    }
  }
  return out;
}

}  // namespace firm
