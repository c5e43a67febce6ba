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

// The blocks of one step that a worker hands out. Each worker has one for
// the pool's whole run: a helper may look at it after the step has ended,
// and finds it closed.
struct Handout {
  alignas(64) std::atomic<bool> open{false};
  std::atomic<int> joined{0};  // helpers that may take a block
  alignas(64) std::atomic<int> next{0};
  alignas(64) std::atomic<int> finished{0};
  int blocks = 0;
  const RowSplitter::Block* body = nullptr;
  std::mutex m;
  std::exception_ptr failure;  // a block's, the first

  // Runs blocks until none is left; false when there was none.
  bool Take(StepScratch& scratch) {
    bool any = false;
    for (int b = next.fetch_add(1); b < blocks; b = next.fetch_add(1)) {
      any = true;
      try {
        (*body)(b, scratch);
      } catch (...) {
        std::lock_guard<std::mutex> lock(m);
        if (!failure) failure = std::current_exception();
      }
      finished.fetch_add(1, std::memory_order_release);
    }
    return any;
  }
};

inline void Pause() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Waits until `done()`, spinning: a worker that gave the processor up
// here would come back late, and every step would wait for it.
template <class Done>
void WaitUntil(Done done) {
  while (!done()) Pause();
}

struct PoolState;

// A worker's steps handed out to the pool's spare workers.
class PoolSplitter final : public RowSplitter {
 public:
  PoolSplitter(PoolState& pool, Handout& handout) : pool_(pool), handout_(handout) {}
  int Width() const override;
  void Run(int blocks, StepScratch& own, const Block& body) override;

 private:
  PoolState& pool_;
  Handout& handout_;
};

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
  // The helping: a handout per worker, the workers still taking tasks, those
  // free to help, and a count that changes when a handout opens or the last
  // worker stops taking tasks (the sleeping helpers wait on it).
  std::vector<std::unique_ptr<Handout>> handouts;
  alignas(64) std::atomic<int> tasking{0};
  alignas(64) std::atomic<int> idle{0};
  alignas(64) std::atomic<uint32_t> posted{0};

  void Post() {
    posted.fetch_add(1);
    posted.notify_all();
  }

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

  // Blocks of any open handout; false when none had a block left.
  bool HelpOnce(StepScratch& scratch) {
    bool any = false;
    for (const std::unique_ptr<Handout>& h : handouts) {
      if (!h->open.load()) continue;
      h->joined.fetch_add(1);
      // Closed since: its blocks are taken, and the next handout may use
      // the same fields.
      if (h->open.load()) any |= h->Take(scratch);
      h->joined.fetch_sub(1);
    }
    return any;
  }

  // Helps until no worker takes tasks any more: spinning for about 200 µs
  // after the last block, then asleep until a handout opens.
  void Help() {
    StepScratch scratch;  // sized by the first block that needs it
    idle.fetch_add(1);
    while (tasking.load() > 0) {
      const uint32_t seen = posted.load();
      if (HelpOnce(scratch)) continue;
      bool found = false;
      for (int spin = 0; spin < 4096 && !found && tasking.load() > 0; ++spin) {
        Pause();
        for (const std::unique_ptr<Handout>& h : handouts) found |= h->open.load();
      }
      if (!found && tasking.load() > 0) posted.wait(seen);
    }
    idle.fetch_sub(1);
  }

  void Work(bool on_caller, int slot) {
    FlushToZeroScope flush_to_zero;
    PoolSplitter splitter(*this, *handouts[slot]);
    try {
      Worker worker(*this, on_caller, splitter);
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
    if (tasking.fetch_sub(1) == 1) Post();  // the helpers may end
    Help();
    Finish();
  }

  void Finish() {
    std::lock_guard<std::mutex> lock(m);
    --running;
    finished.notify_all();
  }
};

int PoolSplitter::Width() const { return 1 + pool_.idle.load(std::memory_order_relaxed); }

void PoolSplitter::Run(int blocks, StepScratch& own, const Block& body) {
  Handout& h = handout_;
  if (blocks <= 1 || pool_.idle.load() == 0) {
    for (int b = 0; b < blocks; ++b) body(b, own);
    return;
  }
  h.blocks = blocks;
  h.body = &body;
  h.failure = nullptr;
  h.finished.store(0);
  h.next.store(0);
  h.open.store(true);
  pool_.Post();
  h.Take(own);
  h.open.store(false);
  // Every block done, and no helper left that could still take one.
  WaitUntil([&] { return h.finished.load(std::memory_order_acquire) >= blocks; });
  WaitUntil([&] { return h.joined.load() == 0; });
  if (h.failure) std::rethrow_exception(h.failure);
}

const Run& Worker::Solve(Mode mode, const Parameters& p) {
  if (Stopping()) throw SolveStopped{};
  SolveQuietly(mode, p, run_, &pool_.stop, splitter_);
  return *run_;
}

bool Worker::Stopping() {
  if (on_caller_ && Clock::now() - pool_.last_poll > kPollPeriod) pool_.Poll();
  return pool_.stop.load(std::memory_order_relaxed);
}

int64_t RunTasks(int64_t count, int workers, const std::function<void(Worker&, int64_t)>& task,
                 const std::function<bool()>& poll, bool help) {
  const int threads =
      help ? std::max(1, workers)
           : static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(workers, count)));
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
  for (int t = 0; t < threads_wanted; ++t) pool.handouts.push_back(std::make_unique<Handout>());
  pool.tasking = threads_wanted;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(threads_wanted));
  for (int t = 0; t < threads_wanted; ++t) {
    {
      std::lock_guard<std::mutex> lock(pool.m);
      ++pool.running;
    }
    try {
      threads.emplace_back([&pool, t] { pool.Work(false, t); });
    } catch (const std::system_error&) {  // no more threads: go on with those started
      std::lock_guard<std::mutex> lock(pool.m);
      --pool.running;
      break;
    }
  }
  // Those that did not start take no tasks.
  const int started = static_cast<int>(threads.size());
  if (started < threads_wanted &&
      pool.tasking.fetch_sub(threads_wanted - started) == threads_wanted - started) {
    pool.Post();
  }
  if (threads.empty()) {
    pool.running = 1;
    pool.tasking = 1;
    pool.Work(true, 0);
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
  int64_t na = 0, nl = 0;
  for (int64_t i = 0; i < count && count < workers; ++i) {
    const Parameters p = params(i);
    na = std::max<int64_t>(na, p.na);
    nl = std::max<int64_t>(nl, p.nl);
  }
  return RunTasks(
      count, BusyWorkers(count, workers, na, nl),
      [&](Worker& worker, int64_t i) { deliver(i, worker.Solve(mode, params(i))); }, poll, true);
}

int BusyWorkers(int64_t count, int workers, int64_t na, int64_t nl) {
  if (StepsSplit(na, nl)) return std::max(1, workers);
  return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(workers, count)));
}

bool RunHelped(int workers, int na, int nl, const std::function<void(Worker&)>& task,
               const std::function<bool()>& poll) {
  const int threads = StepsSplit(na, nl) ? workers : 1;
  return RunTasks(
             1, threads, [&](Worker& worker, int64_t) { task(worker); }, poll, true) == 1;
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
