// cluster/mpi_job.cc - the protocol of an MPI launcher's processes
// (cluster/mpi_job.h), over a transport and a clock. Only the main thread of
// a process calls them.
#include "cluster/mpi_job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "cluster/batch.h"
#include "cluster/join.h"
#include "cluster/transport.h"
#include "tasks/raw_bytes.h"

namespace firm::cluster {
namespace {

// The pause of a main thread with nothing to do: 50 us after a message,
// doubling while it stays idle, up to 1 ms (the ranks ask for a block while
// they still hold one, so a reply within a millisecond holds no one up).
class Nap {
 public:
  explicit Nap(Clock& clock) : clock_(clock) {}
  void Reset() { ns_ = 50'000; }
  void operator()() {
    clock_.Nap(std::chrono::nanoseconds(ns_));
    ns_ = std::min<long>(2 * ns_, 1'000'000);
  }

 private:
  Clock& clock_;
  long ns_ = 50'000;
};

// Runs the process's workers on a thread of their own over `source`, each
// result handed to `take`; the main thread stays free for the transport.
class Workers {
 public:
  Workers(const tasks::BlockSource& source, int workers, const tasks::Job::Produce& produce,
          const tasks::Job::Take& take, const std::atomic<bool>& stop)
      : thread_([this, s = &source, workers, p = &produce, t = &take, stop = &stop] {
          try {
            tasks::RunBlocks(
                *s, workers, [&](tasks::Worker& worker, int64_t i) { (*t)(i, (*p)(worker, i)); },
                [&] { return !stop->load(); });
          } catch (...) {
            failure_ = std::current_exception();
            failed_ = true;
          }
          done_ = true;
        }) {}
  ~Workers() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_.load(); }
  bool failed() const { return failed_.load(); }
  // Waits for the workers; their failure, if any.
  std::exception_ptr Join() {
    thread_.join();
    return failure_;
  }

 private:
  std::atomic<bool> done_{false}, failed_{false};
  std::exception_ptr failure_;
  std::thread thread_;
};

// The leader's tasks, handed out in order in blocks that stay within a
// window: no block reaches kTasksAhead or more past the oldest task whose
// result is not taken yet. That task is always in a block handed out, so the
// window moves once its result comes, or the job stops.
class Handout {
 public:
  enum class Got { kBlock, kFull, kEnd };

  Handout(int64_t first, int64_t end)
      : next_(first), end_(end), oldest_(first), taken_(static_cast<size_t>(tasks::kTasksAhead)) {}

  // The next block [a, b) of at most `size` tasks; kFull while the window is.
  Got Next(int64_t size, int64_t& a, int64_t& b) {
    std::lock_guard<std::mutex> lock(m_);
    return NextHeld(size, a, b);
  }
  // As Next, but waits while the window is full; false at the end or once
  // `stop` is set.
  bool Wait(int64_t size, int64_t& a, int64_t& b, const std::atomic<bool>& stop,
            Clock::Duration period) {
    std::unique_lock<std::mutex> lock(m_);
    while (!stop.load()) {
      const Got got = NextHeld(size, a, b);
      if (got != Got::kFull) return got == Got::kBlock;
      moved_.wait_for(lock, period);
    }
    return false;
  }
  // Task i's result is taken: the window moves past the tasks taken in a row.
  void Taken(int64_t i) {
    std::lock_guard<std::mutex> lock(m_);
    if (i < oldest_ || i >= oldest_ + tasks::kTasksAhead) return;
    taken_[Slot(i)] = true;
    if (i != oldest_) return;
    while (oldest_ < end_ && taken_[Slot(oldest_)]) taken_[Slot(oldest_++)] = false;
    moved_.notify_all();
  }
  // Wakes the waiting workers to see a stop.
  void Wake() {
    std::lock_guard<std::mutex> lock(m_);
    moved_.notify_all();
  }

 private:
  static size_t Slot(int64_t i) { return static_cast<size_t>(i % tasks::kTasksAhead); }
  Got NextHeld(int64_t size, int64_t& a, int64_t& b) {
    if (next_ >= end_) return Got::kEnd;
    const int64_t limit = oldest_ + tasks::kTasksAhead;
    if (next_ >= limit) return Got::kFull;
    a = next_;
    b = next_ = std::min({end_, a + size, limit});
    return Got::kBlock;
  }

  std::mutex m_;
  std::condition_variable moved_;
  int64_t next_, end_, oldest_;
  std::vector<bool> taken_;  // by task modulo kTasksAhead, from oldest_ on
};

// The status and reason of a failure of this process's workers.
std::pair<int, std::string> Failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return {kExitNoMemory, "cannot allocate its workers' models; fewer --jobs may fit"};
  } catch (const RunError& e) {
    return {e.status(), e.what()};
  } catch (const std::exception& e) {
    return {kExitRankLost, e.what()};
  }
}

class Protocol final : public tasks::Job, public JoinedJob {
 public:
  Protocol(std::unique_ptr<Transport> transport, Clock& clock, const Timings& timings)
      : net_(std::move(transport)),
        clock_(clock),
        t_(timings),
        rank_(net_->Rank()),
        size_(net_->Size()) {}

  tasks::Job& job() override { return *this; }
  int Finish(int status) override {
    // With a rank gone the others may never reach the end of the job.
    if (broken_) {
      net_->Abandon(status);
    } else {
      net_->Finalize();
    }
    return status;
  }

  bool Leads() const override { return rank_ == 0; }
  int Rank() const override { return rank_; }
  int Size() const override { return size_; }

  void Share(std::string& bytes) override { net_->Share(bytes); }
  std::vector<std::string> Gather(const std::string& mine) override { return net_->Gather(mine); }

  int64_t Map(int64_t first, int64_t count, int workers, const Produce& produce, const Take& take,
              const std::function<bool()>& poll) override {
    if (size_ == 1) return tasks::Alone().Map(first, count, workers, produce, take, poll);
    return rank_ == 0 ? Lead(first, count, workers, produce, take, poll)
                      : Follow(workers, produce, poll);
  }

 private:
  std::string Name(int rank) const {
    return "rank " + std::to_string(rank) + " of " + std::to_string(size_);
  }
  bool Send(int to, int tag, const std::string& bytes = {}) { return net_->Send(to, tag, bytes); }

  int64_t Lead(int64_t first, int64_t count, int workers, const Produce& produce, const Take& take,
               const std::function<bool()>& poll);
  int64_t Follow(int workers, const Produce& produce, const std::function<bool()>& poll);

  std::unique_ptr<Transport> net_;
  Clock& clock_;
  const Timings t_;
  int rank_ = 0;
  int size_ = 1;
  bool broken_ = false;
};

int64_t Protocol::Lead(int64_t first, int64_t count, int workers, const Produce& produce,
                       const Take& take, const std::function<bool()>& poll) {
  const int64_t end = first + count;
  // A rank's block: a 32nd of an equal share, so that the last blocks end
  // together, and a quarter of the window's share, so that every rank can
  // hold the block it asks for ahead while the oldest is under way; the
  // leader's own workers take smaller ones.
  const int64_t remote_block = std::clamp<int64_t>(
      std::min(count / (32 * size_), tasks::kTasksAhead / (4 * size_)), 1, 1024);
  const int64_t local_block =
      std::clamp<int64_t>(count / (16 * static_cast<int64_t>(size_) * std::max(1, workers)), 1, 16);
  Handout handout(first, end);
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> taken{0};
  const Take counted = [&](int64_t i, std::string result) {
    take(i, std::move(result));
    taken.fetch_add(1, std::memory_order_relaxed);
    handout.Taken(i);
  };
  const tasks::BlockSource source = [&](int64_t& a, int64_t& b) {
    return handout.Wait(local_block, a, b, stopping, t_.poll);
  };

  std::vector<bool> active(static_cast<size_t>(size_), true);
  active[0] = false;
  int followers = size_ - 1;
  std::vector<Clock::Time> heard(static_cast<size_t>(size_), clock_.Now());
  std::vector<int> lost;      // ranks that failed or went silent
  std::vector<int> waiting;   // ranks that ended their part and wait for the verdict
  std::deque<int> asking;     // ranks whose ask waits for the window to move
  bool silence = false;       // a rank went silent: it may never finalize
  int stopped_rank = -1;      // the first rank stopped by a signal of its own
  bool stopped_here = false;  // this process's poll said stop
  int failed_status = 0;
  std::string failed_reason;
  std::exception_ptr taking;  // a take on this thread that threw

  Workers local_workers(source, workers, produce, counted, stopping);
  Clock::Time polled = clock_.Now(), beat = polled, stopped_at{};
  const auto stop = [&] {
    if (stopping.exchange(true)) return;
    handout.Wake();
    stopped_at = clock_.Now();
    for (int r = 1; r < size_; ++r) {
      if (active[static_cast<size_t>(r)]) Send(r, kStop);
    }
  };
  const auto drop = [&](int r) {
    active[static_cast<size_t>(r)] = false;
    --followers;
  };
  Message m;
  Nap nap(clock_);
  while (followers > 0 || !local_workers.done()) {
    // A message, then the periodic work, which a stream of messages must not
    // hold back.
    const bool got = net_->Receive(Transport::kAnySource, m);
    // A take that throws (a write that fails) stops the job; the error is
    // the leader's, thrown once the job has wound down.
    if (got && active[static_cast<size_t>(m.source)]) {
      try {
        const int r = m.source;
        heard[static_cast<size_t>(r)] = clock_.Now();
        if (m.tag == kAsk) {
          asking.push_back(r);
        } else if (m.tag == kResults) {
          ForEachResult(m.bytes, [&](int64_t i, std::string_view result) {
            counted(i, std::string(result));
          });
        } else if (m.tag == kDone) {
          size_t at = 0;
          const int32_t status = tasks::ReadRaw<int32_t>(m.bytes, at);
          const int32_t stopped = tasks::ReadRaw<int32_t>(m.bytes, at);
          drop(r);
          if (status == 0) waiting.push_back(r);
          if (status != 0) {  // the job cannot complete
            lost.push_back(r);
            if (failed_status == 0) {
              failed_status = status;
              failed_reason = Name(r) + ": " + m.bytes.substr(at);
            }
            stop();
          } else if (stopped != 0 && !stopping.load()) {
            // Stopped by a signal: unless this process's poll says stop too
            // (a signal to the whole job reaches the ranks one by one), the
            // job ends with that rank named.
            if (stopped_rank < 0) stopped_rank = r;
            stop();
          }
        }
      } catch (...) {
        if (!taking) taking = std::current_exception();
        stop();
      }
    }
    if (local_workers.failed()) stop();
    // The asks, in turn, while the window has room (or the job has ended).
    while (!asking.empty()) {
      const int r = asking.front();
      if (!active[static_cast<size_t>(r)]) {
        asking.pop_front();
        continue;
      }
      int64_t a = 0, b = 0;
      const Handout::Got next =
          stopping.load() ? Handout::Got::kEnd : handout.Next(remote_block, a, b);
      if (next == Handout::Got::kFull) break;
      asking.pop_front();
      if (next == Handout::Got::kEnd) {
        Send(r, kEnd);
      } else {
        std::string block;
        tasks::AppendRaw(block, a);
        tasks::AppendRaw(block, b);
        Send(r, kBlock, block);
      }
    }
    const Clock::Time now = clock_.Now();
    if (now - polled >= t_.poll) {
      polled = now;
      if (!stopped_here && !poll()) {
        stopped_here = true;
        stop();
      }
    }
    if (now - beat >= t_.beat) {
      beat = now;
      for (int r = 1; r < size_; ++r) {
        if (active[static_cast<size_t>(r)]) Send(r, kBeat);
      }
    }
    for (int r = 1; r < size_; ++r) {
      if (!active[static_cast<size_t>(r)]) continue;
      const bool silent = now - heard[static_cast<size_t>(r)] > t_.silence;
      const bool late = stopping.load() && now - stopped_at > t_.answer_wait;
      if (silent || late) {
        silence = true;
        drop(r);
        lost.push_back(r);
        stop();
      }
    }
    if (got) {
      nap.Reset();
    } else {
      nap();
    }
  }
  stopping = true;
  const std::exception_ptr failure = local_workers.Join();
  broken_ = silence;
  if (stopped_rank >= 0 && !stopped_here && !taking && !failure && poll()) {
    lost.push_back(stopped_rank);
    failed_status = kExitRankLost;
    failed_reason = Name(stopped_rank) + " was stopped";
  }
  // The ranks waiting learn whether the job goes on: after a failure the
  // leader ends the command and says why, and they end with it instead of
  // waiting at the next step for a leader that is gone.
  const int verdict = taking || failure ? kExitRankLost
                      : !lost.empty()   ? (failed_status != 0 ? failed_status : kExitRankLost)
                                        : 0;
  for (const int r : waiting) {
    std::string bytes;
    tasks::AppendRaw(bytes, static_cast<int32_t>(verdict));
    Send(r, kVerdict, bytes);
  }
  if (taking) std::rethrow_exception(taking);
  if (failure) std::rethrow_exception(failure);
  if (!lost.empty()) {
    if (failed_status != 0) throw RunError(failed_status, failed_reason);
    std::string names;
    for (const int r : lost) names += (names.empty() ? "rank " : ", ") + std::to_string(r);
    throw RunError(kExitRankLost, names + " of " + std::to_string(size_) + " stopped answering");
  }
  return taken.load();
}

int64_t Protocol::Follow(int workers, const Produce& produce, const std::function<bool()>& poll) {
  // The blocks the leader handed out, not yet taken by a worker.
  std::mutex m;
  std::condition_variable arrived;
  std::deque<std::pair<int64_t, int64_t>> blocks;
  int64_t queued = 0;
  bool ended = false;
  std::atomic<bool> stopping{false};
  const tasks::BlockSource source = [&](int64_t& a, int64_t& b) {
    std::unique_lock<std::mutex> lock(m);
    // Woken by a block, the end, or the stop; the wait is bounded so that a
    // stop set between the check and the wait is seen.
    while (blocks.empty() && !ended && !stopping.load()) arrived.wait_for(lock, t_.poll);
    if (blocks.empty() || stopping.load()) return false;
    auto& front = blocks.front();
    a = front.first;
    b = std::min(front.second, a + 16);
    queued -= b - a;
    if (b == front.second) {
      blocks.pop_front();
    } else {
      front.first = b;
    }
    return true;
  };
  // The results not yet sent, and the batch being sent.
  std::mutex out_m;
  std::string out;
  const Take keep = [&](int64_t i, std::string result) {
    std::lock_guard<std::mutex> lock(out_m);
    AppendResult(out, i, result);
  };
  std::string sending;
  const auto sent = [&] { return net_->Posted(); };

  Workers local_workers(source, workers, produce, keep, stopping);
  bool asked = false, stopped_here = false;
  int64_t last_block = 1;
  Clock::Time polled = clock_.Now(), batch = polled, spoke = polled, heard = polled;
  const auto end_blocks = [&](bool stop) {
    std::lock_guard<std::mutex> lock(m);
    ended = true;
    if (stop) stopping = true;
    arrived.notify_all();
  };
  Message msg;
  Nap nap(clock_);
  bool leader_lost = false;
  while (true) {
    bool busy = net_->Receive(0, msg);
    if (busy) {
      heard = clock_.Now();
      if (msg.tag == kBlock) {
        size_t at = 0;
        const int64_t a = tasks::ReadRaw<int64_t>(msg.bytes, at),
                      b = tasks::ReadRaw<int64_t>(msg.bytes, at);
        std::lock_guard<std::mutex> lock(m);
        blocks.emplace_back(a, b);
        queued += b - a;
        last_block = b - a;
        asked = false;
        arrived.notify_all();
      } else if (msg.tag == kEnd) {
        asked = false;
        end_blocks(false);
      } else if (msg.tag == kStop) {
        end_blocks(true);
      }
    }
    const Clock::Time now = clock_.Now();
    bool need = false;
    {
      std::lock_guard<std::mutex> lock(m);
      need = !ended && queued <= last_block;
    }
    if (need && !asked) {
      asked = Send(0, kAsk);
      spoke = now;
    }
    if (now - polled >= t_.poll) {
      polled = now;
      if (!stopping.load() && !poll()) {
        stopped_here = true;
        end_blocks(true);
      }
    }
    if (now - heard > t_.silence) {
      leader_lost = true;
      end_blocks(true);
    }
    const bool finished = local_workers.done();
    if (sent()) {
      std::lock_guard<std::mutex> lock(out_m);
      if (!out.empty() &&
          (finished || out.size() >= t_.batch_bytes || now - batch >= t_.batch_age)) {
        sending.swap(out);
        out.clear();
        net_->Post(0, kResults, sending);
        batch = spoke = now;
        busy = true;
      }
    }
    if (finished && sent()) {
      std::lock_guard<std::mutex> lock(out_m);
      if (out.empty()) break;
    }
    if (now - spoke >= t_.beat) {
      Send(0, kBeat);
      spoke = now;
    }
    if (leader_lost && finished) break;
    if (busy) {
      nap.Reset();
    } else {
      nap();
    }
  }
  const std::exception_ptr failure = local_workers.Join();
  if (leader_lost) {
    broken_ = true;
    throw RunError(kExitRankLost, Name(0) + " stopped answering");
  }
  std::string done;
  std::pair<int, std::string> failed{0, ""};
  if (failure) failed = Failure(failure);
  tasks::AppendRaw(done, static_cast<int32_t>(failed.first));
  tasks::AppendRaw(done, static_cast<int32_t>(stopped_here ? 1 : 0));
  done += failed.second;
  Send(0, kDone, done);
  if (failure) std::rethrow_exception(failure);
  // The leader's verdict: the job goes on, or it ended and the leader says why.
  const Clock::Time since = clock_.Now();
  while (true) {
    if (net_->Receive(0, msg)) {
      nap.Reset();
      if (msg.tag != kVerdict) continue;  // a beat or a stop sent before the end
      size_t at = 0;
      const int32_t status = tasks::ReadRaw<int32_t>(msg.bytes, at);
      if (status != 0) throw tasks::JobEnded(status);
      return 0;
    }
    if (clock_.Now() - since > t_.silence) {
      broken_ = true;
      throw RunError(kExitRankLost, Name(0) + " stopped answering");
    }
    nap();
  }
}

}  // namespace

Clock& SteadyClock() {
  struct Steady final : Clock {
    Time Now() override { return std::chrono::steady_clock::now(); }
    void Nap(Duration d) override { std::this_thread::sleep_for(d); }
  };
  static Steady clock;
  return clock;
}

std::unique_ptr<JoinedJob> MpiJob(std::unique_ptr<Transport> transport, Clock& clock,
                                  const Timings& timings) {
  return std::make_unique<Protocol>(std::move(transport), clock, timings);
}

}  // namespace firm::cluster
