// solver/exit_shock.cc - Bellman steps with a smooth exit choice.
#include "solver/exit_shock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/expected_value.h"
#include "core/policy.h"
#include "solver/bellman_step.h"

namespace firm {
namespace {

// The value of choice k at every state of productivity a before its
// adjustment cost, and its chance of exit, for k = 1..nl. With `same_ev`
// the grouped sum is taken once (every column gives the same bits), and
// without a firing cost the exit value is 0 for every k, so the smooth
// maximum and the chance are taken once too.
void ChoiceValues(const ModelState& s, const SolverWorkspace& r, int a, bool same_ev, double* v0,
                  double* exit_share) {
  const int na = s.na, nl = s.nl;
  const double wage = s.wage, beta = s.p.beta, cf = s.p.cf, tax = s.p.output_tax;
  const double scale = s.p.exit_shock;
  const double* tra_row = &r.tra_rows[(a - 1) * na];
  const double e = s.expagrid[a - 1];
  const bool same_x = !(s.p.fire_cost > 0.0);
  double ev = 0, c = 0, share = 0;
  for (int k = 1; k <= nl; ++k) {
    if (k == 1 || !same_ev || !same_x) {
      if (k == 1 || !same_ev) ev = ExpectedValue(tra_row, &s.WOld[s.Idx(1, k)], na);
      const double x = ExitValue(s, wage, k);
      const double gap = (ev - x) / scale;
      c = std::max(ev, x) + scale * std::log1p(std::exp(-std::fabs(gap)));
      // 1 / (1 + e^gap), from the side that cannot overflow.
      share = gap > 0 ? std::exp(-gap) / (1.0 + std::exp(-gap)) : 1.0 / (1.0 + std::exp(gap));
    }
    exit_share[k - 1] = share;
    double p = e * s.ellpow[k - 1];
    if (tax > 0.0) p = p * (1.0 - tax);
    v0[k - 1] = ((p - cf) + beta * c) - s.ellgrid[k - 1] * wage;
  }
}

void Put(ModelState& s, const double* exit_share, int a, int n, double v, int k) {
  const int i = s.Idx(a, n);
  s.W[i] = v;
  s.DecN[i] = k;
  s.ExitProb[i] = exit_share[k - 1];
  s.DecX[i] = exit_share[k - 1] > 0.5 ? 1 : 0;
}

// Rows a of first..last - 1 (0-based), in the scratch `r` of the worker
// that runs them.
void StepRows(ModelState& s, const SolverWorkspace& ws, StepScratch& r, bool same_ev, int first,
              int last) {
  const int nl = s.nl;
  const bool costs = s.p.hire_cost > 0.0 || s.p.fire_cost > 0.0;
  r.Fit(nl);
  double* v0 = r.scan.data();
  double* exit_share = r.exit_share.data();
  for (int a = first + 1; a <= last; ++a) {
    ChoiceValues(s, ws, a, same_ev, v0, exit_share);
    for (int n = 1; n <= nl; ++n) {
      if (!costs && n > 1) {  // the same choice for every n
        const int at = s.Idx(a, 1), i = s.Idx(a, n);
        s.W[i] = s.W[at];
        s.DecN[i] = s.DecN[at];
        s.ExitProb[i] = s.ExitProb[at];
        s.DecX[i] = s.DecX[at];
        continue;
      }
      double best = -std::numeric_limits<double>::infinity();
      int best_k = 1;
      for (int k = 1; k <= nl; ++k) {
        const double v = v0[k - 1] - AdjustmentCost(s, s.wage, n, k);
        if (v > best) {
          best = v;
          best_k = k;
        }
      }
      Put(s, exit_share, a, n, best, best_k);
    }
  }
}

// The rows in blocks, split among the workers free to help on a large grid.
void Step(ModelState& s, SolverWorkspace& ws) {
  const int na = s.na, nl = s.nl;
  const bool costs = s.p.hire_cost > 0.0 || s.p.fire_cost > 0.0;
  const bool same_ev = ColumnsEqual(s, s.WOld);
  const int64_t work = static_cast<int64_t>(na) * nl * (na + (costs ? nl : 1));
  const int blocks = BlockCount(ws.split, work, na);
  SplitBlocks(ws.split, work, blocks, ws.step, [&](int b, StepScratch& r) {
    StepRows(s, ws, r, same_ev, static_cast<int>(int64_t{na} * b / blocks),
             static_cast<int>(int64_t{na} * (b + 1) / blocks));
  });
}

}  // namespace

double ExitShockStep(ModelState& s, SolverWorkspace& r) {
  Step(s, r);
  return MaxAbsDiff(s.WOld.data(), s.W.data(), s.states());
}

}  // namespace firm
