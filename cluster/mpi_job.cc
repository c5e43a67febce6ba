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
#include <tuple>
#include <vector>

#include "base/errors.h"
#include "cluster/join.h"
#include "cluster/messages.h"
#include "cluster/transport.h"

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

// What the leader and a follower share of the protocol: the transport, the
// clock, the times, the ranks, and whether the job is broken.
struct Link {
  Link(std::unique_ptr<Transport> transport, Clock& c, const Timings& timings)
      : net(std::move(transport)), clock(c), t(timings), rank(net->Rank()), size(net->Size()) {}

  std::unique_ptr<Transport> net;
  Clock& clock;
  const Timings t;
  const int rank, size;
  bool broken = false;  // a rank went silent: it may never finalize

  std::string Name(int r) const {
    return "rank " + std::to_string(r) + " of " + std::to_string(size);
  }
  bool Send(int to, int tag, const std::string& bytes = {}) { return net->Send(to, tag, bytes); }
};

// The leader's part of one Map: hands out blocks as the ranks ask, takes
// their results, solves on its own workers, watches for ranks that fail,
// stop or fall silent, and at the end tells the ranks that ended their
// part how the job ended. One handler per message kind.
class Leader {
 public:
  Leader(Link& link, int64_t first, int64_t count, int workers, const tasks::Job::Produce& produce,
         const tasks::Job::Take& take, const std::function<bool()>& poll)
      : l_(link),
        poll_(poll),
        take_(take),
        // A rank's block: a 32nd of an equal share, so that the last blocks
        // end together, and a quarter of the window's share, so that every
        // rank can hold the block it asks for ahead while the oldest is under
        // way; the leader's own workers take smaller ones.
        remote_block_(std::clamp<int64_t>(
            std::min(count / (32 * link.size), tasks::kTasksAhead / (4 * link.size)), 1, 1024)),
        local_block_(std::clamp<int64_t>(
            count / (16 * static_cast<int64_t>(link.size) * std::max(1, workers)), 1, 16)),
        handout_(first, first + count),
        active_(static_cast<size_t>(link.size), true),
        followers_(link.size - 1),
        heard_(static_cast<size_t>(link.size), link.clock.Now()),
        polled_(link.clock.Now()),
        beat_(polled_),
        counted_([this](int64_t i, std::string result) { Count(i, std::move(result)); }),
        source_([this](int64_t& a, int64_t& b) {
          return handout_.Wait(local_block_, a, b, stopping_, l_.t.poll);
        }),
        workers_(source_, workers, produce, counted_, stopping_) {
    active_[0] = false;
  }

  int64_t Run() {
    Message m;
    Nap nap(l_.clock);
    while (followers_ > 0 || !workers_.done()) {
      // A message, then the periodic work, which a stream of messages must
      // not hold back.
      const bool got = l_.net->Receive(Transport::kAnySource, m);
      if (got && active_[static_cast<size_t>(m.source)]) Handle(m);
      if (workers_.failed()) Stop();
      AnswerAsks();
      const Clock::Time now = l_.clock.Now();
      Poll(now);
      Beat(now);
      DropSilent(now);
      if (got) {
        nap.Reset();
      } else {
        nap();
      }
    }
    return End();
  }

 private:
  // A take that throws (a write that fails) stops the job; the error is the
  // leader's, thrown once the job has wound down.
  void Handle(const Message& m) {
    try {
      heard_[static_cast<size_t>(m.source)] = l_.clock.Now();
      if (m.tag == kAsk) {
        asking_.push_back(m.source);
      } else if (m.tag == kResults) {
        ForEachResult(
            m.bytes, [&](int64_t i, std::string_view result) { counted_(i, std::string(result)); });
      } else if (m.tag == kDone) {
        OnDone(m.source, DoneMessage::Decode(m.bytes));
      }
    } catch (...) {
      if (!taking_) taking_ = std::current_exception();
      Stop();
    }
  }
  void OnDone(int r, const DoneMessage& done) {
    Drop(r);
    if (done.status != 0) {  // the job cannot complete
      lost_.push_back(r);
      if (failed_status_ == 0) {
        failed_status_ = done.status;
        failed_reason_ = l_.Name(r) + ": " + done.reason;
      }
      Stop();
      return;
    }
    waiting_.push_back(r);
    if (done.stopped && !stopping_.load()) {
      // Stopped by a signal: unless this process's poll says stop too (a
      // signal to the whole job reaches the ranks one by one), the job ends
      // with that rank named.
      if (stopped_rank_ < 0) stopped_rank_ = r;
      Stop();
    }
  }
  void Count(int64_t i, std::string result) {
    take_(i, std::move(result));
    taken_.fetch_add(1, std::memory_order_relaxed);
    handout_.Taken(i);
  }
  // The asks, in turn, while the window has room (or the job has ended).
  void AnswerAsks() {
    while (!asking_.empty()) {
      const int r = asking_.front();
      if (!active_[static_cast<size_t>(r)]) {
        asking_.pop_front();
        continue;
      }
      int64_t a = 0, b = 0;
      const Handout::Got got =
          stopping_.load() ? Handout::Got::kEnd : handout_.Next(remote_block_, a, b);
      if (got == Handout::Got::kFull) break;
      asking_.pop_front();
      if (got == Handout::Got::kEnd) {
        l_.Send(r, kEnd);
      } else {
        l_.Send(r, kBlock, BlockMessage{a, b}.Encode());
      }
    }
  }
  void Poll(Clock::Time now) {
    if (now - polled_ < l_.t.poll) return;
    polled_ = now;
    if (!stopped_here_ && !poll_()) {
      stopped_here_ = true;
      Stop();
    }
  }
  void Beat(Clock::Time now) {
    if (now - beat_ < l_.t.beat) return;
    beat_ = now;
    for (int r = 1; r < l_.size; ++r) {
      if (active_[static_cast<size_t>(r)]) l_.Send(r, kBeat);
    }
  }
  // A rank silent too long, or not answering a stop in time, is lost.
  void DropSilent(Clock::Time now) {
    for (int r = 1; r < l_.size; ++r) {
      if (!active_[static_cast<size_t>(r)]) continue;
      const bool silent = now - heard_[static_cast<size_t>(r)] > l_.t.silence;
      const bool late = stopping_.load() && now - stopped_at_ > l_.t.answer_wait;
      if (silent || late) {
        silence_ = true;
        Drop(r);
        lost_.push_back(r);
        Stop();
      }
    }
  }
  void Stop() {
    if (stopping_.exchange(true)) return;
    handout_.Wake();
    stopped_at_ = l_.clock.Now();
    for (int r = 1; r < l_.size; ++r) {
      if (active_[static_cast<size_t>(r)]) l_.Send(r, kStop);
    }
  }
  void Drop(int r) {
    active_[static_cast<size_t>(r)] = false;
    --followers_;
  }
  // The ranks waiting learn whether the job goes on: after a failure the
  // leader ends the command and says why, and they end with it instead of
  // waiting at the next step for a leader that is gone.
  int64_t End() {
    stopping_ = true;
    const std::exception_ptr failure = workers_.Join();
    l_.broken = silence_;
    if (stopped_rank_ >= 0 && !stopped_here_ && !taking_ && !failure && poll_()) {
      lost_.push_back(stopped_rank_);
      failed_status_ = kExitRankLost;
      failed_reason_ = l_.Name(stopped_rank_) + " was stopped";
    }
    const int verdict = taking_ || failure ? kExitRankLost
                        : !lost_.empty()   ? (failed_status_ != 0 ? failed_status_ : kExitRankLost)
                                           : 0;
    for (const int r : waiting_) l_.Send(r, kVerdict, VerdictMessage{verdict}.Encode());
    if (taking_) std::rethrow_exception(taking_);
    if (failure) std::rethrow_exception(failure);
    if (!lost_.empty()) {
      if (failed_status_ != 0) throw RunError(failed_status_, failed_reason_);
      std::string names;
      for (const int r : lost_) names += (names.empty() ? "rank " : ", ") + std::to_string(r);
      throw RunError(kExitRankLost,
                     names + " of " + std::to_string(l_.size) + " stopped answering");
    }
    return taken_.load();
  }

  Link& l_;
  const std::function<bool()>& poll_;
  const tasks::Job::Take& take_;
  const int64_t remote_block_, local_block_;
  Handout handout_;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> taken_{0};
  std::vector<bool> active_;
  int followers_;
  std::vector<Clock::Time> heard_;
  std::vector<int> lost_;      // ranks that failed or went silent
  std::vector<int> waiting_;   // ranks that ended their part and wait for the verdict
  std::deque<int> asking_;     // ranks whose ask waits for the window to move
  bool silence_ = false;       // a rank went silent: it may never finalize
  int stopped_rank_ = -1;      // the first rank stopped by a signal of its own
  bool stopped_here_ = false;  // this process's poll said stop
  int failed_status_ = 0;
  std::string failed_reason_;
  std::exception_ptr taking_;  // a take on this thread that threw
  Clock::Time polled_, beat_, stopped_at_{};
  const tasks::Job::Take counted_;
  const tasks::BlockSource source_;
  Workers workers_;  // last: its thread uses the members above
};

// A rank's part of one Map: asks for blocks while it still holds one, runs
// them on its workers, sends their results in batches, and at the end waits
// for the leader's verdict. One handler per message kind.
class Follower {
 public:
  Follower(Link& link, int workers, const tasks::Job::Produce& produce,
           const std::function<bool()>& poll)
      : l_(link),
        poll_(poll),
        polled_(link.clock.Now()),
        batch_(polled_),
        spoke_(polled_),
        heard_(polled_),
        keep_([this](int64_t i, std::string result) {
          std::lock_guard<std::mutex> lock(out_m_);
          AppendResult(out_, i, result);
        }),
        source_([this](int64_t& a, int64_t& b) { return NextBlock(a, b); }),
        workers_(source_, workers, produce, keep_, stopping_) {}

  int64_t Run() {
    Message msg;
    Nap nap(l_.clock);
    while (true) {
      bool busy = l_.net->Receive(0, msg);
      if (busy) Handle(msg);
      const Clock::Time now = l_.clock.Now();
      Ask(now);
      Poll(now);
      if (now - heard_ > l_.t.silence) {
        leader_lost_ = true;
        EndBlocks(true);
      }
      const bool finished = workers_.done();
      busy |= SendBatch(now, finished);
      if (finished && l_.net->Posted()) {
        std::lock_guard<std::mutex> lock(out_m_);
        if (out_.empty()) break;
      }
      if (now - spoke_ >= l_.t.beat) {
        l_.Send(0, kBeat);
        spoke_ = now;
      }
      if (leader_lost_ && finished) break;
      if (busy) {
        nap.Reset();
      } else {
        nap();
      }
    }
    return End(nap);
  }

 private:
  void Handle(const Message& msg) {
    heard_ = l_.clock.Now();
    if (msg.tag == kBlock) {
      OnBlock(BlockMessage::Decode(msg.bytes));
    } else if (msg.tag == kEnd) {
      asked_ = false;
      EndBlocks(false);
    } else if (msg.tag == kStop) {
      EndBlocks(true);
    }
  }
  void OnBlock(const BlockMessage& block) {
    std::lock_guard<std::mutex> lock(m_);
    blocks_.emplace_back(block.first, block.last);
    queued_ += block.last - block.first;
    last_block_ = block.last - block.first;
    asked_ = false;
    arrived_.notify_all();
  }
  // The workers' next piece of a block the leader handed out. Woken by a
  // block, the end, or the stop; the wait is bounded so that a stop set
  // between the check and the wait is seen.
  bool NextBlock(int64_t& a, int64_t& b) {
    std::unique_lock<std::mutex> lock(m_);
    while (blocks_.empty() && !ended_ && !stopping_.load()) arrived_.wait_for(lock, l_.t.poll);
    if (blocks_.empty() || stopping_.load()) return false;
    auto& front = blocks_.front();
    a = front.first;
    b = std::min(front.second, a + 16);
    queued_ -= b - a;
    if (b == front.second) {
      blocks_.pop_front();
    } else {
      front.first = b;
    }
    return true;
  }
  void EndBlocks(bool stop) {
    std::lock_guard<std::mutex> lock(m_);
    ended_ = true;
    if (stop) stopping_ = true;
    arrived_.notify_all();
  }
  // Asks for the next block once the one it holds is about to run out.
  void Ask(Clock::Time now) {
    bool need = false;
    {
      std::lock_guard<std::mutex> lock(m_);
      need = !ended_ && queued_ <= last_block_;
    }
    if (need && !asked_) {
      asked_ = l_.Send(0, kAsk);
      spoke_ = now;
    }
  }
  void Poll(Clock::Time now) {
    if (now - polled_ < l_.t.poll) return;
    polled_ = now;
    if (!stopping_.load() && !poll_()) {
      stopped_here_ = true;
      EndBlocks(true);
    }
  }
  // Posts the results kept so far once the last batch has gone and these
  // are old enough, large enough or the last; true when it posted.
  bool SendBatch(Clock::Time now, bool finished) {
    if (!l_.net->Posted()) return false;
    std::lock_guard<std::mutex> lock(out_m_);
    if (out_.empty() ||
        !(finished || out_.size() >= l_.t.batch_bytes || now - batch_ >= l_.t.batch_age)) {
      return false;
    }
    sending_.swap(out_);
    out_.clear();
    l_.net->Post(0, kResults, sending_);
    batch_ = spoke_ = now;
    return true;
  }
  // Says it is done (and why, when its workers failed), then waits for the
  // leader's verdict: the job goes on, or it ended and the leader says why.
  int64_t End(Nap& nap) {
    const std::exception_ptr failure = workers_.Join();
    if (leader_lost_) {
      l_.broken = true;
      throw RunError(kExitRankLost, l_.Name(0) + " stopped answering");
    }
    DoneMessage done;
    done.stopped = stopped_here_;
    if (failure) std::tie(done.status, done.reason) = Failure(failure);
    l_.Send(0, kDone, done.Encode());
    if (failure) std::rethrow_exception(failure);
    const Clock::Time since = l_.clock.Now();
    Message msg;
    while (true) {
      if (l_.net->Receive(0, msg)) {
        nap.Reset();
        if (msg.tag != kVerdict) continue;  // a beat or a stop sent before the end
        const int32_t status = VerdictMessage::Decode(msg.bytes).status;
        if (status != 0) throw tasks::JobEnded(status);
        return 0;
      }
      if (l_.clock.Now() - since > l_.t.silence) {
        l_.broken = true;
        throw RunError(kExitRankLost, l_.Name(0) + " stopped answering");
      }
      nap();
    }
  }

  Link& l_;
  const std::function<bool()>& poll_;
  // The blocks the leader handed out, not yet taken by a worker.
  std::mutex m_;
  std::condition_variable arrived_;
  std::deque<std::pair<int64_t, int64_t>> blocks_;
  int64_t queued_ = 0;
  bool ended_ = false;
  std::atomic<bool> stopping_{false};
  // The results not yet sent, and the batch being sent.
  std::mutex out_m_;
  std::string out_, sending_;
  bool asked_ = false, stopped_here_ = false, leader_lost_ = false;
  int64_t last_block_ = 1;
  Clock::Time polled_, batch_, spoke_, heard_;
  const tasks::Job::Take keep_;
  const tasks::BlockSource source_;
  Workers workers_;  // last: its thread uses the members above
};

class Protocol final : public tasks::Job, public JoinedJob {
 public:
  Protocol(std::unique_ptr<Transport> transport, Clock& clock, const Timings& timings)
      : link_(std::move(transport), clock, timings), main_thread_(std::this_thread::get_id()) {}

  tasks::Job& job() override { return *this; }
  int Finish(int status, const std::function<bool()>& stopped) override {
    // With a rank gone the others may never reach the end of the job.
    if (link_.broken) {
      link_.net->Abandon(status);
      return status;
    }
    if (link_.size > 1 && link_.rank == 0) {
      for (int r = 1; r < link_.size; ++r) link_.Send(r, kLeave);
    } else if (link_.size > 1) {
      AwaitLeave(stopped);
    }
    link_.net->Finalize();
    return status;
  }
  std::string PeerStopped() override {
    if (link_.rank != 0 || std::this_thread::get_id() != main_thread_) return peer_stopped_;
    Message m;
    while (peer_stopped_.empty() && link_.net->Receive(Transport::kAnySource, m)) {
      if (m.tag == kStopped) peer_stopped_ = link_.Name(m.source) + " was stopped";
    }
    return peer_stopped_;
  }

  bool Leads() const override { return link_.rank == 0; }
  int Rank() const override { return link_.rank; }
  int Size() const override { return link_.size; }

  void Share(std::string& bytes) override { link_.net->Share(bytes); }
  std::vector<std::string> Gather(const std::string& mine) override {
    return link_.net->Gather(mine);
  }

  int64_t Map(int64_t first, int64_t count, int workers, const Produce& produce, const Take& take,
              const std::function<bool()>& poll) override {
    if (link_.size == 1) return tasks::Alone().Map(first, count, workers, produce, take, poll);
    if (link_.rank == 0) return Leader(link_, first, count, workers, produce, take, poll).Run();
    return Follower(link_, workers, produce, poll).Run();
  }

 private:
  // A rank whose part is over waits for the leader's word to leave, asleep
  // between looks (MPI's own end would spin a core meanwhile), and tells the
  // leader once when `stopped` says a stop signal came.
  void AwaitLeave(const std::function<bool()>& stopped) {
    bool told = false;
    Message m;
    Clock::Duration nap = std::chrono::milliseconds(1);
    while (true) {
      while (link_.net->Receive(0, m)) {
        if (m.tag == kLeave) return;  // anything else was sent before the end
      }
      if (!told && stopped && stopped()) {
        link_.Send(0, kStopped);
        told = true;
      }
      link_.clock.Nap(nap);
      nap = std::min<Clock::Duration>(2 * nap, std::chrono::milliseconds(50));
    }
  }

  Link link_;
  std::thread::id main_thread_;
  std::string peer_stopped_;  // the leader's: why a rank waiting for it stopped
};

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
