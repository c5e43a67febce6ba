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
