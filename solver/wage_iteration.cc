// solver/wage_iteration.cc - wage updates around warm-started value solves.
#include "solver/wage_iteration.h"

#include <cmath>

#include "core/entry_value.h"

namespace firm {

LoopOutcome SolveWage(ModelState& s, WageObserver& observer) {
  LoopOutcome out;
  for (int i = 1;; ++i) {
    observer.BeforeWageIteration(i);
    observer.AfterValueSolve(i, SolveValueFunction(s));
    const double err_ce = EntryValue(s) + s.p.ce_entry;
    out.iterations = i;
    out.last_error = err_ce;
    if (!(std::fabs(err_ce) > s.p.tolWage)) {
      observer.Converged(s);
      return out;
    }
    s.wage = s.wage + (err_ce * s.p.wage_step);
    observer.NotConverged(err_ce, s);
    if (i + 1 > s.p.maxitWage) {
      out.at_cap = true;
      return out;
    }
  }
}

}  // namespace firm
