// calibrate/calibration.cc - design, local searches and the best model.
#include "calibrate/calibration.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <nlopt.hpp>
#include <numeric>
#include <random>

#include "calibrate/inference.h"
#include "calibrate/search_messages.h"
#include "core/float_mode.h"
#include "program/flows.h"
#include "tasks/pool.h"

namespace firm::calibrate {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kLocalSearches = 8;

// The best model so far; ties go to the lower order, so the pick does not
// depend on which worker finished first.
class BestSoFar {
 public:
  void Offer(double loss, int64_t order, const std::vector<double>& x) {
    std::lock_guard<std::mutex> lock(m_);
    if (loss < loss_ || (loss == loss_ && order < order_) || x_.empty()) {
      loss_ = loss;
      order_ = order;
      x_ = x;
    }
  }
  double loss() {
    std::lock_guard<std::mutex> lock(m_);
    return loss_;
  }
  int64_t order() {
    std::lock_guard<std::mutex> lock(m_);
    return order_;
  }
  std::vector<double> x() {
    std::lock_guard<std::mutex> lock(m_);
    return x_;
  }

 private:
  std::mutex m_;
  double loss_ = kInf;
  int64_t order_ = std::numeric_limits<int64_t>::max();
  std::vector<double> x_;
};

// The points of a design, d coordinates each, stored one after another.
class DesignPoints {
 public:
  DesignPoints(size_t d, int64_t count) : d_(d), x_(d * static_cast<size_t>(count)) {}
  double& at(int64_t i, size_t j) { return x_[static_cast<size_t>(i) * d_ + j]; }
  std::vector<double> operator[](int64_t i) const {
    const auto first = x_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(i) * d_);
    return {first, first + static_cast<std::ptrdiff_t>(d_)};
  }

 private:
  size_t d_;
  std::vector<double> x_;
};

// A Latin hypercube of `count` points in [0, 1)^d from the seed; point 0 is
// replaced by the start by the caller.
DesignPoints Design(size_t d, int64_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto uniform = [&] { return static_cast<double>(rng() >> 11) * 0x1p-53; };
  DesignPoints pts(d, count);
  std::vector<int64_t> strata(static_cast<size_t>(count));
  for (size_t j = 0; j < d; ++j) {
    std::iota(strata.begin(), strata.end(), 0);
    for (int64_t i = count - 1; i > 0; --i) {
      std::swap(strata[static_cast<size_t>(i)],
                strata[static_cast<size_t>(rng() % static_cast<uint64_t>(i + 1))]);
    }
    for (int64_t i = 0; i < count; ++i) {
      pts.at(i, j) = (static_cast<double>(strata[static_cast<size_t>(i)]) + uniform()) / count;
    }
  }
  return pts;
}

}  // namespace

Parameters WithFree(const Problem& problem, const std::vector<double>& x) {
  Parameters p = problem.base;
  for (size_t j = 0; j < problem.free.size(); ++j) {
    const FreeParam& f = problem.free[j];
    // lo and hi are held values, so the held value of a point inside stays inside.
    p.*f.info->real = Hold(*f.info, std::clamp(x[j], f.lo, f.hi));
  }
  return Resolved(p);
}

double Loss(const Problem& problem, const Statistics& st, bool converged) {
  if (!converged) return kInf;
  double loss = 0.0;
  if (problem.weighting == Weighting::kIdentity) {
    for (const CalibrationTarget& t : problem.targets) {
      const std::optional<double> v = t.stat->get(st);
      if (!v || std::isnan(*v)) return kInf;
      const double dev = Deviation(*v, t.value);
      loss += t.weight * (dev * dev);
    }
    return std::isnan(loss) ? kInf : loss;
  }
  // g'Wg over the level deviations g.
  const size_t m = problem.targets.size();
  std::vector<double> g(m);
  for (size_t i = 0; i < m; ++i) {
    const std::optional<double> v = problem.targets[i].stat->get(st);
    if (!v || std::isnan(*v)) return kInf;
    g[i] = *v - problem.targets[i].value;
  }
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = 0; j < m; ++j) {
      loss += g[i] *
              problem.level_weights(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) *
              g[j];
    }
  }
  return std::isnan(loss) ? kInf : loss;
}

bool WithinTolerance(const Problem& problem, const Statistics& st, bool converged) {
  if (!converged) return false;
  for (const CalibrationTarget& t : problem.targets) {
    const std::optional<double> v = t.stat->get(st);
    if (!v || !(std::abs(Deviation(*v, t.value)) <= problem.tol_dev)) return false;
  }
  return true;
}

namespace {

// One calibration's shared state: the evaluations, the stop, the best so
// far, and the phases that run on the job one after another.
class Search {
 public:
  Search(const Problem& problem, const std::function<void(const Progress&)>& progress,
         const std::function<bool()>& keep_going, tasks::Job& job)
      : problem_(problem),
        progress_(progress),
        keep_going_(keep_going),
        job_(job),
        d_(problem.free.size()),
        design_(d_, 0) {}

  // 1. A space-filling design in physical units; point 0 is the start.
  // Returns whether the design's best meets every target (the same on
  // every process: the leader's word).
  bool RunDesign();
  // 2. Local searches from the best distinct design points.
  void RunLocalSearches();
  // 3. For inference, the statistics at the Jacobian's points around the
  // best model, on every process.
  void RunNeighbourhood();
  // 4. The best model, solved once more; on the leader only.
  Result Finish(std::chrono::steady_clock::time_point t0);

 private:
  // Reads the stop, then reports progress; false once the search must stop.
  // The stop is asked for before the count is shown, and every solve checks
  // it first (SolveFree): a count shown after keep_going said stop leaves
  // out at most the solve under way on each worker.
  bool Poll() {
    if (keep_going_ && !stop_.load() && !keep_going_()) stop_ = true;
    if (progress_) {
      const std::vector<double> x = best_.x();
      const Parameters p = x.empty() ? problem_.base : WithFree(problem_, x);
      progress_(Progress{evaluations_.load(), best_.loss(), p});
    }
    return !stop_.load();
  }
  // A solve of the free values x on `worker`, unless the search stops.
  const Run& SolveFree(tasks::Worker& worker, const std::vector<double>& x) {
    if (stop_.load()) throw SolveStopped{};
    return worker.Solve(problem_.mode, WithFree(problem_, x));
  }
  std::vector<double> BestX() { return best_.x().empty() ? design_[0] : best_.x(); }
  // Runs one phase's Map. On the leader, a process of the job that fails
  // ends the search there with the best model so far (the others' Map has
  // thrown, and no later Share may wait for them).
  template <class MapCall>
  void Mapped(MapCall&& map) {
    try {
      map();
    } catch (const RunError& e) {
      if (!job_.Leads()) throw;
      lost_status_ = e.status();
      lost_reason_ = e.what();
      stop_ = true;
    }
  }
  int lost_status_ = 0;
  std::string lost_reason_;
  std::string LocalSearch(tasks::Worker& worker, int64_t s);

  const Problem& problem_;
  const std::function<void(const Progress&)>& progress_;
  const std::function<bool()>& keep_going_;
  tasks::Job& job_;
  const size_t d_;
  std::atomic<int64_t> evaluations_{0};
  std::atomic<bool> stop_{false};
  BestSoFar best_;
  DesignPoints design_;
  std::vector<double> design_loss_;
  // The local searches: their starts, each one's share of the budget, and
  // whether the shares were spent.
  std::vector<size_t> starts_;
  int64_t budget_ = 0;
  bool budget_spent_ = false;
  std::atomic<bool> any_budget_out_{false};
  // The inference's points and their statistics per target.
  std::vector<double> x_;
  std::vector<JacobianPoint> points_;
  std::vector<std::vector<double>> values_;
};

bool Search::RunDesign() {
  const Problem& problem = problem_;
  const int64_t design_count = std::max<int64_t>(
      1, std::min<int64_t>(problem.max_evals, std::max<int64_t>(10 * static_cast<int64_t>(d_),
                                                                problem.max_evals * 2 / 5)));
  design_ = Design(d_, design_count, problem.seed);
  for (int64_t i = 0; i < design_count; ++i) {
    for (size_t j = 0; j < d_; ++j) {
      const FreeParam& f = problem.free[j];
      design_.at(i, j) = f.lo + design_.at(i, j) * (f.hi - f.lo);
    }
  }
  for (size_t j = 0; j < d_; ++j) design_.at(0, j) = problem.base.*problem.free[j].info->real;
  design_loss_.assign(static_cast<size_t>(design_count), kInf);
  std::vector<char> within(static_cast<size_t>(design_count), 0);
  // A design point's result is its loss and whether it meets every target.
  Mapped([&] {
    job_.Map(
        0, design_count,
        tasks::BusyWorkers(design_count, problem.workers, problem.base.na, problem.base.nl),
        [&](tasks::Worker& worker, int64_t i) {
          const Run& run = SolveFree(worker, design_[i]);
          return DesignResult{Loss(problem, run.st, run.counts.converged),
                              WithinTolerance(problem, run.st, run.counts.converged)}
              .Encode();
        },
        [&](int64_t i, const std::string& bytes) {
          const DesignResult result = DesignResult::Decode(bytes);
          design_loss_[static_cast<size_t>(i)] = result.loss;
          within[static_cast<size_t>(i)] = result.within;
          best_.Offer(result.loss, i, design_[i]);
          evaluations_.fetch_add(1);
        },
        [&] { return Poll(); });
  });
  if (lost_status_ != 0) return false;
  // Every process goes on from the leader's losses and stop.
  const int64_t b = best_.order();
  std::string bytes =
      DesignShare{stop_.load(), b < design_count && within[static_cast<size_t>(b)] != 0,
                  design_loss_}
          .Encode();
  job_.Share(bytes);
  DesignShare shared = DesignShare::Decode(bytes);
  stop_ = shared.stop;
  design_loss_ = std::move(shared.losses);
  return shared.solved;
}

// NLopt's Nelder-Mead simplex within the free parameters' bounds, its first
// steps 5 % of each range, at most `budget` solves.
nlopt::opt Simplex(const Problem& problem, int64_t budget) {
  const size_t d = problem.free.size();
  nlopt::opt opt(nlopt::LN_NELDERMEAD, static_cast<unsigned>(d));
  std::vector<double> lo(d), hi(d), step(d);
  for (size_t j = 0; j < d; ++j) {
    lo[j] = problem.free[j].lo;
    hi[j] = problem.free[j].hi;
    step[j] = 0.05 * (hi[j] - lo[j]);
  }
  opt.set_lower_bounds(lo);
  opt.set_upper_bounds(hi);
  opt.set_initial_step(step);
  opt.set_maxeval(static_cast<int>(budget));
  opt.set_xtol_rel(1e-9);
  opt.set_ftol_abs(1e-16);
  return opt;
}

// One local search: NLopt's bounded Nelder-Mead simplex from its start, on
// one worker, checking the stop between solves. Its result: its best loss,
// that model's order, its solves, whether it ran out of its share, and the
// model's free values.
std::string Search::LocalSearch(tasks::Worker& worker, int64_t s) {
  const Problem& problem = problem_;
  const int64_t design_count = static_cast<int64_t>(design_loss_.size());
  int64_t used = 0;
  BestSoFar mine;
  std::vector<double> x = design_[static_cast<int64_t>(starts_[static_cast<size_t>(s)])];
  const int64_t base_order = design_count + s * budget_;
  nlopt::opt opt = Simplex(problem, budget_);
  struct Context {
    Search& search;
    const Problem& problem;
    tasks::Worker& worker;
    int64_t& used;
    int64_t order;
    BestSoFar& mine;
    BestSoFar& best;
    std::atomic<int64_t>& evaluations;
  } ctx{*this, problem, worker, used, base_order, mine, best_, evaluations_};
  opt.set_min_objective(
      [](const std::vector<double>& point, std::vector<double>&, void* data) {
        auto* c = static_cast<Context*>(data);
        const Run* solved = nullptr;
        try {
          solved = &c->search.SolveFree(c->worker, point);
        } catch (const SolveStopped&) {
          throw nlopt::forced_stop();
        }
        const Run& run = *solved;
        const double loss = Loss(c->problem, run.st, run.counts.converged);
        c->mine.Offer(loss, c->order + c->used, point);
        c->best.Offer(loss, c->order + c->used, point);  // the same offer again at the take
        ++c->used;
        c->evaluations.fetch_add(1);  // counted here, not again at the take
        // A model that meets every target ends this search: nothing is left to find.
        if (WithinTolerance(c->problem, run.st, run.counts.converged)) throw nlopt::forced_stop();
        // The simplex needs finite values to compare; a failed model ranks last.
        return std::isfinite(loss) ? loss : 1e300;
      },
      &ctx);
  double value = 0;
  bool budget_out = false;
  try {
    budget_out = opt.optimize(x, value) == nlopt::MAXEVAL_REACHED;
  } catch (const nlopt::forced_stop&) {
  } catch (const nlopt::roundoff_limited&) {
  }
  return LocalResult{job_.Rank(), mine.loss(), mine.order(), used, budget_out, mine.x()}.Encode();
}

void Search::RunLocalSearches() {
  const int64_t design_count = static_cast<int64_t>(design_loss_.size());
  // A point whose loss equals one already taken lies in the same cell.
  std::vector<size_t> order(static_cast<size_t>(design_count));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return design_loss_[a] < design_loss_[b]; });
  for (size_t i : order) {
    if (starts_.size() == kLocalSearches || !std::isfinite(design_loss_[i])) break;
    bool distinct = true;
    for (size_t s : starts_) distinct &= design_loss_[s] != design_loss_[i];
    if (distinct) starts_.push_back(i);
  }
  // Each search gets an equal share of what is left, at least enough for a
  // simplex to take a few steps: with less, fewer searches run (or none).
  const int64_t left = problem_.max_evals - design_count;
  const int64_t least = 4 * (static_cast<int64_t>(d_) + 1);
  starts_.resize(
      std::min<size_t>(starts_.size(), static_cast<size_t>(std::max<int64_t>(0, left / least))));
  budget_ = starts_.empty() ? 0 : left / static_cast<int64_t>(starts_.size());
  budget_spent_ = left < least;
  if (stop_ || starts_.empty()) return;
  const auto take = [&](int64_t, const std::string& bytes) {
    const LocalResult result = LocalResult::Decode(bytes);
    if (result.budget_out) any_budget_out_ = true;
    if (result.used > 0) best_.Offer(result.loss, result.order, result.x);
    // The process that ran the search counted its solves as they ended.
    if (result.rank != job_.Rank()) evaluations_.fetch_add(result.used);
  };
  Mapped([&] {
    job_.Map(
        0, static_cast<int64_t>(starts_.size()),
        tasks::BusyWorkers(static_cast<int64_t>(starts_.size()), problem_.workers, problem_.base.na,
                           problem_.base.nl),
        [&](tasks::Worker& worker, int64_t s) { return LocalSearch(worker, s); }, take,
        [&] { return Poll(); });
  });
  budget_spent_ = any_budget_out_.load();
}

void Search::RunNeighbourhood() {
  const Problem& problem = problem_;
  // The model the result is solved at, also when a lost process ended the
  // search before this phase (then only the leader is here).
  x_ = BestX();
  if (lost_status_ != 0) return;
  std::string bytes = PointsShare{stop_.load(), x_}.Encode();
  job_.Share(bytes);
  PointsShare shared = PointsShare::Decode(bytes);
  stop_ = shared.stop;
  x_ = std::move(shared.x);
  points_ = JacobianPoints(problem, x_);
  values_.assign(points_.size(), std::vector<double>(problem.targets.size(), std::nan("")));
  if (stop_) return;
  Mapped([&] {
    job_.Map(
        0, static_cast<int64_t>(points_.size()),
        tasks::BusyWorkers(static_cast<int64_t>(points_.size()), problem.workers, problem.base.na,
                           problem.base.nl),
        [&](tasks::Worker& worker, int64_t i) {
          const Run& run = SolveFree(worker, points_[static_cast<size_t>(i)].x);
          PointResult result;
          for (const CalibrationTarget& t : problem.targets) {
            const std::optional<double> v = t.stat->get(run.st);
            result.values.push_back(run.counts.converged && v ? *v : std::nan(""));
          }
          return result.Encode();
        },
        [&](int64_t i, const std::string& encoded) {
          values_[static_cast<size_t>(i)] = PointResult::Decode(encoded).values;
          evaluations_.fetch_add(1);
        },
        [&] { return Poll(); });
  });
}

Result Search::Finish(std::chrono::steady_clock::time_point t0) {
  const Problem& problem = problem_;
  Result result;
  result.interrupted = stop_.load();
  const std::vector<double> x = problem.inference ? x_ : BestX();
  bool within = false;
  {
    FlushToZeroScope flush_to_zero;
    std::unique_ptr<Run> run;
    SolveQuietly(problem.mode, WithFree(problem, x), run);
    result.loss = Loss(problem, run->st, run->counts.converged);
    result.best = run->s.p;
    result.solves_converged = run->counts.converged;
    result.warnings = RunWarnings(*run);
    result.viable = run->st.viable;
    for (const CalibrationTarget& t : problem.targets) {
      const std::optional<double> v = t.stat->get(run->st);
      result.model_values.push_back(v ? *v : std::nan(""));
      result.deviations.push_back(Deviation(result.model_values.back(), t.value));
    }
    for (const FreeParam& f : problem.free) {
      result.bounds.push_back(BoundOf(f, result.best.*f.info->real));
    }
    for (const double dev : result.deviations) {
      result.largest_deviation = std::max(result.largest_deviation, std::abs(dev));
      if (std::isnan(dev)) result.largest_deviation = dev;
    }
    within = WithinTolerance(problem, run->st, run->counts.converged);
  }
  if (!std::isfinite(result.loss)) {
    result.infinite_loss =
        result.solves_converged ? "the weighted deviations overflow" : "the model did not converge";
    for (size_t i = 0; i < problem.targets.size() && result.solves_converged; ++i) {
      if (std::isnan(result.model_values[i])) {
        result.infinite_loss =
            std::string("statistic ") + problem.targets[i].stat->name + " is not a number";
        break;
      }
    }
  }
  if (problem.inference && !result.interrupted) {
    result.inference = Infer(problem, x, result.model_values, points_, values_);
  }
  result.evaluations = evaluations_.load();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  result.lost_status = lost_status_;
  result.lost_reason = lost_reason_;
  if (result.lost_status != 0) {
    result.stop_reason = "the job ended: " + result.lost_reason;
  } else if (result.interrupted) {
    result.stop_reason = "interrupted";
  } else if (!std::isfinite(result.loss)) {
    result.stop_reason = result.solves_converged ? "no model of the search has a finite loss"
                                                 : "no model of the search converged";
  } else if (within) {
    result.stop_reason = "every target met within the deviation tolerance (tol_dev)";
    result.search_converged = true;
  } else if (budget_spent_) {
    // A search stops at its share: what the shares leave over is not spent.
    result.stop_reason = result.evaluations >= problem.max_evals
                             ? "the evaluations reached the budget (max_evals)"
                             : "the local searches used their shares of the budget (max_evals)";
  } else {
    result.stop_reason = "every local search met its own tolerance";
    result.search_converged = true;
  }
  return result;
}

}  // namespace

Result Calibrate(const Problem& problem, const std::function<void(const Progress&)>& progress,
                 const std::function<bool()>& keep_going, tasks::Job& job) {
  const auto t0 = std::chrono::steady_clock::now();
  Search search(problem, progress, keep_going, job);
  if (!search.RunDesign()) search.RunLocalSearches();
  if (problem.inference) search.RunNeighbourhood();
  if (!job.Leads()) return Result{};
  return search.Finish(t0);
}

}  // namespace firm::calibrate
