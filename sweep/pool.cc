// sweep/pool.cc - worker threads over an atomic counter of models.
#include "sweep/pool.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/float_mode.h"
#include "program/flows.h"

namespace firm::sweep {

// Each worker claims the next index from `next` until the count is passed or `stop` is set. `stop`
// is read before an index is claimed, and a claimed model is still solved, so a call ended by
// `poll` has delivered models 0 to n-1 without a gap, n being the value returned.
int64_t SolveAll(int64_t count, const PoolOptions& options,
                 const std::function<Parameters(int64_t)>& params,
                 const std::function<void(int64_t, const Run&)>& deliver,
                 const std::function<bool()>& poll) {
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> delivered{0};
  std::atomic<bool> stop{false};
  std::mutex m;
  std::condition_variable finished;
  int running = 0;
  std::exception_ptr failure;

  // `on_caller`: the loop runs on the calling thread and polls itself.
  auto last_poll = std::chrono::steady_clock::now();
  const auto work = [&](bool on_caller) {
    try {
      FlushToZeroScope flush_to_zero;
      std::unique_ptr<Run> run;
      for (;;) {
        // `on_caller` is tested first, so pool threads never touch `last_poll`, which has no lock.
        if (on_caller && poll &&
            std::chrono::steady_clock::now() - last_poll > std::chrono::milliseconds(50)) {
          if (!poll()) stop = true;
          last_poll = std::chrono::steady_clock::now();
        }
        if (stop.load(std::memory_order_relaxed)) break;
        const int64_t i = next.fetch_add(1);
        if (i >= count) break;
        SolveQuietly(options.mode, params(i), run);
        deliver(i, *run);
        // Counted after `deliver` returns, so a model whose delivery throws is not counted.
        delivered.fetch_add(1);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(m);
      // The first exception wins; later ones are dropped.
      if (!failure) failure = std::current_exception();
      stop = true;
    }
    std::lock_guard<std::mutex> lock(m);
    --running;
    finished.notify_all();
  };

  // With 8 jobs and 3 models, 3 threads start; with no models, one starts and finds nothing to do.
  const int jobs = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(options.jobs, count)));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(jobs));
  for (int t = 0; t < jobs; ++t) {
    {
      // Locked because workers started earlier may already be counting themselves out.
      std::lock_guard<std::mutex> lock(m);
      ++running;
    }
    try {
      threads.emplace_back(work, false);
    } catch (const std::system_error&) {  // no more threads: go on with those started
      std::lock_guard<std::mutex> lock(m);
      --running;
      break;
    }
  }
  if (threads.empty()) {
    running = 1;
    work(true);
  }
  {
    std::unique_lock<std::mutex> lock(m);
    while (running > 0) {
      finished.wait_for(lock, std::chrono::milliseconds(50));
      if (poll && !stop) {
        // `poll` runs unlocked, so that a worker finishing meanwhile can count itself out.
        lock.unlock();
        const bool go_on = poll();
        lock.lock();
        if (!go_on) stop = true;
      }
    }
  }
  for (std::thread& t : threads) t.join();
  // Every worker is joined by now, so `failure` is read without the lock.
  if (failure) std::rethrow_exception(failure);
  return delivered.load();
}

int AvailableCores() {
  cpu_set_t set;
  // The affinity mask can be smaller than the machine. If it cannot be read, the hardware count is
  // used, which may be 0 when unknown.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace firm::sweep
