// solver/choice.cc - first maximum of the choice values: vector scan and
// candidate scan.
//
// The scan takes the maximum in independent lanes (core/lanes.h), W of them
// at a time: the solver's scans at the width of the build's instruction set,
// the kernels of each set for the tests; a NaN leaves a lane as it is, like
// the running best. The first index holding the
// maximum is then found by a scan, which keeps the lowest-index rule.
#include "solver/choice.h"

#include <cmath>
#include <limits>

#include "core/lanes.h"

namespace firm {

using namespace lanes;

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kUnit = 0x1p-53;       // unit roundoff of double
constexpr double kFlushSlack = 1e-300;  // covers results flushed to zero

Best FirstHolding(const double* v, double m) {
  if (m == kNegInf) return {kNegInf, 1};  // nothing beats the starting -inf
  int first = 0;
  while (!(v[first] == m)) ++first;
  return {v[first], first + 1};
}

// The largest of v(1..nl), -inf for none; a NaN is passed over.
template <int W>
[[gnu::always_inline]] inline double Maximum(const double* v, int nl) {
  using Vec = Doubles<W>;
  double m = kNegInf;
  int k = 0;
  Vec m0;
  Fill(m0, kNegInf);
  Vec m1 = m0;
  for (; k + 2 * W <= nl; k += 2 * W) {
    m0 = Max(Load<W>(v + k), m0);
    m1 = Max(Load<W>(v + k + W), m1);
  }
  m = Reduce<W>(Max(m1, m0));
  for (; k < nl; ++k) m = v[k] > m ? v[k] : m;
  return m;
}

// Fills gap(1..nl) = base - bill and returns the largest gap, the same as
// Maximum(gap, nl).
template <int W>
double GapsAndMaximum(const double* __restrict base, const double* __restrict bill,
                      double* __restrict gap, int nl) {
  using Vec = Doubles<W>;
  double m = kNegInf;
  int k = 0;
  Vec m0;
  Fill(m0, kNegInf);
  Vec m1 = m0;
  for (; k + 2 * W <= nl; k += 2 * W) {
    const Vec g0 = Load<W>(base + k) - Load<W>(bill + k);
    const Vec g1 = Load<W>(base + k + W) - Load<W>(bill + k + W);
    Store(gap + k, g0);
    Store(gap + k + W, g1);
    m0 = Max(g0, m0);
    m1 = Max(g1, m1);
  }
  m = Reduce<W>(Max(m1, m0));
  for (; k < nl; ++k) {
    gap[k] = base[k] - bill[k];
    m = gap[k] > m ? gap[k] : m;
  }
  return m;
}

template <int W>
[[gnu::always_inline]] inline Best ValuesAndMaximumIn(const double* base, double bc,
                                                      const double* bill, double* v, int nl) {
  using Vec = Doubles<W>;
  double m = kNegInf;
  int k = 0;
  Vec vbc;
  Fill(vbc, bc);
  Vec m0;
  Fill(m0, kNegInf);
  Vec m1 = m0;
  for (; k + 2 * W <= nl; k += 2 * W) {
    const Vec x0 = (Load<W>(base + k) + vbc) - Load<W>(bill + k);
    const Vec x1 = (Load<W>(base + k + W) + vbc) - Load<W>(bill + k + W);
    Store(v + k, x0);
    Store(v + k + W, x1);
    m0 = Max(x0, m0);
    m1 = Max(x1, m1);
  }
  m = Reduce<W>(Max(m1, m0));
  for (; k < nl; ++k) {
    v[k] = (base[k] + bc) - bill[k];
    m = v[k] > m ? v[k] : m;
  }
  return FirstHolding(v, m);
}

struct FirstMaximumKernel {
  template <int W>
  [[gnu::always_inline]] static Best Run(const double* v, int nl) {
    return FirstHolding(v, Maximum<W>(v, nl));
  }
};

struct ValuesKernel {
  template <int W>
  [[gnu::always_inline]] static Best Run(const double* base, double bc, const double* bill,
                                         double* v, int nl) {
    return ValuesAndMaximumIn<W>(base, bc, bill, v, nl);
  }
};

}  // namespace

Best FirstMaximum(const double* v, int nl) { return FirstMaximumKernel::Run<kBuildWidth>(v, nl); }

Best ValuesAndMaximum(const double* base, double bc, const double* bill, double* v, int nl) {
  return ValuesKernel::Run<kBuildWidth>(base, bc, bill, v, nl);
}

Best FirstMaximum(lanes::Isa isa, const double* v, int nl) {
  return lanes::Compiled<FirstMaximumKernel>(isa)(v, nl);
}

Best ValuesAndMaximum(lanes::Isa isa, const double* base, double bc, const double* bill, double* v,
                      int nl) {
  return lanes::Compiled<ValuesKernel>(isa)(base, bc, bill, v, nl);
}

ChoiceScale ScaleOf(const double* powl, const double* bill, int nl) {
  ChoiceScale s;
  for (int k = 0; k < nl; ++k) {
    const double p = std::fabs(powl[k]), l = std::fabs(bill[k]);
    s.powl = p > s.powl || p != p ? p : s.powl;  // a NaN stays
    s.bill = l > s.bill || l != l ? l : s.bill;
  }
  return s;
}

void RowChooser::Reset(int nl, RowStorage storage, double e, const double* powl, double cf,
                       const double* bill, ChoiceScale scale) {
  nl_ = nl;
  e_ = e;
  cf_ = cf;
  bill_ = bill;
  base_ = storage.base;
  gap_ = storage.gap;
  values_ = storage.values;
  candidates_ = storage.candidates;
  double* __restrict base = base_;
  for (int k = 0; k < nl; ++k) base[k] = e * powl[k] - cf;
  NewBill(scale);
}

void RowChooser::NewBill(ChoiceScale scale) {
  const double top_gap = GapsAndMaximum<kBuildWidth>(base_, bill_, gap_, nl_);
  // |base| <= (|e| P + |cf|)(1 + u)^2; the factor covers the roundings.
  scale_ = (std::fabs(e_) * scale.powl + std::fabs(cf_) + scale.bill) * (1.0 + 0x1p-40);
  // Every base, bill and gap is finite when this bound is finite and far from
  // overflow (a NaN anywhere makes the bound NaN).
  finite_ = scale_ < 1e300;
  // The largest gap sets only the threshold, top_gap - (a positive
  // amount), which is the same for a largest gap of +0 or -0.
  top_gap_ = finite_ ? top_gap : 0.0;
  bc_limit_ = -1.0;
}

void RowChooser::FindCandidates(double bc_limit) {
  bc_limit_ = bc_limit;
  const double threshold = top_gap_ - (8.0 * kUnit * (scale_ + bc_limit) + kFlushSlack);
  // Locals, so that the stores to the candidates cannot be taken for
  // changes of the members.
  constexpr int W = kBuildWidth;
  using Vec = Doubles<W>;
  const int nl = nl_;
  const double* gap = gap_;
  int32_t* candidates = candidates_;
  int count = 0;
  const auto scan = [&](int from, int to) {
    for (int k = from; k < to; ++k) {
      candidates[count] = k;
      count += gap[k] >= threshold;  // branch-free: the test is almost always false
    }
  };
  int k = 0;
  // Blocks where no gap reaches the threshold, most of them, are passed over.
  // Every gap is finite here, so the larger of two reaches it when either
  // does.
  Vec t;
  Fill(t, threshold);
  for (; k + 2 * W <= nl; k += 2 * W) {
    if (Any<W>(AtLeast<W>(Max(Load<W>(gap + k), Load<W>(gap + k + W)), t))) {
      scan(k, k + 2 * W);
    }
  }
  scan(k, nl);
  count_ = count;
}

Best RowChooser::Choose(double bc) {
  if (!finite_ || !std::isfinite(bc)) return ValuesAndMaximum(base_, bc, bill_, values_, nl_);
  // A larger bc widens the band; rebuild with room to grow, as bc rises
  // towards its fixed point over the Bellman steps of a solve.
  if (std::fabs(bc) > bc_limit_) FindCandidates(2.0 * std::fabs(bc) + scale_);
  Best best{kNegInf, 1};
  for (int i = 0; i < count_; ++i) {
    const int k = candidates_[i];
    const double v = (base_[k] + bc) - bill_[k];
    if (v > best.value) best = {v, k + 1};
  }
  return best;
}

}  // namespace firm
