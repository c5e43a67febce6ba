// tests/tasks/pool_test.cc - unit tests for tasks/pool.cc
#include "tasks/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "program/flows.h"
#include "solver/value_iteration.h"
#include "tasks/memory.h"

namespace firm::tasks {
namespace {

// Every task runs once whatever the number of workers, and each solve's
// result is the one a lone solve gives.
TEST(PoolTest, EveryTaskRunsOnceAndSolvesAlike) {
  for (const int workers : {1, 3, 64}) {
    SCOPED_TRACE(workers);
    std::vector<std::atomic<int>> runs(200);
    EXPECT_EQ(RunTasks(200, workers, [&](Worker&, int64_t i) { runs[static_cast<size_t>(i)]++; }),
              200);
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  }
  std::vector<double> exit_rate(6);
  const auto params = [](int64_t i) {
    Parameters p;
    p.cf = 14.0 + static_cast<double>(i);
    return Resolved(p);
  };
  SolveAll(6, 3, Mode::kFixed, params, [&](int64_t i, const firm::Run& run) {
    exit_rate[static_cast<size_t>(i)] = run.st.ExitRate;
  });
  std::unique_ptr<firm::Run> alone;
  for (int64_t i = 0; i < 6; ++i) {
    SolveQuietly(Mode::kFixed, params(i), alone);
    EXPECT_EQ(exit_rate[static_cast<size_t>(i)], alone->st.ExitRate);
  }
}

// A task's exception stops the others and reaches the caller; a poll that
// says stop ends a long task through Worker::Stopping(). Every task but the
// first waits for the stop, so each of the 4 workers starts at most one task
// whatever the threads' speeds: none starts after the failure.
TEST(PoolTest, FailuresAndStopsReachEveryWorker) {
  std::atomic<int> started{0};
  EXPECT_THROW(RunTasks(1000, 4,
                        [&](Worker& worker, int64_t i) {
                          started++;
                          if (i == 0) throw std::runtime_error("task 0");
                          while (!worker.Stopping()) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          }
                        }),
               std::runtime_error);
  EXPECT_GE(started.load(), 1);
  EXPECT_LE(started.load(), 4);

  std::atomic<int> polls{0};
  const int64_t done = RunTasks(
      2, 2,
      [](Worker& worker, int64_t) {
        while (!worker.Stopping()) {
        }
      },
      [&] { return ++polls < 2; });
  EXPECT_EQ(done, 2);
  EXPECT_EQ(polls.load(), 2);
}

// The blocks a source gives, in its order, each task once; a source that
// waits for blocks (as one fed from another process does) is left once the
// poll says stop.
TEST(PoolTest, RunBlocksTakesWhatASourceGives) {
  std::mutex m;
  std::vector<std::pair<int64_t, int64_t>> blocks{{50, 60}, {0, 10}, {10, 50}};
  const BlockSource source = [&](int64_t& first, int64_t& last) {
    std::lock_guard<std::mutex> lock(m);
    if (blocks.empty()) return false;
    std::tie(first, last) = blocks.front();
    blocks.erase(blocks.begin());
    return true;
  };
  std::vector<std::atomic<int>> runs(60);
  EXPECT_EQ(RunBlocks(source, 3, [&](Worker&, int64_t i) { runs[static_cast<size_t>(i)]++; }), 60);
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);

  std::atomic<bool> stop{false};
  const BlockSource waiting = [&](int64_t&, int64_t&) {
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  };
  std::atomic<int> polls{0};
  EXPECT_EQ(RunBlocks(
                waiting, 2, [](Worker&, int64_t) {},
                [&] {
                  if (++polls >= 3) stop = true;
                  return !stop.load();
                }),
            0);
}

// The spare workers help a task's steps: every block of every step runs
// once, whichever worker takes it, and a block's exception reaches the
// step's caller once the other blocks are done. Two tasks on five workers
// split their steps at once, sharing the three spare ones.
TEST(PoolTest, SpareWorkersRunEveryBlockOnce) {
  for (const int workers : {1, 2, 5, 15}) {
    SCOPED_TRACE(workers);
    std::vector<std::vector<std::atomic<int>>> runs(2);
    for (auto& r : runs) r = std::vector<std::atomic<int>>(200 * 37);
    RunTasks(
        2, workers,
        [&](Worker& worker, int64_t t) {
          StepScratch own;
          for (int step = 0; step < 200; ++step) {
            worker.Splitter().Run(37, own, [&](int b, StepScratch&) {
              runs[static_cast<size_t>(t)][static_cast<size_t>(step * 37 + b)]++;
            });
          }
          EXPECT_THROW(worker.Splitter().Run(9, own,
                                             [](int b, StepScratch&) {
                                               if (b == 4) throw std::runtime_error("block 4");
                                             }),
                       std::runtime_error);
        },
        {}, true);
    for (const auto& r : runs) {
      for (const auto& n : r) ASSERT_EQ(n.load(), 1);
    }
  }
}

// A stop during a solve whose steps are split lands before its next Bellman
// step: the flag is set after the first step, and no second one starts.
TEST(PoolTest, StopDuringASplitSolveEndsItWithinOneStep) {
  Parameters p;
  p.na = 128;
  p.nl = 300;
  p.fire_cost = Widen(0.1f);
  ASSERT_TRUE(StepsSplit(p.na, p.nl));
  struct StopAfterFirstStep : ValueObserver {
    std::atomic<bool> stop{false};
    int steps = 0;
    void BeforeBellmanStep(const ModelState&) override { ++steps; }
    void AfterBellmanStep(const ModelState&) override { stop = true; }
  } observer;
  bool stopped = false;
  RunHelped(4, p.na, p.nl, [&](Worker& worker) {
    firm::Run run(Resolved(p));
    run.ws.stop = &observer.stop;
    run.ws.split = &worker.Splitter();
    run.s.wage = run.s.p.wage;
    try {
      SolveValueFunction(run.s, run.ws, &observer);
    } catch (const SolveStopped&) {
      stopped = true;
    }
  });
  EXPECT_TRUE(stopped);
  EXPECT_EQ(observer.steps, 1);
}

}  // namespace
}  // namespace firm::tasks

namespace firm::tasks {
namespace {

// A --jobs far above the cores runs the most a process runs, and says so.
TEST(FitWorkersTest, WorkersAreCappedAtAMultipleOfTheCores) {
  std::string note;
  EXPECT_EQ(MostWorkers(), std::max(kLeastCap, kWorkersPerCore * AvailableCores()));
  EXPECT_EQ(FitWorkers(100000, 1 << 10, note), MostWorkers());
  EXPECT_NE(
      note.find("running " + std::to_string(MostWorkers()) + " workers, the most a process runs"),
      std::string::npos)
      << note;
  EXPECT_EQ(FitWorkers(MostWorkers(), 1 << 10, note), MostWorkers());
  EXPECT_EQ(note, "");
}

}  // namespace
}  // namespace firm::tasks
