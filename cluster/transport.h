// cluster/transport.h - what the MPI job's protocol needs from the world
// outside it: tagged messages between ranks, two collectives, and a clock.
//
// The protocol (cluster/mpi_job.h) calls nothing else, so it compiles
// and runs without MPI: firmdyn's real transport lives in a module loaded
// only under a launcher (cluster/mpi_module.h), and the tests drive the
// protocol through scripted transports and a clock that moves only when told.
// Only the main thread of a process calls its transport.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace firm::cluster {

// A message received: its sender, tag and bytes.
struct Message {
  int source = 0;
  int tag = 0;
  std::string bytes;
};

class Transport {
 public:
  static constexpr int kAnySource = -1;

  virtual ~Transport() = default;
  virtual int Rank() const = 0;
  virtual int Size() const = 0;
  // Takes the first message waiting from `from` (kAnySource: from any rank)
  // into `m`; false at once when none waits. Messages from one rank to
  // another arrive in the order they were sent.
  virtual bool Receive(int from, Message& m) = 0;
  // A small message; false when it cannot be sent (the rank is gone).
  virtual bool Send(int to, int tag, std::string_view bytes) = 0;
  // Starts sending `bytes`, which stay untouched until Posted() is true; one
  // batch at a time.
  virtual void Post(int to, int tag, std::string_view bytes) = 0;
  // True when the last batch posted has gone (or none was).
  virtual bool Posted() = 0;
  // Rank 0's bytes, on every rank.
  virtual void Share(std::string& bytes) = 0;
  // Every rank's bytes, by rank, on rank 0 (empty on the others).
  virtual std::vector<std::string> Gather(const std::string& mine) = 0;
  // Waits for every rank, then leaves the job. Call once, last.
  virtual void Finalize() = 0;
  // Leaves a job that lost a rank, whose other ranks may never finalize:
  // the real transport ends the process with `status` at once.
  virtual void Abandon(int status) = 0;
};

class Clock {
 public:
  using Time = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual Time Now() = 0;
  // Sleeps about `d`.
  virtual void Nap(Duration d) = 0;
};

// The machine's steady clock.
Clock& SteadyClock();

// The protocol's times and sizes; tests set their own.
struct Timings {
  Clock::Duration poll = std::chrono::milliseconds(50);          // between polls
  Clock::Duration batch_age = std::chrono::milliseconds(20);     // a batch waits at most
  size_t batch_bytes = 64 << 10;                                 // or grows at most to
  Clock::Duration beat = std::chrono::seconds(1);                // the quiet before a beat
  Clock::Duration silence = std::chrono::seconds(30);            // a rank has stopped answering
  Clock::Duration answer_wait = std::chrono::milliseconds(600);  // for the last results
};

}  // namespace firm::cluster
