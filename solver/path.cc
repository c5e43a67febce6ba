// solver/path.cc - the backward and forward passes of a path and the
// clearing of its periods.
//
// A period that does not clear at its wage gets it anew: w_P when the
// incumbents then demand at most Lbar, else the threshold, bracketed near
// the last one first (then from w_P up, the step doubling) and bisected down
// to adjacent doubles; the demand is a step function, so a root finder that
// assumes continuity has nothing to gain. Newton steps on the residuals
// would need derivatives of a step function; the threshold is what the
// equilibrium is. Iterations take the clearing wages whole while the changes
// they ask for shrink. When an iteration asks for no smaller a change than
// the one before (the periods' wages feed back through the values and the
// incumbents and overshoot, as with large firing costs), the next takes half
// the share of the one before (down to 1/64), and each iteration after a
// shrinking change half as much again (up to the whole): the last iterations
// take the clearing wages whole, so the answer is a path of thresholds and
// entry.
#include "solver/path.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <utility>

#include "core/entry_value.h"
#include "solver/bellman_step.h"
#include "solver/distribution.h"
#include "solver/workspace.h"

namespace firm {
namespace {

// The end's grids, transition matrix and parameters, and an array for the
// mass a distribution step writes; the steps borrow the rest.
ModelState Grids(const ModelState& end) {
  ModelState s;
  s.p = end.p;
  s.na = end.na;
  s.nl = end.nl;
  s.entmass = end.entmass;
  s.agrid = end.agrid;
  s.ellgrid = end.ellgrid;
  s.tra = end.tra;
  s.expagrid = end.expagrid;
  s.ellpow = end.ellpow;
  s.wage = end.wage;
  s.Mu.resize(end.Mu.size());
  return s;
}

bool SameBits(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

// One period's clearing: its case, wage, entry and split, the choice sets
// (indices of the path's) and whether the backward pass's wage and choices
// were kept.
struct PeriodClearing {
  Clearing kind = Clearing::kEntry;
  double wage = 0, lower = 0, entry = 0, theta = 1;
  int lo = -1, hi = 0;
  bool kept = true;
};

// The machinery of a path over the end's grids: the state whose arrays each
// step borrows, the steps' scratch, the periods' values and choices.
class Periods {
 public:
  Periods(const ModelState& end, const PathInputs& in)
      : s_(Grids(end)), ws_(end), in_(in), H_(in.periods) {
    ws_.split = in.split;
    inputs_ = in.params.empty() ? std::vector<Parameters>{end.p} : in.params;
    for (const Parameters& p : inputs_) exit_shock_ |= p.exit_shock > 0.0;
    target_ = end.Mu;
    for (double& m : target_) m *= in.scale;
    for (double m : target_) total_ += m;
  }

  // `poll` at most every 20 ms: a front end's poll may take a lock.
  void Poll() {
    if (!in_.poll) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - polled_ < std::chrono::milliseconds(20)) return;
    polled_ = now;
    if (!in_.poll()) throw SolveStopped{};
  }

  int Input(int t) const { return std::min<int>(t, static_cast<int>(inputs_.size()) - 1); }
  const Parameters& Params(int t) const { return inputs_[Input(t)]; }

  // A choice set for this pass, its arrays kept from pass to pass.
  int NewSlot() {
    if (used_ == static_cast<int>(pool_.size())) pool_.emplace_back();
    Size(pool_[used_]);
    return used_++;
  }
  void Size(PeriodChoices& c) const {
    const size_t states = static_cast<size_t>(s_.states());
    c.n.resize(states);
    c.x.resize(states);
    // The chance of exit only under an exit shock: no step reads it otherwise.
    if (exit_shock_) c.exit.resize(states);
  }

  // One Bellman step of period t at `wage` from `next`: the choices into
  // `into`, the values into `values`; the state lends its arrays.
  void Bellman(int t, std::vector<double>& next, double wage, PeriodChoices& into,
               std::vector<double>& values) {
    s_.p = Params(t);
    s_.wage = wage;
    values.resize(s_.states());
    Size(into);
    Lend(next, into, values);
    BellmanStep(s_, ws_);
    Lend(next, into, values);
  }

  // out += weight * (mu after one distribution step of period t under c,
  // without entrants).
  void Step(int t, std::vector<double>& mu, PeriodChoices& c, double weight,
            std::vector<double>& out) {
    Step(t, mu, c);
    for (size_t i = 0; i < out.size(); ++i) out[i] += weight * s_.Mu[i];
  }
  // s_.Mu = mu after one distribution step of period t under c.
  void Step(int t, std::vector<double>& mu, PeriodChoices& c) {
    s_.p = Params(t);
    mu.swap(s_.MuOld);
    Lend(c);
    DistributionStep(s_, 0.0, ws_);
    Lend(c);
    mu.swap(s_.MuOld);
  }

  // Employment over a mass under a choice set, and that of the unit entrants.
  double Demand(const PeriodChoices& c, const std::vector<double>& mass) const {
    double sum = 0.0;
    for (int i = 0; i < s_.states(); ++i) {
      if (mass[i] != 0.0) sum += s_.ellgrid[c.n[i] - 1] * mass[i];
    }
    return sum;
  }
  double EntrantDemand(int t, const PeriodChoices& c) const {
    const Parameters& p = Params(t);
    double sum = 0.0;
    for (int a = p.ent_first; a <= p.ent_last; ++a) {
      sum += s_.entmass * s_.ellgrid[c.n[s_.Idx(a, 1)] - 1];
    }
    return sum;
  }
  // mu = mass + entry E.
  // mass += entry E: the period's firms.
  void Enter(int t, std::vector<double>& mass, double entry) const {
    if (entry == 0) return;
    const Parameters& p = Params(t);
    for (int a = p.ent_first; a <= p.ent_last; ++a) mass[s_.Idx(a, 1)] += entry * s_.entmass;
  }
  // sum |mu - target| / sum target.
  double Distance(const std::vector<double>& mu) const {
    double dist = 0.0;
    for (int i = 0; i < s_.states(); ++i) dist += std::fabs(mu[i] - target_[i]);
    return dist / total_;
  }
  // The firms of the next period from mu_t: theta of them follow `lo` (when
  // given), the rest `hi`.
  // Without a split the step's mass is the next one: 0 + 1 * m is m for
  // every mass a step writes (never -0).
  void Advance(int t, std::vector<double>& mu, PeriodChoices* lo, PeriodChoices& hi, double theta,
               std::vector<double>& next) {
    if (lo) {
      next.assign(mu.size(), 0.0);
      Step(t, mu, *lo, theta, next);
      Step(t, mu, hi, 1.0 - theta, next);
    } else {
      next.resize(mu.size());
      Step(t, mu, hi);
      next.swap(s_.Mu);
    }
  }

  const ModelState& state() const { return s_; }
  std::deque<PeriodChoices>& pool() { return pool_; }
  void ResetSlots() { used_ = 0; }
  bool exit_shock() const { return exit_shock_; }

 private:
  // Swaps the period's arrays with the state's (twice: lent and returned).
  void Lend(std::vector<double>& next, PeriodChoices& c, std::vector<double>& values) {
    next.swap(s_.WOld);
    values.swap(s_.W);
    Lend(c);
  }
  void Lend(PeriodChoices& c) {
    c.n.swap(s_.DecN);
    c.x.swap(s_.DecX);
    c.exit.swap(s_.ExitProb);
  }

  ModelState s_;
  SolverWorkspace ws_;
  std::chrono::steady_clock::time_point polled_{};
  std::vector<Parameters> inputs_;
  std::deque<PeriodChoices> pool_;  // a deque: a slot stays where it is
  int used_ = 0;
  bool exit_shock_ = false;

 protected:
  const PathInputs& in_;
  const int H_;
  std::vector<double> target_;
  double total_ = 0;
};

class WagePathSolver : public Periods {
 public:
  WagePathSolver(const ModelState& end, const PathInputs& in, const PathVisit& visit)
      : Periods(end, in), visit_(visit), end_state_(end) {
    wp_ = end.wage;
    lbar_ = in.labor_force;
    tol_wage_ = end.p.tolWage;
    w_.assign(H_ + 1, {});
    w_[H_] = end.W;
  }
  PathResult Run();

 private:
  void Backward(int from);
  void Keep(int t, bool next);
  bool Forward();
  PeriodClearing Clear(int t, const std::vector<double>& mass);
  PeriodClearing Resolve(int t, const std::vector<double>& mass);
  void Take(int t, const PeriodClearing& c);

  double wp_ = 0, lbar_ = 0, tol_wage_ = 0;
  // Per period: the wage, the adjacent double below it when it is a
  // threshold (0 otherwise), the entrants' value; the values W_t (w_[H] the
  // end's) at w_[of_[t]], t or a later period whose values it repeats;
  // repeat_[t] when W_t is W_{t+1} bit for bit; the choice sets at the wage
  // and at the lower wage (-1 without).
  std::vector<double> wage_, lower_, value_;
  std::vector<std::vector<double>> w_;
  std::vector<int> of_, hi_, lo_;
  std::vector<char> repeat_;
  // The periods the backward pass steps, from the end, before the first
  // whose values repeat the next period's are held in a ring of two, not
  // kept, unless keep_all_ (a forward pass needed one of them).
  bool keep_all_ = false;
  std::vector<double> ring_w_[2];
  PeriodChoices ring_hi_[2], ring_lo_[2];
  std::vector<double> scratch_;  // values of a step that keeps only its choices
  const PathVisit& visit_;
  const ModelState& end_state_;
  bool last_ = false;  // the pass after the cap
  // The last forward pass.
  std::vector<PathPeriod> periods_;
  std::vector<int> uncleared_;
  int end_ = 0;
  bool reached_ = false;
  double distance_ = 0, residual_ = 0, gap_ = 0, later_ = 0;
  double change_ = 0;     // largest |clearing wage - wage| / w_P of the last pass
  double damping_ = 1.0;  // share of that change the next iteration takes
};

void WagePathSolver::Backward(int from) {
  bool keep = keep_all_;
  int ring = 0;
  std::vector<double>* next = &w_[H_];
  for (int t = H_ - 1; t >= from; --t) {
    Poll();
    if (t + 1 < H_ && repeat_[t + 1] && Input(t) == Input(t + 1) && wage_[t] == wage_[t + 1] &&
        lower_[t] == lower_[t + 1]) {
      of_[t] = of_[t + 1];
      hi_[t] = hi_[t + 1];
      lo_[t] = lo_[t + 1];
      value_[t] = value_[t + 1];
      repeat_[t] = 1;
      next = &w_[of_[t]];
      continue;
    }
    // Kept, or in the ring until a period repeats it.
    PeriodChoices* lo = nullptr;
    PeriodChoices* hi = &ring_hi_[ring];
    std::vector<double>* values = &ring_w_[ring];
    hi_[t] = lo_[t] = of_[t] = -1;
    if (keep) {
      hi_[t] = NewSlot();
      hi = &pool()[hi_[t]];
      values = &w_[t];
      of_[t] = t;
    }
    if (lower_[t] > 0) {
      lo = &ring_lo_[ring];
      if (keep) {
        lo_[t] = NewSlot();
        lo = &pool()[lo_[t]];
      }
      Bellman(t, *next, lower_[t], *lo, scratch_);
    }
    Bellman(t, *next, wage_[t], *hi, *values);
    repeat_[t] = SameBits(*values, *next) ? 1 : 0;
    value_[t] = EntryValue(state(), values->data());
    if (repeat_[t] && !keep) {
      // The periods before it repeat it: kept from here on.
      keep = true;
      w_[t] = *values;
      of_[t] = t;
      hi_[t] = NewSlot();
      pool()[hi_[t]] = *hi;
      if (lo) {
        lo_[t] = NewSlot();
        pool()[lo_[t]] = *lo;
      }
    }
    if (repeat_[t] && of_[t + 1] < 0) of_[t + 1] = of_[t];  // the same bits
    next = of_[t] >= 0 ? &w_[of_[t]] : values;
    ring = 1 - ring;
  }
}

// Period t's values and choices, and W_{t+1}, kept: a period the backward
// pass left in its ring gets them again, from the end down, every period
// kept from then on (the same bits: the same steps at the same wages).
void WagePathSolver::Keep(int t, bool next) {
  if (hi_[t] >= 0 && (!next || of_[t + 1] >= 0)) return;
  keep_all_ = true;
  Backward(t);
}

PeriodClearing WagePathSolver::Clear(int t, const std::vector<double>& mass) {
  Keep(t, false);
  const double ce = Params(t).ce_entry;
  PeriodClearing c;
  c.wage = wage_[t];
  c.hi = hi_[t];
  if (lo_[t] < 0) {
    const double demand = Demand(pool()[hi_[t]], mass);
    if (demand <= lbar_) {
      c.entry = (lbar_ - demand) / EntrantDemand(t, pool()[hi_[t]]);
      const double err = value_[t] + ce;
      residual_ = std::max(residual_, c.entry > 0 ? std::fabs(err) : std::max(err, 0.0));
      return c;
    }
    gap_ = std::max(gap_, (demand - lbar_) / lbar_);
  } else {
    const double d_lo = Demand(pool()[lo_[t]], mass), d_hi = Demand(pool()[hi_[t]], mass);
    if (d_lo > lbar_ && d_hi <= lbar_) {
      c.kind = Clearing::kSplit;
      c.lower = lower_[t];
      c.lo = lo_[t];
      c.theta = (lbar_ - d_hi) / (d_lo - d_hi);
      residual_ = std::max(residual_, std::max(value_[t] + ce, 0.0));
      return c;
    }
    gap_ = std::max(gap_, std::fabs(d_hi - lbar_) / lbar_);
  }
  return Resolve(t, mass);
}

// The clearing of period t given the next period's values of this iteration:
// entry at w_P, the split at the threshold, or none.
PeriodClearing WagePathSolver::Resolve(int t, const std::vector<double>& mass) {
  Keep(t, true);
  std::vector<double>& next = w_[of_[t + 1]];
  PeriodClearing c;
  c.kept = false;
  c.lo = NewSlot();
  c.hi = NewSlot();
  PeriodChoices& below = pool()[c.lo];
  PeriodChoices& above = pool()[c.hi];
  double at_below = -1, at_above = -1;  // the wages `below` and `above` hold
  const auto excess = [&](double w, PeriodChoices& d, double& at) {
    Poll();
    Bellman(t, next, w, d, scratch_);
    at = w;
    return Demand(d, mass) > lbar_;
  };
  if (!excess(wp_, above, at_above)) {
    c.wage = wp_;
    c.lo = -1;
    c.entry = (lbar_ - Demand(above, mass)) / EntrantDemand(t, above);
    return c;
  }
  const double guess = wage_[t];
  double lo = wp_;
  // Near the last threshold first, then from w_P up.
  double step = guess > wp_ ? guess * 1e-8 : wp_ * 1e-3;
  double hi = std::max(guess, wp_) + step;
  if (guess > wp_ && guess - step > wp_ && excess(guess - step, below, at_below)) lo = guess - step;
  // The demand never falls to Lbar: the period keeps its wage and the
  // choices of the backward pass at it.
  const auto none = [&] {
    c.kind = Clearing::kNone;
    c.wage = wage_[t];
    c.lo = -1;
    c.hi = hi_[t];
    return c;
  };
  constexpr int kDoublings = 200, kLookFar = 30;
  for (int i = 0; excess(hi, above, at_above); ++i) {
    lo = hi;
    step *= 2;
    hi = hi + step;
    if (i > kDoublings || !std::isfinite(hi)) return none();
    if (i == kLookFar) {
      // Past a wage a million times w_P, the last wage the doubling would
      // try first: a demand that falls with the wage and still exceeds Lbar
      // there exceeds it at every wage before.
      double far = hi, far_step = step;
      for (int j = i + 1; j <= kDoublings && std::isfinite(far + 2 * far_step); ++j) {
        far_step *= 2;
        far = far + far_step;
      }
      if (excess(far, above, at_above)) return none();
    }
  }
  // Down to adjacent doubles: no wage lies between the two choice sets.
  for (;;) {
    const double mid = lo + (hi - lo) / 2;
    if (!(mid > lo && mid < hi)) break;
    if (excess(mid, below, at_below)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (at_below != lo) excess(lo, below, at_below);
  if (at_above != hi) excess(hi, above, at_above);
  c.kind = Clearing::kSplit;
  c.wage = hi;
  c.lower = lo;
  const double d_lo = Demand(below, mass), d_hi = Demand(above, mass);
  c.theta = (lbar_ - d_hi) / (d_lo - d_hi);
  return c;
}

// The next iteration's wage of period t after a clearing that changed it:
// the whole of the change, or its share while the iterations overshoot.
void WagePathSolver::Take(int t, const PeriodClearing& c) {
  change_ = std::max(change_, std::fabs(c.wage - wage_[t]) / wp_);
  if (damping_ == 1.0) {
    wage_[t] = c.wage;
    lower_[t] = c.kind == Clearing::kSplit ? c.lower : 0.0;
  } else {
    const double step = wage_[t] + damping_ * (c.wage - wage_[t]);
    wage_[t] = step;
    lower_[t] = step > wp_ ? std::nextafter(step, 0.0) : 0.0;
  }
}

// One forward pass: true when it changed a wage.
bool WagePathSolver::Forward() {
  const ModelState& g = state();
  std::vector<double> mass = in_.incumbents, next(g.states());
  bool changed = false;
  double middle = 0.0;  // the distance at H / 2
  later_ = 0.0;
  periods_.clear();
  uncleared_.clear();
  residual_ = gap_ = change_ = 0.0;
  reached_ = false;
  end_ = H_ - 1;
  for (int t = 0; t < H_; ++t) {
    Poll();
    const PeriodClearing c = Clear(t, mass);
    if (c.kind == Clearing::kNone) {
      uncleared_.push_back(t);
    } else if (!c.kept) {
      changed = true;
      Take(t, c);
    }
    Enter(t, mass, c.entry);
    const std::vector<double>& mu = mass;
    distance_ = Distance(mu);
    if (t == H_ / 2) middle = distance_;
    if (H_ >= 8 && t == H_ - 1 - H_ / 4) later_ = distance_ / middle;
    const PathPeriod& period =
        periods_.emplace_back(PathPeriod{c.kind, c.wage, c.entry, c.theta, value_[t], c.lower});
    // Only a pass that has changed no wage (or the last at the cap) can be
    // the answer.
    if (!changed || last_) {
      visit_(t, period, mu, c.lo >= 0 ? &pool()[c.lo] : nullptr, pool()[c.hi]);
    }
    if (distance_ <= in_.tol) {
      end_ = t;
      reached_ = true;
      break;
    }
    Advance(t, mass, c.lo >= 0 ? &pool()[c.lo] : nullptr, pool()[c.hi], c.theta, next);
    mass.swap(next);
  }
  // Past the end the wage is w_P.
  for (int t = end_ + 1; t < H_; ++t) {
    if (wage_[t] != wp_ || lower_[t] != 0) changed = true;
    wage_[t] = wp_;
    lower_[t] = 0;
  }
  return changed;
}

PathResult WagePathSolver::Run() {
  wage_.assign(H_, wp_);
  lower_.assign(H_, 0.0);
  value_.assign(H_, 0.0);
  of_.assign(H_ + 1, H_);
  hi_.assign(H_, 0);
  lo_.assign(H_, -1);
  repeat_.assign(H_, 0);
  PathResult r;
  bool changed = true;
  double last = std::numeric_limits<double>::infinity();
  while (changed && r.iterations < in_.max_iter) {
    ++r.iterations;
    ResetSlots();
    Backward(0);
    changed = Forward();
    if (changed) {
      damping_ = change_ < last ? std::min(1.0, damping_ * 1.5) : std::max(damping_ / 2, 1.0 / 64);
    }
    last = change_;
  }
  // The path of the last iteration; when it changed a wage (at the cap), the
  // path at the wages as they now stand.
  if (changed) {
    last_ = true;
    ResetSlots();
    Backward(0);
    Forward();
  }
  r.periods = std::move(periods_);
  r.later_fall = later_;
  if (!reached_ && wage_[H_ - 1] == wp_ && lower_[H_ - 1] == 0 && hi_[H_ - 1] >= 0) {
    const PeriodChoices& ending = pool()[hi_[H_ - 1]];
    r.values_move = ending.n != end_state_.DecN || ending.x != end_state_.DecX ||
                    (exit_shock() && ending.exit != end_state_.ExitProb);
  }
  r.end = end_;
  r.reached = reached_;
  r.distance = distance_;
  r.residual = residual_;
  r.labor_gap = gap_;
  r.uncleared = uncleared_;
  r.converged = !changed && residual_ <= tol_wage_ && uncleared_.empty();
  return r;
}

}  // namespace

PathResult WagePath(const ModelState& end, const PathInputs& in, const PathVisit& visit) {
  WagePathSolver path(end, in, visit);
  return path.Run();
}

PathResult FixedPath(const ModelState& end, const PathInputs& in, const PathVisit& visit) {
  Periods path(end, in);
  PathResult r;
  PeriodChoices c{end.DecN, end.DecX, end.ExitProb};
  const double value = EntryValue(end);
  std::vector<double> mass = in.incumbents, next;
  r.end = in.periods - 1;
  for (int t = 0; t < in.periods; ++t) {
    path.Poll();
    path.Enter(t, mass, 1.0);
    const std::vector<double>& mu = mass;
    r.distance = path.Distance(mu);
    const PathPeriod& period =
        r.periods.emplace_back(PathPeriod{Clearing::kEntry, end.wage, 1.0, 1.0, value, 0.0});
    visit(t, period, mu, nullptr, c);
    if (r.distance <= in.tol) {
      r.end = t;
      r.reached = true;
      break;
    }
    path.Advance(t, mass, nullptr, c, 1.0, next);
    mass.swap(next);
  }
  return r;
}

}  // namespace firm
