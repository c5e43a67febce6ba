// cluster/mpi_job.cc - the job of an MPI launcher's processes.
//
// Rank 0 leads: its main thread hands out blocks of tasks to the other ranks
// as they ask, takes their results, and solves tasks on its own workers as
// well; every other rank asks for a block while it still holds one, so its
// workers never wait for the network. Only the main thread of a process
// calls MPI. Results travel in batches (cluster/batch.h) of up to 64 KiB,
// sent at least every 20 ms. Both sides send a beat
// every second when they have sent nothing else: a rank silent for 30 s has
// stopped answering. When the job stops, the leader tells every rank and
// waits up to 0.6 s for their last results (a launcher that forwards a
// signal kills the job's processes about a second later). Tests may set both
// times (see kSilence).
#include <mpi.h>
#include <time.h>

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

#include "cluster/batch.h"
#include "cluster/join.h"
#include "io/run_error.h"
#include "tasks/raw_bytes.h"

namespace firm::cluster {
namespace {

using Clock = std::chrono::steady_clock;

enum Tag : int {
  kAsk = 1,  // follower: a block, please
  kBlock,    // leader: [first, last)
  kEnd,      // leader: no more blocks
  kStop,     // leader: the job stops
  kResults,  // follower: a batch of results
  kDone,     // follower: its last results are sent; status and reason
  kBeat,     // either: still here
  kVerdict,  // leader: how the job ended, to each rank that ended its part (status)
};

constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kBatchAge = std::chrono::milliseconds(20);
constexpr size_t kBatchBytes = 64 << 10;
constexpr auto kBeatPeriod = std::chrono::seconds(1);

// The silence (30 s) and the wait for the last results (0.6 s) can be set,
// in seconds, through FIRM_TEST_MPI_SILENCE and FIRM_TEST_MPI_ANSWER_WAIT.
// They are for tests, on a machine so loaded that a sound rank may be held
// back past them; a user has no reason to set them.
Clock::duration WaitFromEnv(const char* name, Clock::duration otherwise) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return otherwise;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (*end != '\0' || !(seconds > 0 && seconds < 1e6)) return otherwise;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}
const Clock::duration kSilence = WaitFromEnv("FIRM_TEST_MPI_SILENCE", std::chrono::seconds(30));
const Clock::duration kAnswerWait =
    WaitFromEnv("FIRM_TEST_MPI_ANSWER_WAIT", std::chrono::milliseconds(600));

// The pause of a main thread with nothing to do: 50 us after a message,
// doubling while it stays idle, up to 1 ms (the ranks ask for a block while
// they still hold one, so a reply within a millisecond holds no one up).
class Nap {
 public:
  void Reset() { ns_ = 50'000; }
  void operator()() {
    const timespec t{0, ns_};
    nanosleep(&t, nullptr);
    ns_ = std::min<long>(2 * ns_, 1'000'000);
  }

 private:
  long ns_ = 50'000;
};

// A message received: its sender, tag and bytes.
struct Message {
  int source = 0;
  int tag = 0;
  std::string bytes;
};

bool Receive(int from, Message& m) {
  int ready = 0;
  MPI_Status st;
  if (MPI_Iprobe(from, MPI_ANY_TAG, MPI_COMM_WORLD, &ready, &st) != MPI_SUCCESS || !ready) {
    return false;
  }
  int size = 0;
  MPI_Get_count(&st, MPI_CHAR, &size);
  m.source = st.MPI_SOURCE;
  m.tag = st.MPI_TAG;
  m.bytes.resize(static_cast<size_t>(size));
  MPI_Recv(m.bytes.data(), size, MPI_CHAR, st.MPI_SOURCE, st.MPI_TAG, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
  return true;
}

// A small message; false when it cannot be sent (the rank is gone).
bool Send(int to, int tag, const std::string& bytes = {}) {
  return MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_CHAR, to, tag,
                  MPI_COMM_WORLD) == MPI_SUCCESS;
}

// Runs the process's workers on a thread of their own over `source`, each
// result handed to `take`; the main thread stays free for MPI.
class Workers {
 public:
  Workers(const tasks::BlockSource& source, int jobs, const tasks::Job::Produce& produce,
          const tasks::Job::Take& take, const std::atomic<bool>& stop)
      : thread_([this, s = &source, jobs, p = &produce, t = &take, stop = &stop] {
          try {
            tasks::RunBlocks(
                *s, jobs, [&](tasks::Worker& worker, int64_t i) { (*t)(i, (*p)(worker, i)); },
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

class MpiJob final : public tasks::Job, public JoinedJob {
 public:
  MpiJob(int* argc, char*** argv) {
    int provided = 0;
    if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
      throw RunError(kExitRankLost, "cannot join the MPI job");
    }
    // A failed send to a rank that is gone is reported, not fatal.
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
  }

  tasks::Job& job() override { return *this; }
  int Finish(int status) override {
    // With a rank gone the others may never reach MPI_Finalize.
    if (broken_) std::_Exit(status);
    // No rank leaves before every rank is done: a launcher ends the whole job
    // once one rank exits with a failure, and the leader would lose the line
    // that names it (MPI_Finalize need not wait for the others).
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Finalize();
    return status;
  }

  bool Leads() const override { return rank_ == 0; }
  int Rank() const override { return rank_; }
  int Size() const override { return size_; }

  void Share(std::string& bytes) override {
    uint64_t size = bytes.size();
    MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    bytes.resize(size);
    // In pieces: a count is an int.
    for (uint64_t at = 0; at < size; at += 1 << 30) {
      MPI_Bcast(bytes.data() + at, static_cast<int>(std::min<uint64_t>(size - at, 1 << 30)),
                MPI_CHAR, 0, MPI_COMM_WORLD);
    }
  }

  std::vector<std::string> Gather(const std::string& mine) override {
    const uint64_t size = mine.size();
    std::vector<uint64_t> sizes(rank_ == 0 ? static_cast<size_t>(size_) : 0);
    MPI_Gather(&size, 1, MPI_UINT64_T, sizes.data(), 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    std::vector<int> counts, at;
    std::string all;
    if (rank_ == 0) {
      int offset = 0;
      for (const uint64_t n : sizes) {
        counts.push_back(static_cast<int>(n));
        at.push_back(offset);
        offset += static_cast<int>(n);
      }
      all.resize(static_cast<size_t>(offset));
    }
    MPI_Gatherv(mine.data(), static_cast<int>(size), MPI_CHAR, all.data(), counts.data(),
                at.data(), MPI_CHAR, 0, MPI_COMM_WORLD);
    std::vector<std::string> out;
    for (size_t r = 0; r < counts.size(); ++r) {
      out.push_back(all.substr(static_cast<size_t>(at[r]), static_cast<size_t>(counts[r])));
    }
    return out;
  }

  int64_t Map(int64_t first, int64_t count, int jobs, const Produce& produce, const Take& take,
              const std::function<bool()>& poll) override {
    if (size_ == 1) return tasks::Alone().Map(first, count, jobs, produce, take, poll);
    return rank_ == 0 ? Lead(first, count, jobs, produce, take, poll) : Follow(jobs, produce, poll);
  }

 private:
  std::string Name(int rank) const {
    return "rank " + std::to_string(rank) + " of " + std::to_string(size_);
  }

  int64_t Lead(int64_t first, int64_t count, int jobs, const Produce& produce, const Take& take,
               const std::function<bool()>& poll);
  int64_t Follow(int jobs, const Produce& produce, const std::function<bool()>& poll);

  int rank_ = 0;
  int size_ = 1;
  bool broken_ = false;
};

int64_t MpiJob::Lead(int64_t first, int64_t count, int jobs, const Produce& produce,
                     const Take& take, const std::function<bool()>& poll) {
  const int64_t end = first + count;
  // A rank's block: a 32nd of an equal share, so that the last blocks end
  // together; the leader's own workers take smaller ones.
  const int64_t remote_block = std::clamp<int64_t>(count / (32 * size_), 1, 1024);
  const int64_t local_block =
      std::clamp<int64_t>(count / (16 * static_cast<int64_t>(size_) * std::max(1, jobs)), 1, 16);
  struct alignas(64) Counter {
    std::atomic<int64_t> value;
  } next{{first}};
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> taken{0};
  const Take counted = [&](int64_t i, std::string result) {
    take(i, std::move(result));
    taken.fetch_add(1, std::memory_order_relaxed);
  };
  const tasks::BlockSource source = [&](int64_t& a, int64_t& b) {
    if (stopping.load()) return false;
    a = next.value.fetch_add(local_block);
    b = std::min(end, a + local_block);
    return a < end;
  };

  std::vector<bool> active(static_cast<size_t>(size_), true);
  active[0] = false;
  int followers = size_ - 1;
  std::vector<Clock::time_point> heard(static_cast<size_t>(size_), Clock::now());
  std::vector<int> lost;      // ranks that failed or went silent
  std::vector<int> waiting;   // ranks that ended their part and wait for the verdict
  bool silence = false;       // a rank went silent: it may never finalize
  int stopped_rank = -1;      // the first rank stopped by a signal of its own
  bool stopped_here = false;  // this process's poll said stop
  int failed_status = 0;
  std::string failed_reason;
  std::exception_ptr taking;  // a take on this thread that threw

  Workers workers(source, jobs, produce, counted, stopping);
  Clock::time_point polled = Clock::now(), beat = polled, stopped_at{};
  const auto stop = [&] {
    if (stopping.exchange(true)) return;
    stopped_at = Clock::now();
    for (int r = 1; r < size_; ++r) {
      if (active[static_cast<size_t>(r)]) Send(r, kStop);
    }
  };
  const auto drop = [&](int r) {
    active[static_cast<size_t>(r)] = false;
    --followers;
  };
  Message m;
  Nap nap;
  while (followers > 0 || !workers.done()) {
    // A message, then the periodic work, which a stream of messages must not
    // hold back.
    const bool got = Receive(MPI_ANY_SOURCE, m);
    // A take that throws (a write that fails) stops the job; the error is
    // the leader's, thrown once the job has wound down.
    if (got && active[static_cast<size_t>(m.source)]) {
      try {
        const int r = m.source;
        heard[static_cast<size_t>(r)] = Clock::now();
        if (m.tag == kAsk) {
          const int64_t a = stopping.load() ? end : next.value.fetch_add(remote_block);
          if (a >= end) {
            Send(r, kEnd);
          } else {
            std::string block;
            tasks::AppendRaw(block, a);
            tasks::AppendRaw(block, std::min(end, a + remote_block));
            Send(r, kBlock, block);
          }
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
    if (workers.failed()) stop();
    const Clock::time_point now = Clock::now();
    if (now - polled >= kPoll) {
      polled = now;
      if (!stopped_here && !poll()) {
        stopped_here = true;
        stop();
      }
    }
    if (now - beat >= kBeatPeriod) {
      beat = now;
      for (int r = 1; r < size_; ++r) {
        if (active[static_cast<size_t>(r)]) Send(r, kBeat);
      }
    }
    for (int r = 1; r < size_; ++r) {
      if (!active[static_cast<size_t>(r)]) continue;
      const bool silent = now - heard[static_cast<size_t>(r)] > kSilence;
      const bool late = stopping.load() && now - stopped_at > kAnswerWait;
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
  const std::exception_ptr failure = workers.Join();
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

int64_t MpiJob::Follow(int jobs, const Produce& produce, const std::function<bool()>& poll) {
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
    while (blocks.empty() && !ended && !stopping.load()) arrived.wait_for(lock, kPoll);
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
  MPI_Request request = MPI_REQUEST_NULL;
  const auto sent = [&] {
    int flag = 1;
    if (request != MPI_REQUEST_NULL) MPI_Test(&request, &flag, MPI_STATUS_IGNORE);
    return flag != 0;
  };

  Workers workers(source, jobs, produce, keep, stopping);
  bool asked = false, stopped_here = false;
  int64_t last_block = 1;
  Clock::time_point polled = Clock::now(), batch = polled, spoke = polled, heard = polled;
  const auto end_blocks = [&](bool stop) {
    std::lock_guard<std::mutex> lock(m);
    ended = true;
    if (stop) stopping = true;
    arrived.notify_all();
  };
  Message msg;
  Nap nap;
  bool leader_lost = false;
  while (true) {
    bool busy = Receive(0, msg);
    if (busy) {
      heard = Clock::now();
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
    const Clock::time_point now = Clock::now();
    bool need = false;
    {
      std::lock_guard<std::mutex> lock(m);
      need = !ended && queued <= last_block;
    }
    if (need && !asked) {
      asked = Send(0, kAsk);
      spoke = now;
    }
    if (now - polled >= kPoll) {
      polled = now;
      if (!stopping.load() && !poll()) {
        stopped_here = true;
        end_blocks(true);
      }
    }
    if (now - heard > kSilence) {
      leader_lost = true;
      end_blocks(true);
    }
    const bool finished = workers.done();
    if (sent()) {
      std::lock_guard<std::mutex> lock(out_m);
      if (!out.empty() && (finished || out.size() >= kBatchBytes || now - batch >= kBatchAge)) {
        sending.swap(out);
        out.clear();
        MPI_Isend(sending.data(), static_cast<int>(sending.size()), MPI_CHAR, 0, kResults,
                  MPI_COMM_WORLD, &request);
        batch = spoke = now;
        busy = true;
      }
    }
    if (finished && sent()) {
      std::lock_guard<std::mutex> lock(out_m);
      if (out.empty()) break;
    }
    if (now - spoke >= kBeatPeriod) {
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
  const std::exception_ptr failure = workers.Join();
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
  const Clock::time_point since = Clock::now();
  while (true) {
    if (Receive(0, msg)) {
      nap.Reset();
      if (msg.tag != kVerdict) continue;  // a beat or a stop sent before the end
      size_t at = 0;
      const int32_t status = tasks::ReadRaw<int32_t>(msg.bytes, at);
      if (status != 0) throw tasks::JobEnded(status);
      return 0;
    }
    if (Clock::now() - since > kSilence) {
      broken_ = true;
      throw RunError(kExitRankLost, Name(0) + " stopped answering");
    }
    nap();
  }
}

}  // namespace

std::unique_ptr<JoinedJob> Join(int* argc, char*** argv) {
  if (!StartedByLauncher()) return OneProcess();
  return std::make_unique<MpiJob>(argc, argv);
}

}  // namespace firm::cluster
