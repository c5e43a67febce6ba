// solver/wage_iteration.cc - wage updates around warm-started value solves.
#include "solver/wage_iteration.h"

#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstdint>
#include <functional>  // std::ref
#include <limits>

#include "core/entry_value.h"

namespace firm {
namespace {

constexpr const char* kBadWage = "the wage update left the positive finite wages";
constexpr const char* kJump = "the free-entry error jumps over zero between adjacent wages";
constexpr const char* kFlat =
    "the free-entry error stays the same as the wage moves: no wage meets free entry";

bool Allowed(double wage) { return wage > 0.0 && std::isfinite(wage); }

// One wage iteration: the stamp, the solve at s.wage, the free-entry error.
double Evaluate(ModelState& s, ValueSolves& solves, WageObserver& observer, int i) {
  observer.BeforeWageIteration(i);
  observer.AfterValueSolve(i, solves.Solve());
  return EntryValue(s) + s.p.ce_entry;
}

bool Met(const ModelState& s, double err_ce) { return !(std::fabs(err_ce) > s.p.tolWage); }

LoopOutcome SolveFixedStep(ModelState& s, ValueSolves& solves, WageObserver& observer) {
  LoopOutcome out;
  for (int i = 1;; ++i) {
    const double err_ce = Evaluate(s, solves, observer, i);
    out.iterations = i;
    out.last_error = err_ce;
    if (Met(s, err_ce)) {
      observer.Converged(s);
      return out;
    }
    const double next = s.wage + (err_ce * s.p.wage_step);
    if (!Allowed(next)) {
      out.failure = kBadWage;
      return out;
    }
    s.wage = next;
    observer.NotConverged(err_ce, s);
    if (i + 1 > s.p.maxitWage) {
      out.at_cap = true;
      return out;
    }
  }
}

// The bracket method's evaluations, with the lines of a wage iteration that
// did not converge written when the next wage is known.
class BracketSearch {
 public:
  struct Exhausted {};  // thrown when the cap is reached mid-search
  struct Met {};        // thrown when an evaluation meets the tolerance

  BracketSearch(ModelState& s, ValueSolves& solves, WageObserver& observer)
      : s_(s), solves_(solves), observer_(observer) {}

  double operator()(double wage) {
    if (out.iterations > 0) {
      if (out.iterations >= s_.p.maxitWage) throw Exhausted{};
      s_.wage = wage;
      observer_.NotConverged(out.last_error, s_);
    }
    s_.wage = wage;
    const double err = Evaluate(s_, solves_, observer_, ++out.iterations);
    out.last_error = err;
    if (firm::Met(s_, err)) throw Met{};
    return err;
  }

  LoopOutcome out;

 private:
  ModelState& s_;
  ValueSolves& solves_;
  WageObserver& observer_;
};

LoopOutcome SolveBracket(ModelState& s, ValueSolves& solves, WageObserver& observer) {
  BracketSearch f(s, solves, observer);
  try {
    double lo = s.wage, flo = f(lo);
    // The error falls as the wage rises: step away until its sign changes.
    double hi = lo, fhi = flo;
    while ((flo > 0.0) == (fhi > 0.0)) {
      lo = hi;
      flo = fhi;
      const double next = flo > 0.0 ? hi * 2.0 : hi * 0.5;
      if (!Allowed(next)) {
        f.out.failure = kBadWage;
        return f.out;
      }
      hi = next;
      fhi = f(hi);
      // An unchanged error means every entrant hires no one. Above zero it is
      // at its bound ce_entry - cf, which no higher wage lowers: no root.
      // Below zero a lower wage can make hiring pay again: keep halving.
      if (fhi == flo && flo > 0.0) {
        f.out.failure = kFlat;
        return f.out;
      }
    }
    const auto adjacent = [](double a, double b) {
      return std::fabs(b - a) <=
             4 * std::numeric_limits<double>::epsilon() * std::fmax(std::fabs(a), std::fabs(b));
    };
    std::uintmax_t max_iter = std::numeric_limits<std::uintmax_t>::max();
    // By reference: the solver copies its function, and the copies must
    // count into the one search.
    boost::math::tools::toms748_solve(std::ref(f), std::fmin(lo, hi), std::fmax(lo, hi),
                                      lo < hi ? flo : fhi, lo < hi ? fhi : flo, adjacent, max_iter);
    f.out.failure = kJump;
    return f.out;
  } catch (const BracketSearch::Met&) {
    observer.Converged(s);
    return f.out;
  } catch (const BracketSearch::Exhausted&) {
    f.out.at_cap = true;
    return f.out;
  }
}

}  // namespace

LoopOutcome SolveWage(ModelState& s, SolverWorkspace& ws, WageObserver& observer) {
  ValueSolves solves(s, ws);
  const LoopOutcome out = s.p.wage_method == WageMethod::kBracket
                              ? SolveBracket(s, solves, observer)
                              : SolveFixedStep(s, solves, observer);
  solves.WriteColumns();
  return out;
}

}  // namespace firm
