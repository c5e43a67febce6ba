// core/model_state.cc - sizing and clearing the state.
#include "core/model_state.h"

#include <algorithm>
#include <cmath>

#include "core/lanes.h"

namespace firm {
namespace {

// Sized and zeroed.
template <class T>
void Size(std::vector<T>& x, int count) {
  x.assign(static_cast<size_t>(count), T{});
}

// Sized only: the grids are written whole when they are built.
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
  Size(W, states);
  Size(WOld, states);
  Size(DecN, states);
  Size(DecX, states);
  Size(Mu, states);
  Size(MuOld, states);
  Err = 0.0;
  DistChangeTotal = 0.0;
  wage = p.wage;
  iter = 0;
}

void ClearValues(ModelState& s) {
  std::fill(s.W.begin(), s.W.end(), 0.0);
  std::fill(s.WOld.begin(), s.WOld.end(), 0.0);
}

void ClearDistribution(ModelState& s) {
  std::fill(s.Mu.begin(), s.Mu.end(), 0.0);
  std::fill(s.MuOld.begin(), s.MuOld.end(), 0.0);
}

// The lanes take the largest difference while noting any NaN; with one, the
// scalar scan from the start returns the first NaN difference itself.
double MaxAbsDiff(const double* x, const double* y, int count) {
  double err = 0.0;
  int i = 0;
#if defined(__SSE2__)
  using namespace lanes;
  Vec m0 = Splat(0.0), m1 = m0, nan = m0;
  for (; i + 2 * kLanes <= count; i += 2 * kLanes) {
    const Vec d0 = Abs(Sub(Load(x + i), Load(y + i)));
    const Vec d1 = Abs(Sub(Load(x + i + kLanes), Load(y + i + kLanes)));
    nan = OrNaN(OrNaN(nan, d0), d1);
    m0 = Max(d0, m0);
    m1 = Max(d1, m1);
  }
  if (Any(nan)) return ScalarMaxAbsDiff(x, y, count, 0.0);
  err = Reduce(Max(m1, m0));
#endif
  return ScalarMaxAbsDiff(x + i, y + i, count - i, err);
}

}  // namespace firm
