// tasks/pool.cc - worker threads over the blocks of tasks a source hands out.
#include "tasks/pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/float_mode.h"
#include "program/flows.h"

namespace firm::tasks {

using Clock = std::chrono::steady_clock;
constexpr auto kPollPeriod = std::chrono::milliseconds(50);

struct PoolState {
  PoolState(const BlockSource& s, const std::function<void(Worker&, int64_t)>& t,
            const std::function<bool()>& p)
      : source(s), task(t), poll(p) {}

  const BlockSource& source;
  const std::function<void(Worker&, int64_t)>& task;
  const std::function<bool()>& poll;
  // Each on a cache line of its own: the solves read `stop` before every
  // step, and a line that others write would be fetched again by every
  // worker each time.
  alignas(64) std::atomic<int64_t> done{0};
  alignas(64) std::atomic<bool> stop{false};
  alignas(64) std::mutex m;
  std::condition_variable finished;
  int running = 0;
  std::exception_ptr failure;
  Clock::time_point last_poll = Clock::now();

  // Polls on the calling thread; sets stop when the poll says so. A poll
  // that throws (a file of rows whose write failed) is the pool's failure,
  // thrown once every worker has ended: thrown here, it would leave the
  // workers' threads running.
  void Poll() {
    try {
      if (poll && !stop.load() && !poll()) stop = true;
    } catch (...) {
      std::lock_guard<std::mutex> lock(m);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
    last_poll = Clock::now();
  }

  void Work(bool on_caller) {
    try {
      FlushToZeroScope flush_to_zero;
      Worker worker(*this, on_caller);
      int64_t mine = 0;  // counted here, added once: no shared write per task
      struct Count {
        std::atomic<int64_t>& done;
        int64_t& mine;
        ~Count() { done.fetch_add(mine); }
      } count_done{done, mine};
      bool stopping = false;
      int64_t first = 0, last = 0;
      while (!stopping && !worker.Stopping() && source(first, last)) {
        for (int64_t i = first; i < last && !stopping; ++i) {
          stopping = i > first && worker.Stopping();
          if (stopping) break;
          task(worker, i);
          ++mine;
        }
      }
    } catch (const SolveStopped&) {  // the pool is stopping: the task is dropped
    } catch (...) {
      std::lock_guard<std::mutex> lock(m);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
    Finish();
  }

  void Finish() {
    std::lock_guard<std::mutex> lock(m);
    --running;
    finished.notify_all();
  }
};

const Run& Worker::Solve(Mode mode, const Parameters& p) {
  if (Stopping()) throw SolveStopped{};
  SolveQuietly(mode, p, run_, &pool_.stop);
  return *run_;
}

bool Worker::Stopping() {
  if (on_caller_ && Clock::now() - pool_.last_poll > kPollPeriod) pool_.Poll();
  return pool_.stop.load(std::memory_order_relaxed);
}

int64_t RunTasks(int64_t count, int workers, const std::function<void(Worker&, int64_t)>& task,
                 const std::function<bool()>& poll) {
  const int threads = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(workers, count)));
  // Blocks of tasks for the workers: a sixteenth of a worker's share, at
  // most 16 tasks, and smaller towards the end (a quarter of a worker's
  // share of what is left), so that the last ones end together.
  const int64_t block = std::clamp<int64_t>(count / (16 * threads), 1, 16);
  // The workers write it: a cache line of its own.
  struct alignas(64) Counter {
    std::atomic<int64_t> value{0};
  } next;
  const BlockSource source = [&](int64_t& first, int64_t& last) {
    int64_t at = next.value.load(std::memory_order_relaxed);
    int64_t size = 0;
    do {
      if (at >= count) return false;
      size = std::clamp<int64_t>((count - at) / (4 * threads), 1, block);
    } while (!next.value.compare_exchange_weak(at, at + size));
    first = at;
    last = at + size;
    return true;
  };
  return RunBlocks(source, threads, task, poll);
}

int64_t RunBlocks(const BlockSource& source, int workers,
                  const std::function<void(Worker&, int64_t)>& task,
                  const std::function<bool()>& poll) {
  PoolState pool(source, task, poll);
  const int threads_wanted = std::max(1, workers);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(threads_wanted));
  for (int t = 0; t < threads_wanted; ++t) {
    {
      std::lock_guard<std::mutex> lock(pool.m);
      ++pool.running;
    }
    try {
      threads.emplace_back([&pool] { pool.Work(false); });
    } catch (const std::system_error&) {  // no more threads: go on with those started
      std::lock_guard<std::mutex> lock(pool.m);
      --pool.running;
      break;
    }
  }
  if (threads.empty()) {
    pool.running = 1;
    pool.Work(true);
  }
  {
    std::unique_lock<std::mutex> lock(pool.m);
    while (pool.running > 0) {
      pool.finished.wait_for(lock, kPollPeriod);
      if (pool.running > 0) {
        lock.unlock();
        pool.Poll();
        lock.lock();
      }
    }
  }
  for (std::thread& t : threads) t.join();
  if (pool.failure) std::rethrow_exception(pool.failure);
  return pool.done.load();
}

int64_t SolveAll(int64_t count, int workers, Mode mode,
                 const std::function<Parameters(int64_t)>& params,
                 const std::function<void(int64_t, const Run&)>& deliver,
                 const std::function<bool()>& poll) {
  return RunTasks(
      count, workers, [&](Worker& worker, int64_t i) { deliver(i, worker.Solve(mode, params(i))); },
      poll);
}

int AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace firm::tasks
