// core/model_state.cc - sizing and clearing the state.
#include "core/model_state.h"

#include <algorithm>
#include <cmath>

#include "core/held_bytes.h"
#include "core/lanes.h"

namespace firm {

using namespace lanes;

namespace {

// Sized and zeroed.
template <class T>
void Size(std::vector<T>& x, int count) {
  x.assign(static_cast<size_t>(count), T{});
}

// Sized only: the grids and the solve's outputs are written whole by their makers.
template <class T>
void Resize(std::vector<T>& x, int count) {
  x.resize(static_cast<size_t>(count));
}

// The first NaN difference, else the largest.
double ScalarMaxAbsDiff(const double* x, const double* y, int count, double err) {
  for (int i = 0; i < count; ++i) {
    const double d = std::fabs(x[i] - y[i]);
    if (d > err || std::isnan(d)) err = d;
    if (std::isnan(err)) break;
  }
  return err;
}

// The largest |x[i] - y[i]| over the blocks added, in vector lanes of the
// width W, when it is sure: the lanes skip a NaN difference, and sums of
// the differences tell whether there was one (a NaN sum), or whether the sums
// overflowed, for which the scalar scan gives the same answer.
template <int W>
class LargestDiff {
  using Vec = Doubles<W>;

 public:
  void Add(const double* x, const double* y, int count) {
    int i = 0;
    for (; i + 2 * W <= count; i += 2 * W) {
      const Vec d0 = Abs<W>(Load<W>(x + i) - Load<W>(y + i));
      const Vec d1 = Abs<W>(Load<W>(x + i + W) - Load<W>(y + i + W));
      s0_ = s0_ + d0;
      s1_ = s1_ + d1;
      m0_ = Max(d0, m0_);
      m1_ = Max(d1, m1_);
    }
    for (; i + W <= count; i += W) {
      const Vec d = Abs<W>(Load<W>(x + i) - Load<W>(y + i));
      s0_ = s0_ + d;
      m0_ = Max(d, m0_);
    }
    for (; i < count; ++i) {
      const double d = std::fabs(x[i] - y[i]);
      tail_nan_ |= std::isnan(d);
      tail_ = d > tail_ ? d : tail_;
    }
  }
  // Whether value() is the largest difference: none is NaN.
  bool sure() const {
    if (tail_nan_) return false;
    double sums[W];
    Store(sums, s0_ + s1_);
    for (const double sum : sums) {
      if (!std::isfinite(sum)) return false;
    }
    return true;
  }
  double value() const {
    const double lanes = Reduce<W>(Max(m1_, m0_));
    return lanes > tail_ ? lanes : tail_;
  }

 private:
  Vec m0_ = Vec{}, m1_ = m0_, s0_ = m0_, s1_ = m0_;  // +0
  double tail_ = 0.0;
  bool tail_nan_ = false;
};

}  // namespace

void ModelState::Reset(const Parameters& params) {
  p = Resolved(params);
  na = p.na;
  nl = p.nl;
  entmass = 1.0 / (p.ent_last - p.ent_first + 1);
  const int states = na * nl;
  Resize(agrid, na);
  Resize(ellgrid, nl);
  Resize(tra, na * na);
  Resize(expagrid, na);
  Resize(ellpow, nl);
  // What a solve starts from: zero. Its outputs, which every value solve
  // writes whole before anything reads them, only sized: clearing them too
  // would write as many bytes again for each model of a sweep.
  Size(WOld, states);
  Size(Mu, states);
  Size(MuOld, states);
  Resize(W, states);
  Resize(DecN, states);
  Resize(DecX, states);
  Resize(ExitProb, p.exit_shock > 0.0 ? states : 0);
  Err = 0.0;
  DistChangeTotal = 0.0;
  wage = p.wage;
  iter = 0;
}

int64_t ModelState::Bytes(const Parameters& params) {
  const int64_t na = params.na, nl = params.nl, states = na * nl;
  // agrid, expagrid; ellgrid, ellpow; tra; W, WOld, Mu, MuOld; DecN, DecX;
  // ExitProb.
  return 2 * HeldBytes(na, 8) + 2 * HeldBytes(nl, 8) + HeldBytes(na * na, 8) +
         4 * HeldBytes(states, 8) + 2 * HeldBytes(states, 4) +
         HeldBytes(params.exit_shock > 0.0 ? states : 0, 8);
}

double MaxAbsDiff(const double* x, const double* y, int count) {
  const int32_t first = 1;
  return MaxAbsDiffColumns(x, y, &first, 1, count);
}

namespace {

// The lanes take the largest difference while noting any NaN; with one (or
// sums past the largest double), the scalar scan from the start returns the
// first NaN difference itself (or the largest).
struct MaxAbsDiffKernel {
  template <int W>
  [[gnu::always_inline]] static double Run(const double* x, const double* y, const int32_t* columns,
                                           int count, int length) {
    LargestDiff<W> largest;
    for (int i = 0; i < count; ++i) {
      const size_t at = static_cast<size_t>(columns[i] - 1) * length;
      largest.Add(x + at, y + at, length);
    }
    if (largest.sure()) return largest.value();
    double err = 0.0;
    for (int i = 0; i < count && !std::isnan(err); ++i) {
      const size_t at = static_cast<size_t>(columns[i] - 1) * length;
      err = ScalarMaxAbsDiff(x + at, y + at, length, err);
    }
    return err;
  }
};

}  // namespace

double MaxAbsDiffColumns(const double* x, const double* y, const int32_t* columns, int count,
                         int length) {
  return MaxAbsDiffKernel::Run<kBuildWidth>(x, y, columns, count, length);
}

double MaxAbsDiffColumns(lanes::Isa isa, const double* x, const double* y, const int32_t* columns,
                         int count, int length) {
  return lanes::Compiled<MaxAbsDiffKernel>(isa)(x, y, columns, count, length);
}

}  // namespace firm
