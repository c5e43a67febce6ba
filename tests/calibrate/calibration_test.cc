// tests/calibrate/calibration_test.cc - unit tests for calibrate/problem.cc and
// calibrate/calibration.cc
#include "calibrate/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "calibrate/search_messages.h"
#include "tasks/job.h"

namespace firm::calibrate {
namespace {

CalibrationInput InputOf(const std::vector<std::string>& free,
                         const std::vector<std::string>& targets, Mode mode = Mode::kFixed) {
  CalibrationInput in;
  in.model.mode = mode;
  for (const std::string& f : free) in.free.push_back(FreeFromText(f));
  if (!targets.empty()) {
    in.targets.emplace();
    for (const std::string& t : targets) in.targets->push_back(TargetFromText(t));
  }
  return in;
}

TEST(CalibrationProblemTest, BadInputNamesTheOption) {
  struct Case {
    std::vector<std::string> free, targets;
    std::string message;
  };
  const Case cases[] = {
      {{}, {}, "--free: at least one parameter to calibrate"},
      {{"na=10:30"}, {}, "--free na=10:30: na is not a real parameter"},
      {{"cf=10"}, {}, "--free cf=10: expected NAME=LO:HI[:START]"},
      {{"cf=10:30:20:25"}, {}, "--free cf=10:30:20:25: expected NAME=LO:HI[:START]"},
      {{"cf=10:30:31"}, {}, "--free cf=10:30:31: the start 31 lies outside the bounds"},
      {{"cf=10:30:x"}, {}, "--free cf=10:30:x: START: malformed value 'x'"},
      {{"cf=30:10"}, {}, "--free cf=30:10: LO must be below HI"},
      {{"cf=20:30"}, {}, "--free cf=20:30: the start 18 lies outside the bounds"},
      {{"cf=-1:30"}, {}, "--free cf=-1:30: LO: must be >= 0"},
      {{"cf=10:30", "cf=5:20"}, {}, "--free cf=5:20: cf is free twice"},
      {{"cf=10:30"},
       {"exitrat=0.4"},
       "--target exitrat=0.4: unknown statistic 'exitrat' (did you mean 'exitrate'?)"},
      {{"cf=10:30"}, {"MM=1"}, "--target MM=1: MM is not a statistic of fixed mode"},
      {{"cf=10:30"}, {"exitrate=x"}, "--target exitrate=x: VALUE: malformed value 'x'"},
      {{"cf=10:30"}, {"exitrate=0.4@0"}, "--target exitrate=0.4@0: the weight must be > 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      MakeProblem(InputOf(c.free, c.targets));
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  CalibrationInput none = InputOf({"cf=10:30"}, {});
  none.targets.emplace();  // given, but empty
  EXPECT_THROW(MakeProblem(none), InputError);
  CalibrationInput budget = InputOf({"cf=10:30"}, {});
  budget.max_evals = 0;
  EXPECT_THROW(MakeProblem(budget), InputError);
  // Typed bounds are their text; without targets the report's eight.
  CalibrationInput typed;
  typed.model.mode = Mode::kFixed;
  typed.free.push_back({"sigma", 0.2, std::string("0.3"), "", std::nullopt});
  const Problem p = MakeProblem(typed);
  EXPECT_EQ(p.free[0].lo, Widen(0.2f));
  EXPECT_EQ(p.free[0].hi, Widen(0.3f));
  EXPECT_EQ(p.targets.size(), 8u);
}

TEST(CalibrationProblemTest, DeviationsAndBounds) {
  EXPECT_EQ(Deviation(0.5, 0.4), (0.5 - 0.4) / 0.4);
  EXPECT_EQ(Deviation(0.5, 0.0), 0.5);  // a target of 0: the plain difference
  const FreeParam f{FindParameter("cf"), 10.0, 30.0};
  EXPECT_EQ(BoundOf(f, 10.0), Bound::kLower);
  EXPECT_EQ(BoundOf(f, 20.0), Bound::kNo);
  EXPECT_EQ(BoundOf(f, 30.0), Bound::kUpper);
  EXPECT_STREQ(BoundName(Bound::kUpper), "upper");
}

// A worker holds the base model's run, the exit shock's array included
// when the search may turn the shock on.
TEST(CalibrationProblemTest, WorkersAreSizedForEveryModelOfTheSearch) {
  const Problem fixed_shock = MakeProblem(InputOf({"cf=10:30"}, {"exitrate=0.1"}));
  EXPECT_EQ(fixed_shock.WorkerBytes(), RunBytes(fixed_shock.base));
  const Problem free_shock = MakeProblem(InputOf({"exit_shock=0:1"}, {"exitrate=0.1"}));
  EXPECT_EQ(free_shock.WorkerBytes(), RunBytes(free_shock.base.na, free_shock.base.nl));
  EXPECT_LT(fixed_shock.WorkerBytes(), free_shock.WorkerBytes());
}

// tolWage does not enter a fixed-mode solve, so every model of the search
// ties: the best is the one found first in the search's own order, the
// start, on any number of workers.
TEST(CalibrationTest, TiesGoToTheFirstInOrder) {
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    CalibrationInput in = InputOf({"tolWage=1e-5:1e-3"}, {"exitrate=0.4"});
    in.max_evals = 60;
    in.workers = workers;
    const Result r = Calibrate(MakeProblem(in), {}, {});
    EXPECT_EQ(r.best.tolWage, 1e-4);
    EXPECT_FALSE(r.interrupted);
  }
}

// The start, as START or as the parameter given one by one, is the
// search's first point: with every model tied, it is the best.
TEST(CalibrationTest, TheSearchStartsAtTheGivenStart) {
  CalibrationInput start = InputOf({"tolWage=1e-5:1e-3:5e-4"}, {"exitrate=0.4"});
  CalibrationInput given = InputOf({"tolWage=1e-5:1e-3"}, {"exitrate=0.4"});
  given.model.Set("tolWage=2e-4");
  for (const auto& [in, value] : {std::pair{&start, 5e-4}, std::pair{&given, 2e-4}}) {
    in->max_evals = 30;
    const Problem p = MakeProblem(*in);
    EXPECT_EQ(p.base.tolWage, value);
    EXPECT_EQ(Calibrate(p, {}, {}).best.tolWage, value);
  }
  given.free[0] = FreeFromText("tolWage=1e-5:1e-3:5e-4");
  try {
    MakeProblem(given);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(),
                 "--free tolWage=1e-5:1e-3:5e-4: tolWage is also given as a parameter: its "
                 "start is given twice");
  }
}

// The job of a leader whose Map a test shapes: the rest is this process's.
class LeaderJob : public tasks::Job {
 public:
  void Share(std::string&) override {}
  std::vector<std::string> Gather(const std::string& mine) override { return {mine}; }
  bool Leads() const override { return true; }
  int Rank() const override { return 0; }
  int Size() const override { return 1; }
};

// The job of this process, whose second Map (the local searches) hands over
// each result only once the stop has been asked for: however fast the
// searches end, a poll sees them under way.
class HeldSearches final : public LeaderJob {
 public:
  explicit HeldSearches(const std::atomic<bool>& asked) : asked_(asked) {}
  int64_t Map(int64_t first, int64_t count, int workers, const Produce& produce, const Take& take,
              const std::function<bool()>& poll) override {
    const bool hold = ++maps_ == 2;
    return tasks::Alone().Map(
        first, count, workers, produce,
        [&](int64_t i, std::string result) {
          while (hold && !asked_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          take(i, std::move(result));
        },
        poll);
  }

 private:
  const std::atomic<bool>& asked_;
  int maps_ = 0;
};

// A stop asked for during the local searches ends them: no solve starts
// after it. The count shown after the stop was asked for leaves out at most
// the solve under way on each worker, whatever the solves cost against the
// 50 ms poll.
TEST(CalibrationTest, AStopEndsTheLocalSearches) {
  CalibrationInput in = InputOf({"rho=0.85:0.97", "sigma=0.2:0.3"}, {});
  in.model.Set("na=100");
  in.model.Set("nl=2000");
  in.max_evals = 60;
  in.workers = 2;
  const Problem problem = MakeProblem(in);
  const int64_t design = 24;  // 10 per free parameter; the rest goes to 3 searches of 12
  int64_t seen = 0;
  int64_t shown_after_the_stop = -1;
  std::atomic<bool> asked{false};
  HeldSearches job(asked);
  const Result r = Calibrate(
      problem,
      [&](const Progress& p) {
        if (asked && shown_after_the_stop < 0) shown_after_the_stop = p.evaluations;
        seen = p.evaluations;
      },
      [&] {
        if (seen > design) asked = true;
        return !asked;
      },
      job);
  EXPECT_TRUE(r.interrupted);
  EXPECT_EQ(r.stop_reason, "interrupted");
  EXPECT_GT(r.evaluations, design);
  ASSERT_GE(shown_after_the_stop, 0) << "no progress after the stop";
  EXPECT_GE(r.evaluations, shown_after_the_stop);
  EXPECT_LE(r.evaluations, shown_after_the_stop + in.workers) << "a solve started after the stop";
}

// The job of this process, as the leader sees it when another rank is lost
// at its `lost_at`-th Map: the Map takes a few results, then throws as the
// MPI leader's does.
class LosesARank final : public LeaderJob {
 public:
  explicit LosesARank(int lost_at) : lost_at_(lost_at) {}
  int64_t Map(int64_t first, int64_t count, int workers, const Produce& produce, const Take& take,
              const std::function<bool()>& poll) override {
    if (++maps_ != lost_at_) return tasks::Alone().Map(first, count, workers, produce, take, poll);
    tasks::Alone().Map(first, std::min<int64_t>(count, 2), workers, produce, take, poll);
    throw RunError(kExitRankLost, "rank 1 of 2 stopped answering");
  }
  int Size() const override { return 2; }

 private:
  const int lost_at_;
  int maps_ = 0;
};

// A rank lost in any phase (the design, the local searches, the
// inference's points) ends the search with the best model so far and the
// loss named, with or without inference.
TEST(CalibrationTest, ALostRankEndsTheSearchWithTheBestModelSoFar) {
  for (const bool inference : {false, true}) {
    for (const int lost_at : {1, 2, 3}) {
      if (lost_at == 3 && !inference) continue;  // no third Map
      SCOPED_TRACE(std::to_string(lost_at) + (inference ? " with inference" : ""));
      CalibrationInput in = InputOf({"cf=10:30"}, {"exitrate=0.15~0.003"});
      in.max_evals = 30;
      in.inference = inference;
      const Problem problem = MakeProblem(in);
      LosesARank job(lost_at);
      const Result r = Calibrate(problem, {}, {}, job);
      EXPECT_EQ(r.lost_status, kExitRankLost);
      EXPECT_EQ(r.stop_reason, "the job ended: rank 1 of 2 stopped answering");
      EXPECT_FALSE(r.inference.has_value());
      EXPECT_TRUE(r.best.cf >= 10 && r.best.cf <= 30) << r.best.cf;
      EXPECT_TRUE(std::isfinite(r.loss));
    }
  }
}

// Each message of the search decodes to what was encoded, at its extremes
// too (no free values, many; infinite and NaN losses), and other bytes are
// refused naming the message.
TEST(CalibrationTest, TheSearchMessagesDecodeToWhatWasEncoded) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const std::vector<double> none, many(10'000, 0.25), odd = {inf, -0.0, 1e-310, nan};
  const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
             return std::memcmp(&x, &y, sizeof x) == 0;  // NaN and -0 as their bits
           });
  };
  for (const DesignResult r : {DesignResult{}, DesignResult{inf, false}, DesignResult{0.5, true}}) {
    const DesignResult back = DesignResult::Decode(r.Encode());
    EXPECT_EQ(back.loss, r.loss);
    EXPECT_EQ(back.within, r.within);
  }
  for (const std::vector<double>* x : {&none, &many, &odd}) {
    const DesignShare d = DesignShare::Decode(DesignShare{true, false, *x}.Encode());
    EXPECT_TRUE(d.stop && !d.solved && same(d.losses, *x));
    const LocalResult l =
        LocalResult::Decode(LocalResult{3, inf, INT64_MAX, 17, true, *x}.Encode());
    EXPECT_TRUE(l.rank == 3 && l.loss == inf && l.order == INT64_MAX && l.used == 17 &&
                l.budget_out && same(l.x, *x));
    const PointsShare p = PointsShare::Decode(PointsShare{false, *x}.Encode());
    EXPECT_TRUE(!p.stop && same(p.x, *x));
    EXPECT_TRUE(same(PointResult::Decode(PointResult{*x}.Encode()).values, *x));
  }
  const std::string cut = LocalResult{1, 0.5, 2, 3, false, many}.Encode();
  for (const std::string& bad : {cut.substr(0, cut.size() - 1), cut + "x", std::string()}) {
    try {
      LocalResult::Decode(bad);
      ADD_FAILURE() << "accepted " << bad.size() << " bytes";
    } catch (const RunError& e) {
      EXPECT_EQ(e.status(), kExitRankLost);
      EXPECT_STREQ(e.what(), "a malformed local search result");
    }
  }
}

}  // namespace
}  // namespace firm::calibrate
