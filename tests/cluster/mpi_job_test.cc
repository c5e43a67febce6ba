// tests/cluster/mpi_job_test.cc - the MPI job's protocol in one process.
//
// The protocol runs against scripted transports on a clock that moves only
// when the protocol naps, so a silence of 30 s or a wait of 0.6 s costs no
// wall time and no verdict depends on the machine's speed: every verdict
// follows from the script, whatever the threads' timing. The other side of
// the protocol is played by the test (ranks that work, fall silent, decline
// or stop themselves; a leader that hands out blocks, stops the job or
// vanishes); then every rank runs the real protocol over an in-process world.
#include "cluster/mpi_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "base/errors.h"
#include "cluster/messages.h"
#include "tasks/job.h"
#include "tasks/raw_bytes.h"
#include "tasks/start.h"

namespace firm::cluster {
namespace {

using namespace std::chrono_literals;
using Time = Clock::Time;

// Time passes only in naps.
class FakeClock final : public Clock {
 public:
  Time Now() override { return now_; }
  void Nap(Duration d) override {
    now_ += d;
    std::this_thread::yield();
  }
  Duration Since(Time t) const { return now_ - t; }

 private:
  Time now_{};
};

// A task's result: its index, as text.
std::string Result(int64_t i) { return "result " + std::to_string(i); }

// A rank's kDone.
std::string Done(int32_t status, bool stopped, const std::string& reason = "") {
  return DoneMessage{status, stopped, reason}.Encode();
}

// What a leader's Map gave: each result by index, and how it ended.
struct Taken {
  std::mutex m;
  std::map<int64_t, std::string> results;
  int duplicates = 0;
  tasks::Job::Take Take() {
    return [this](int64_t i, std::string result) {
      std::lock_guard<std::mutex> lock(m);
      if (!results.emplace(i, std::move(result)).second) ++duplicates;
    };
  }
  // Every result is its task's, once, within [first, end).
  void ExpectSound(int64_t first, int64_t end) {
    EXPECT_EQ(duplicates, 0);
    for (const auto& [i, result] : results) {
      EXPECT_TRUE(i >= first && i < end) << i;
      EXPECT_EQ(result, Result(i));
    }
  }
};

// ---- The messages' bytes ----

// Each message decodes to what was encoded, at its extremes too; bytes of
// another length are refused, naming the message.
TEST(MpiJobTest, EveryMessageDecodesToWhatWasEncoded) {
  for (const BlockMessage b : {BlockMessage{0, 0}, BlockMessage{7, 7},
                               BlockMessage{INT64_MAX - 1024, INT64_MAX}, BlockMessage{3, 1027}}) {
    const BlockMessage back = BlockMessage::Decode(b.Encode());
    EXPECT_EQ(back.first, b.first);
    EXPECT_EQ(back.last, b.last);
  }
  for (const DoneMessage& d : {DoneMessage{}, DoneMessage{0, true, ""},
                               DoneMessage{kExitNoMemory, false, "a worker needs"},
                               DoneMessage{INT32_MIN, true, std::string(100'000, 'x') + '\0'}}) {
    const DoneMessage back = DoneMessage::Decode(d.Encode());
    EXPECT_EQ(back.status, d.status);
    EXPECT_EQ(back.stopped, d.stopped);
    EXPECT_EQ(back.reason, d.reason);
  }
  for (const int32_t status : {0, kExitRankLost, INT32_MAX}) {
    EXPECT_EQ(VerdictMessage::Decode(VerdictMessage{status}.Encode()).status, status);
  }
  // A batch: empty, results of every size from none to a large one.
  std::vector<std::pair<int64_t, std::string>> results;
  for (const size_t size : {0, 1, 12, 65'536, 1'000'000}) {
    results.emplace_back(static_cast<int64_t>(results.size()) * 1000, std::string(size, 'r'));
  }
  for (const size_t n : {size_t{0}, results.size()}) {
    std::string batch;
    for (size_t k = 0; k < n; ++k) AppendResult(batch, results[k].first, results[k].second);
    std::vector<std::pair<int64_t, std::string>> back;
    ForEachResult(batch, [&](int64_t i, std::string_view r) { back.emplace_back(i, r); });
    EXPECT_EQ(back, std::vector(results.begin(), results.begin() + static_cast<ptrdiff_t>(n)));
  }
  const auto refusal = [](const std::function<void()>& decode) {
    try {
      decode();
    } catch (const RunError& e) {
      return std::to_string(e.status()) + " " + e.what();
    }
    return std::string("accepted");
  };
  const std::string block = BlockMessage{1, 2}.Encode();
  EXPECT_EQ(refusal([&] { BlockMessage::Decode(block + "x"); }), "48 a malformed block message");
  EXPECT_EQ(refusal([&] { DoneMessage::Decode("abc"); }), "48 a malformed done message");
  EXPECT_EQ(refusal([&] { VerdictMessage::Decode(""); }), "48 a malformed verdict message");
  std::string cut;
  AppendResult(cut, 4, "twelve bytes");
  cut.pop_back();
  EXPECT_EQ(refusal([&] { ForEachResult(cut, [](int64_t, std::string_view) {}); }),
            "48 a malformed results message");
}

// ---- The leader, with ranks 1.. played by the test ----

// What a scripted rank does with the blocks it is handed.
enum class Plays {
  kWorks,        // solves each block in 10 ms, asks again, ends when told
  kSilent,       // asks once, then never says anything again (killed)
  kDeclines,     // fails on its first block (its workers do not fit)
  kStopsItself,  // a signal of its own stops it after its first block
  kHoldsFirst,   // as kWorks, but holds its first block's results until Release
};

struct RankScript {
  Plays plays = Plays::kWorks;
  Clock::Duration answer = 0ms;  // from the leader's stop to its last message
};

class ScriptedRanks final : public Transport {
 public:
  ScriptedRanks(FakeClock& clock, std::vector<RankScript> ranks)
      : clock_(clock), scripts_(std::move(ranks)) {
    scripts_.insert(scripts_.begin(), RankScript{});  // rank 0: the protocol
    const size_t n = scripts_.size();
    got_.resize(n);
    held_.resize(n);
    spoke_.assign(n, clock_.Now());
    ended_.assign(n, false);
    for (int r = 1; r < Size(); ++r) Later(r, 0ms, kAsk);
  }

  int Rank() const override { return 0; }
  int Size() const override { return static_cast<int>(scripts_.size()); }

  bool Receive(int from, Message& m) override {
    EXPECT_EQ(from, kAnySource);
    // A rank that has said nothing for a second beats, as the real ones do.
    for (int r = 1; r < Size(); ++r) {
      if (Speaks(r) && clock_.Since(spoke_[r]) >= 1s) Later(r, 0ms, kBeat);
    }
    for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
      if (it->first > clock_.Now()) continue;
      m = std::move(it->second);
      inbox_.erase(it);
      return true;
    }
    return false;
  }

  bool Send(int to, int tag, std::string_view bytes) override {
    got_[to].push_back({tag, std::string(bytes)});
    const RankScript& s = scripts_[to];
    if (ended_[to] || s.plays == Plays::kSilent) return true;
    if (tag == kBlock) {
      const auto [a, b] = BlockMessage::Decode(got_[to].back().bytes);
      if (s.plays == Plays::kDeclines) {
        End(to, 0ms, Done(kExitNoMemory, false, "a worker needs about 9 GB"));
        return true;
      }
      if (on_block) on_block(a, b);
      std::string batch;
      for (int64_t i = a; i < b; ++i) AppendResult(batch, i, Result(i));
      if (s.plays == Plays::kHoldsFirst && !held_[to]) {
        held_[to] = std::move(batch);
      } else {
        Later(to, 10ms, kResults, batch);
      }
      if (s.plays == Plays::kStopsItself) {
        End(to, 10ms, Done(0, true));
      } else {
        Later(to, 10ms, kAsk);
      }
    } else if (tag == kEnd) {
      End(to, 0ms, Done(0, false));
    } else if (tag == kStop) {
      End(to, s.answer, Done(0, false));
    }
    return true;
  }

  void Post(int, int, std::string_view) override { ADD_FAILURE() << "the leader posts nothing"; }
  bool Posted() override { return true; }
  void Share(std::string&) override { ADD_FAILURE() << "no collective in a Map"; }
  std::vector<std::string> Gather(const std::string&) override {
    ADD_FAILURE() << "no collective in a Map";
    return {};
  }
  void Finalize() override { left = "finalized"; }
  void Abandon(int status) override { left = "abandoned with " + std::to_string(status); }

  // The messages rank r was sent, in order: tag and bytes.
  struct Sent {
    int tag;
    std::string bytes;
  };
  const std::vector<Sent>& Got(int r) const { return got_[r]; }
  bool GotTag(int r, int tag) const {
    for (const Sent& s : got_[r]) {
      if (s.tag == tag) return true;
    }
    return false;
  }
  // The verdict rank r was sent, if any.
  std::optional<int> Verdict(int r) const {
    for (const Sent& s : got_[r]) {
      if (s.tag == kVerdict) return VerdictMessage::Decode(s.bytes).status;
    }
    return std::nullopt;
  }
  std::string left;
  // Called with each block handed out, before the rank works on it.
  std::function<void(int64_t, int64_t)> on_block;
  // Sends the results rank r holds back, once.
  void Release(int r) {
    if (held_[r] && !held_[r]->empty()) Later(r, 0ms, kResults, std::exchange(*held_[r], {}));
  }

 private:
  bool Speaks(int r) const { return !ended_[r] && scripts_[r].plays != Plays::kSilent; }
  // Rank r's message, `after` from now; messages of one rank keep their order.
  void Later(int r, Clock::Duration after, int tag, std::string bytes = {}) {
    Time due = clock_.Now() + after;
    spoke_[r] = std::max(spoke_[r], due);
    auto at = inbox_.end();
    while (at != inbox_.begin() && std::prev(at)->first > due) --at;
    inbox_.insert(at, {due, Message{r, tag, std::move(bytes)}});
  }
  void End(int r, Clock::Duration after, std::string done) {
    Later(r, after, kDone, std::move(done));
    ended_[r] = true;
  }

  FakeClock& clock_;
  std::vector<RankScript> scripts_;
  std::vector<std::vector<Sent>> got_;
  std::vector<Time> spoke_;
  std::vector<bool> ended_;
  std::vector<std::optional<std::string>> held_;  // results held back, by rank
  std::deque<std::pair<Time, Message>> inbox_;
};

struct LeadCase {
  const char* name;
  std::vector<RankScript> ranks;
  int stop_at_poll;    // this process's poll says stop at its n-th call (0: never)
  int status;          // the RunError the leader's Map throws (0: none)
  const char* reason;  // its text
  const char* left;    // how Finish(status) leaves the job
  std::vector<std::optional<int>> verdicts;  // sent to ranks 1..
};

const RankScript kWorks{};
const LeadCase kLeadCases[] = {
    {"every rank works", {kWorks, kWorks}, 0, 0, "", "finalized", {0, 0}},
    // The leader's stop reaches every rank; each answers in time.
    {"a stop here", {kWorks, {Plays::kWorks, 500ms}}, 3, 0, "", "finalized", {0, 0}},
    {"a late answer after a stop",
     {kWorks, {Plays::kWorks, 700ms}},
     3,
     kExitRankLost,
     "rank 2 of 3 stopped answering",
     "abandoned with 48",
     {48, std::nullopt}},
    {"a silent rank",
     {{Plays::kSilent}, kWorks},
     0,
     kExitRankLost,
     "rank 1 of 3 stopped answering",
     "abandoned with 48",
     {std::nullopt, 48}},
    {"a declining rank",
     {{Plays::kDeclines}, kWorks},
     0,
     kExitNoMemory,
     "rank 1 of 3: a worker needs about 9 GB",
     "finalized",
     {std::nullopt, 41}},
    // A signal to one rank, not to this process: the job ends naming it.
    {"a rank stopped by its own signal",
     {{Plays::kStopsItself}, kWorks},
     0,
     kExitRankLost,
     "rank 1 of 3 was stopped",
     "finalized",
     {48, 48}},
};

TEST(MpiJobTest, LeaderAgainstScriptedRanks) {
  constexpr int64_t kFirst = 5, kCount = 400;
  for (const LeadCase& c : kLeadCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    auto owned = std::make_unique<ScriptedRanks>(clock, c.ranks);
    ScriptedRanks& ranks = *owned;
    const auto joined = MpiJob(std::move(owned), clock);
    // The leader's own workers wait for its first poll, so that every rank
    // has been handed a block before they could take every task; with a
    // stop, for the stop, so that the ranks (10 ms a block) are at work.
    std::mutex m;
    std::condition_variable opened;
    bool open = false;
    const tasks::Job::Produce produce = [&](tasks::Worker&, int64_t i) {
      std::unique_lock<std::mutex> lock(m);
      opened.wait(lock, [&] { return open; });
      return Result(i);
    };
    int polls = 0;
    const auto poll = [&] {
      const bool go = c.stop_at_poll == 0 || ++polls < c.stop_at_poll;
      if (!go || c.stop_at_poll == 0) {
        std::lock_guard<std::mutex> lock(m);
        open = true;
      }
      opened.notify_all();
      return go;
    };
    Taken taken;
    int status = 0;
    std::string reason;
    int64_t count = -1;
    try {
      count = joined->job().Map(kFirst, kCount, 2, produce, taken.Take(), poll);
    } catch (const RunError& e) {
      status = e.status();
      reason = e.what();
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reason, c.reason);
    taken.ExpectSound(kFirst, kFirst + kCount);
    if (status == 0) {
      EXPECT_EQ(count, static_cast<int64_t>(taken.results.size()));
    }
    if (c.stop_at_poll == 0 && status == 0) {
      EXPECT_EQ(count, kCount);
    }
    for (int r = 1; r < ranks.Size(); ++r) {
      SCOPED_TRACE("rank " + std::to_string(r));
      EXPECT_EQ(ranks.Verdict(r), c.verdicts[r - 1]);
      // A stop reaches every rank still at work.
      if (c.stop_at_poll != 0) {
        EXPECT_TRUE(ranks.GotTag(r, kStop));
      }
    }
    EXPECT_EQ(joined->Finish(status), status);
    EXPECT_EQ(ranks.left, c.left);
  }
}

// A rank slow on its first block while the others run on: the leader hands
// out no task kTasksAhead or more past the oldest one not taken yet, so a
// taker that writes the results in order holds fewer than that, and once
// the slow block comes every result is taken, once.
TEST(MpiJobTest, TheLeaderRunsNoFurtherAheadOfASlowBlockThanTheWindow) {
  constexpr int64_t kWindow = tasks::kTasksAhead, kFirst = 3, kCount = 3 * kWindow;
  FakeClock clock;
  auto owned =
      std::make_unique<ScriptedRanks>(clock, std::vector<RankScript>{{Plays::kHoldsFirst}, kWorks});
  ScriptedRanks& ranks = *owned;
  const auto joined = MpiJob(std::move(owned), clock);
  std::mutex m;
  std::condition_variable released;
  bool release = false;
  std::map<int64_t, std::string> held;  // taken, waiting for one before them
  int64_t written = kFirst;             // the oldest result not taken
  size_t most_held = 0;
  bool sound = true;
  // Once the window is full, rank 1's held results come and the leader's
  // own workers, held at their first task until then, go on.
  ranks.on_block = [&](int64_t a, int64_t b) {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_LE(b, written + kWindow) << "block [" << a << ", " << b << ")";
    if (b >= kFirst + kWindow && !release) {
      release = true;
      released.notify_all();
      ranks.Release(1);
    }
  };
  const tasks::Job::Produce produce = [&](tasks::Worker&, int64_t i) {
    std::unique_lock<std::mutex> lock(m);
    released.wait(lock, [&] { return release; });
    EXPECT_LT(i, written + kWindow);
    return Result(i);
  };
  const tasks::Job::Take take = [&](int64_t i, std::string result) {
    std::lock_guard<std::mutex> lock(m);
    sound &= result == Result(i) && i >= written && held.emplace(i, std::move(result)).second;
    while (!held.empty() && held.begin()->first == written) {
      held.erase(held.begin());
      ++written;
    }
    most_held = std::max(most_held, held.size());
  };
  const int64_t count = joined->job().Map(kFirst, kCount, 2, produce, take, [] { return true; });
  EXPECT_TRUE(release);
  EXPECT_TRUE(sound);
  EXPECT_EQ(count, kCount);
  EXPECT_EQ(written, kFirst + kCount);
  EXPECT_LT(most_held, static_cast<size_t>(kWindow));
  EXPECT_EQ(ranks.Verdict(1), 0);
  EXPECT_EQ(ranks.Verdict(2), 0);
  EXPECT_EQ(joined->Finish(0), 0);
  EXPECT_EQ(ranks.left, "finalized");
}

// ---- A rank other than the leader, with the leader played by the test ----

enum class Leads {
  kHandsOut,   // blocks of 4 up to the count, then the end
  kStops,      // blocks without end; the stop at the third ask
  kEndless,    // blocks without end (the rank's own poll or failure ends it)
  kVanishes,   // one block, then nothing at all
  kNoVerdict,  // as kHandsOut, but never says how the job ended
};

class ScriptedLeader final : public Transport {
 public:
  ScriptedLeader(FakeClock& clock, Leads leads, int64_t count, int32_t verdict)
      : clock_(clock), leads_(leads), count_(count), verdict_(verdict), spoke_(clock.Now()) {}

  int Rank() const override { return 1; }
  int Size() const override { return 2; }

  bool Receive(int from, Message& m) override {
    EXPECT_EQ(from, 0);
    if (leads_ != Leads::kVanishes && clock_.Since(spoke_) >= 1s) Say(kBeat);
    if (inbox_.empty()) return false;
    m = std::move(inbox_.front());
    inbox_.pop_front();
    return true;
  }

  bool Send(int to, int tag, std::string_view bytes) override {
    EXPECT_EQ(to, 0);
    if (tag == kAsk) {
      ++asks;
      const bool endless = leads_ == Leads::kStops || leads_ == Leads::kEndless;
      if (leads_ == Leads::kVanishes && asks > 1) return true;
      if (leads_ == Leads::kStops && asks == 3) {
        Say(kStop);
      } else if (endless || next_ < count_) {
        Say(kBlock,
            BlockMessage{next_, endless ? next_ + 4 : std::min(count_, next_ + 4)}.Encode());
        next_ += 4;
      } else {
        Say(kEnd);
      }
    } else if (tag == kDone) {
      done = std::string(bytes);
      if (leads_ != Leads::kVanishes && leads_ != Leads::kNoVerdict) {
        Say(kVerdict, VerdictMessage{verdict_}.Encode());
      }
    }
    return true;
  }
  void Post(int to, int tag, std::string_view bytes) override {
    EXPECT_EQ(to, 0);
    EXPECT_EQ(tag, kResults);
    ForEachResult(bytes, [&](int64_t i, std::string_view r) { taken.Take()(i, std::string(r)); });
  }
  bool Posted() override { return true; }
  void Share(std::string&) override { ADD_FAILURE() << "no collective in a Map"; }
  std::vector<std::string> Gather(const std::string&) override {
    ADD_FAILURE() << "no collective in a Map";
    return {};
  }
  void Finalize() override { left = "finalized"; }
  void Abandon(int status) override { left = "abandoned with " + std::to_string(status); }

  // The leader's part ends: the rank may leave.
  void Leave() { Say(kLeave); }

  Taken taken;
  int asks = 0;
  std::optional<std::string> done;  // the rank's last message
  std::string left;

 private:
  void Say(int tag, std::string bytes = {}) {
    inbox_.push_back(Message{0, tag, std::move(bytes)});
    spoke_ = clock_.Now();
  }

  FakeClock& clock_;
  const Leads leads_;
  const int64_t count_;
  const int32_t verdict_;
  int64_t next_ = 0;
  Time spoke_;
  std::deque<Message> inbox_;
};

struct FollowCase {
  const char* name;
  Leads leads;
  int32_t verdict;                  // the leader's verdict once the rank is done
  int stop_at_poll;                 // the rank's own poll says stop (0: never)
  int64_t fail_at;                  // the task whose solve runs out of memory (-1: none)
  const char* outcome;              // what Map ends with
  std::optional<std::string> done;  // status, stopped and the reason the rank sends
  const char* left;
};

const FollowCase kFollowCases[] = {
    {"a whole run", Leads::kHandsOut, 0, 0, -1, "returns 0", Done(0, false), "finalized"},
    // The leader failed and says so; the rank ends quietly.
    {"the job ended", Leads::kHandsOut, kExitWriteFailed, 0, -1, "ends with the leader's 38",
     Done(0, false), "finalized"},
    {"the leader stops", Leads::kStops, 0, 0, -1, "returns 0", Done(0, false), "finalized"},
    {"its own signal", Leads::kEndless, 0, 3, -1, "returns 0", Done(0, true), "finalized"},
    {"its workers do not fit", Leads::kEndless, 0, 0, 7, "out of memory",
     Done(kExitNoMemory, false, "cannot allocate its workers' models; fewer --jobs may fit"),
     "finalized"},
    {"a silent leader", Leads::kVanishes, 0, 0, -1, "rank 0 of 2 stopped answering", std::nullopt,
     "abandoned with 48"},
    {"no verdict", Leads::kNoVerdict, 0, 0, -1, "rank 0 of 2 stopped answering", Done(0, false),
     "abandoned with 48"},
};

TEST(MpiJobTest, RankAgainstAScriptedLeader) {
  constexpr int64_t kCount = 50;
  for (const FollowCase& c : kFollowCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    auto owned = std::make_unique<ScriptedLeader>(clock, c.leads, kCount, c.verdict);
    ScriptedLeader& leader = *owned;
    const auto joined = MpiJob(std::move(owned), clock);
    const tasks::Job::Produce produce = [&](tasks::Worker&, int64_t i) {
      if (i == c.fail_at) throw std::bad_alloc();
      return Result(i);
    };
    int polls = 0;
    const auto poll = [&] { return ++polls != c.stop_at_poll; };
    std::string outcome;
    int status = 0;
    try {
      outcome = "returns " + std::to_string(joined->job().Map(
                                 0, kCount, 2, produce, [](int64_t, std::string) {}, poll));
    } catch (const tasks::JobEnded& e) {
      outcome = "ends with the leader's " + std::to_string(e.verdict());
    } catch (const RunError& e) {
      outcome = e.what();
      status = e.status();
    } catch (const std::bad_alloc&) {
      outcome = "out of memory";
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(leader.done, c.done);
    leader.taken.ExpectSound(
        0, c.leads == Leads::kHandsOut || c.leads == Leads::kNoVerdict ? kCount : INT64_MAX);
    if (c.leads == Leads::kHandsOut) {
      EXPECT_EQ(leader.taken.results.size(), kCount);
    }
    leader.Leave();
    EXPECT_EQ(joined->Finish(status), status);
    EXPECT_EQ(leader.left, c.left);
  }
}

// ---- A command that runs on the leader alone ----

// The other ranks of a command the leader runs alone: each waits for the
// leader's end, and rank `stops` is stopped by a signal at `stopped_at`.
class WaitingRanks final : public Transport {
 public:
  WaitingRanks(FakeClock& clock, int size, int stops, Time stopped_at)
      : clock_(clock), size_(size), stops_(stops), stopped_at_(stopped_at) {}
  int Rank() const override { return 0; }
  int Size() const override { return size_; }
  bool Receive(int from, Message& m) override {
    EXPECT_EQ(from, kAnySource);
    if (told_ || clock_.Now() < stopped_at_) return false;
    told_ = true;
    m = Message{stops_, kStopped, {}};
    return true;
  }
  bool Send(int to, int tag, std::string_view) override {
    if (tag == kLeave) left.push_back(to);
    return true;
  }
  void Post(int, int, std::string_view) override { ADD_FAILURE() << "nothing to post"; }
  bool Posted() override { return true; }
  void Share(std::string&) override { ADD_FAILURE() << "no collective"; }
  std::vector<std::string> Gather(const std::string&) override { return {}; }
  void Finalize() override { finalized = true; }
  void Abandon(int) override { ADD_FAILURE() << "abandoned"; }

  std::vector<int> left;  // the ranks told to leave
  bool finalized = false;

 private:
  FakeClock& clock_;
  const int size_, stops_;
  const Time stopped_at_;
  bool told_ = false;
};

// The leader's command hears of a stop signal that reached a waiting rank
// at its next poll, naming the rank; its end lets every rank leave.
TEST(MpiJobTest, TheLeaderAloneHearsOfAWaitingRankStopped) {
  FakeClock clock;
  const Time start = clock.Now();
  auto owned = std::make_unique<WaitingRanks>(clock, 3, 2, start + 2s);
  WaitingRanks& ranks = *owned;
  const auto joined = MpiJob(std::move(owned), clock);
  tasks::Job& job = joined->job();
  while (job.PeerStopped().empty()) {
    ASSERT_LT(clock.Since(start), 3s) << "the stop was not heard";
    clock.Nap(50ms);
  }
  EXPECT_GE(clock.Since(start), 2s);
  EXPECT_EQ(job.PeerStopped(), "rank 2 of 3 was stopped");
  EXPECT_EQ(joined->Finish(kExitRankLost), kExitRankLost);
  EXPECT_EQ(ranks.left, (std::vector<int>{1, 2}));
  EXPECT_TRUE(ranks.finalized);
}

// The leader of a waiting rank: it says something else first (a beat, a
// stop sent before the end), then, at `leaves_at`, that the rank may leave.
class LeaderThatEnds final : public Transport {
 public:
  LeaderThatEnds(FakeClock& clock, Time leaves_at) : clock_(clock), leaves_at_(leaves_at) {}
  int Rank() const override { return 1; }
  int Size() const override { return 2; }
  bool Receive(int from, Message& m) override {
    EXPECT_EQ(from, 0);
    // A rank that looks without napping never lets the clock reach the end.
    if (++looks > 100'000) {
      ADD_FAILURE() << "the rank spins";
      m = Message{0, kLeave, {}};
      return true;
    }
    if (said_ < 2) {
      m = Message{0, said_++ == 0 ? kBeat : kStop, {}};
      return true;
    }
    if (clock_.Now() < leaves_at_) return false;
    m = Message{0, kLeave, {}};
    return true;
  }
  bool Send(int to, int tag, std::string_view) override {
    EXPECT_EQ(to, 0);
    sent.push_back(tag);
    return true;
  }
  void Post(int, int, std::string_view) override { ADD_FAILURE() << "nothing to post"; }
  bool Posted() override { return true; }
  void Share(std::string&) override { ADD_FAILURE() << "no collective"; }
  std::vector<std::string> Gather(const std::string&) override { return {}; }
  void Finalize() override { finalized_at = clock_.Now(); }
  void Abandon(int) override { ADD_FAILURE() << "abandoned"; }

  int looks = 0;
  std::vector<int> sent;
  std::optional<Time> finalized_at;

 private:
  FakeClock& clock_;
  const Time leaves_at_;
  int said_ = 0;
};

// A rank with nothing to do waits for the leader's end asleep between
// looks (1 ms doubling to 50 ms), tells the leader once of a stop signal,
// and leaves only when told.
TEST(MpiJobTest, AWaitingRankSleepsUntilTheLeaderEnds) {
  for (const bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "with a stop signal" : "quiet");
    FakeClock clock;
    const Time start = clock.Now();
    auto owned = std::make_unique<LeaderThatEnds>(clock, start + 10s);
    LeaderThatEnds& leader = *owned;
    const auto joined = MpiJob(std::move(owned), clock);
    int asked = 0;
    const auto stopped = [&] { return ++asked > 3 && signalled; };
    EXPECT_EQ(joined->Finish(0, stopped), 0);
    ASSERT_TRUE(leader.finalized_at.has_value());
    EXPECT_GE(clock.Since(start), 10s);
    EXPECT_LT(clock.Since(start), 10s + 60ms);
    // Ten seconds at 50 ms a look, and the first short naps.
    EXPECT_LE(leader.looks, 10'000 / 50 + 20);
    EXPECT_EQ(leader.sent, signalled ? std::vector<int>{kStopped} : std::vector<int>{});
  }
}

// ---- Every rank running the protocol, in one process ----

// Mailboxes and collectives between the threads of an in-process job.
class World {
 public:
  explicit World(int size) : boxes_(static_cast<size_t>(size)), size_(size) {}

  class Member final : public Transport {
   public:
    Member(World& world, int rank) : w_(world), rank_(rank) {}
    int Rank() const override { return rank_; }
    int Size() const override { return w_.size_; }
    bool Receive(int from, Message& m) override {
      std::lock_guard<std::mutex> lock(w_.m_);
      auto& box = w_.boxes_[static_cast<size_t>(rank_)];
      for (auto it = box.begin(); it != box.end(); ++it) {
        if (from != kAnySource && it->source != from) continue;
        m = std::move(*it);
        box.erase(it);
        return true;
      }
      return false;
    }
    bool Send(int to, int tag, std::string_view bytes) override {
      std::lock_guard<std::mutex> lock(w_.m_);
      w_.boxes_[static_cast<size_t>(to)].push_back(Message{rank_, tag, std::string(bytes)});
      return true;
    }
    void Post(int to, int tag, std::string_view bytes) override { Send(to, tag, bytes); }
    bool Posted() override { return true; }
    void Share(std::string& bytes) override {
      auto& parts = w_.Collective(collectives_++);
      std::unique_lock<std::mutex> lock(w_.m_);
      if (rank_ == 0) parts[0] = bytes;
      w_.changed_.notify_all();
      w_.changed_.wait(lock, [&] { return parts[0].has_value(); });
      bytes = *parts[0];
    }
    std::vector<std::string> Gather(const std::string& mine) override {
      auto& parts = w_.Collective(collectives_++);
      std::unique_lock<std::mutex> lock(w_.m_);
      parts[static_cast<size_t>(rank_)] = mine;
      w_.changed_.notify_all();
      std::vector<std::string> all;
      if (rank_ != 0) return all;
      w_.changed_.wait(lock, [&] {
        for (const auto& p : parts) {
          if (!p) return false;
        }
        return true;
      });
      for (const auto& p : parts) all.push_back(*p);
      return all;
    }
    void Finalize() override {}
    void Abandon(int) override { ADD_FAILURE() << "rank " << rank_ << " abandoned the job"; }

   private:
    World& w_;
    const int rank_;
    int collectives_ = 0;
  };

  // Runs body(job) on a thread per rank, the protocol over this world, and
  // returns each rank's status from Finish.
  std::vector<int> Run(const std::function<int(tasks::Job&)>& body) {
    // Waits far beyond any sound run's length, so that no verdict hangs on
    // the threads' pace, yet a protocol that hangs fails before ctest's limit.
    Timings patient;
    patient.silence = patient.answer_wait = std::chrono::minutes(10);
    std::vector<int> status(static_cast<size_t>(size_));
    std::vector<std::thread> threads;
    for (int r = 0; r < size_; ++r) {
      threads.emplace_back([&, r] {
        const auto joined = MpiJob(std::make_unique<Member>(*this, r), SteadyClock(), patient);
        int s = 0;
        try {
          s = body(joined->job());
        } catch (const RunError& e) {
          s = e.status();
        }
        status[static_cast<size_t>(r)] = joined->Finish(s);
      });
    }
    for (std::thread& t : threads) t.join();
    return status;
  }

 private:
  std::vector<std::optional<std::string>>& Collective(int n) {
    std::lock_guard<std::mutex> lock(m_);
    auto& parts = collectives_[n];
    parts.resize(static_cast<size_t>(size_));
    return parts;
  }

  std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::deque<Message>> boxes_;
  std::map<int, std::vector<std::optional<std::string>>> collectives_;
  const int size_;
};

TEST(MpiJobTest, RanksTakeTheResultsOfOneProcess) {
  const tasks::Job::Produce produce = [](tasks::Worker&, int64_t i) { return Result(i); };
  const auto always = [] { return true; };
  Taken alone;
  const int64_t n = tasks::Alone().Map(3, 2000, 2, produce, alone.Take(), always);
  ASSERT_EQ(n, 2000);
  for (const int size : {2, 4}) {
    SCOPED_TRACE(size);
    World world(size);
    // Two Maps in a row, as a calibration's rounds are, and a Map of nothing.
    std::vector<Taken> rounds(3);
    std::vector<int64_t> counts(3);
    const std::vector<int> status = world.Run([&](tasks::Job& job) {
      const std::pair<int64_t, int64_t> maps[] = {{3, 1000}, {1003, 1000}, {0, 0}};
      for (size_t k = 0; k < 3; ++k) {
        const int64_t got =
            job.Map(maps[k].first, maps[k].second, 2, produce, rounds[k].Take(), always);
        if (job.Leads()) counts[k] = got;
      }
      return 0;
    });
    EXPECT_EQ(status, std::vector<int>(static_cast<size_t>(size), 0));
    std::map<int64_t, std::string> all = rounds[0].results;
    all.insert(rounds[1].results.begin(), rounds[1].results.end());
    EXPECT_EQ(all, alone.results);
    EXPECT_EQ(counts, (std::vector<int64_t>{1000, 1000, 0}));
    EXPECT_EQ(rounds[0].duplicates + rounds[1].duplicates, 0);
  }
}

// The start of a command on every rank: each rank's plan against the
// leader's, and a rank that cannot take part; the leader names the first.
TEST(MpiJobTest, TheLeaderNamesARankWhosePlanDiffersOrThatCannotStart) {
  struct Case {
    const char* name;
    std::vector<std::string> plans;  // "!reason": the rank cannot start, for that reason
    std::vector<std::string> begun;  // how Begin ends on each rank ("": it failed before)
    const char* line;                // the leader's stderr
  };
  const Case cases[] = {
      {"the same plans", {"cf=1:2:3", "cf=1:2:3", "cf=1:2:3"}, {"go", "go", "go"}, ""},
      {"a plan differs",
       {"cf=1:2:3", "cf=1:2:3", "cf=1:2:4"},
       {"stop 2", "stop 0", "stop 0"},
       "firmdyn sweep: rank 2 of 3: its plan differs from rank 0's (the model, the axes, the "
       "shard or the command: check its config and options)\n"},
      // The first rank that cannot start is named, not the plan after it.
      {"a rank cannot start",
       {"cf=1:2:3", "!--config m.conf: cannot read", "cf=1:2:4"},
       {"stop 41", "", "stop 0"},
       "firmdyn sweep: rank 1 of 3: --config m.conf: cannot read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(static_cast<int>(c.plans.size()));
    std::vector<std::string> begun(c.plans.size());
    testing::internal::CaptureStderr();
    world.Run([&](tasks::Job& job) {
      // Its destructor shares the leader's stop with every rank.
      tasks::StartTogether start(job);
      start.Arm("firmdyn sweep");
      const std::string& plan = c.plans[static_cast<size_t>(job.Rank())];
      if (plan[0] == '!') {
        start.Fail(kExitNoMemory, plan.substr(1));
        return 0;
      }
      tasks::StartPlan start_plan;
      start_plan.plan = plan;
      const tasks::Started s = start.Begin(start_plan);
      begun[static_cast<size_t>(job.Rank())] = s.go ? "go" : "stop " + std::to_string(s.status);
      return 0;
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(begun, c.begun);
  }
}

}  // namespace
}  // namespace firm::cluster
