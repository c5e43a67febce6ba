// tasks/job.h - the processes a command's tasks run on: this one alone, or
// every process of an MPI job.
//
// Map runs produce(worker, i) for the tasks i = first..first+count-1 on the
// workers of every process of the job (`workers` threads each, those without
// a task helping the others' steps: tasks::BusyWorkers says how many to ask for) and hands each
// result to take(i, result) on the leading process, on any of its threads
// and in any order. A result is bytes, made alike wherever it is made. Every
// process of a job runs the same command with the same values and calls Map
// and Share at the same points; the leading process alone reads and writes
// files and prints, the others only solve. `poll` runs on the calling thread
// of every process about every 50 ms: when it returns false no new task is
// started, anywhere in the job, and Map returns once the tasks under way are
// done or dropped. A process of the job that fails or stops answering ends
// the job: the leader's Map throws RunError naming it once the results it
// took are handed over, and the others' Map throws JobEnded. A job of
// several processes starts no task kTasksAhead or more past the oldest task
// whose result is not taken yet, so that a take that keeps results until
// the ones before them come keeps fewer than kTasksAhead, however slow one
// process is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "tasks/pool.h"

namespace firm::tasks {

inline constexpr int64_t kTasksAhead = 4096;

// Thrown by Map on a process other than the leader when the leader ended the
// job for a failure it reports itself: the process says nothing and exits
// with status 0, so that the launcher waits for the leader, whose status
// (`verdict`) is the job's.
class JobEnded : public RunError {
 public:
  explicit JobEnded(int verdict) : RunError(0, ""), verdict_(verdict) {}
  int verdict() const { return verdict_; }

 private:
  int verdict_;
};

class Job {
 public:
  using Produce = std::function<std::string(Worker&, int64_t)>;
  using Take = std::function<void(int64_t, std::string)>;

  virtual ~Job() = default;
  // Returns, on the leading process, how many results were taken.
  virtual int64_t Map(int64_t first, int64_t count, int workers, const Produce& produce,
                      const Take& take, const std::function<bool()>& poll) = 0;
  // The leading process's bytes, on every process.
  virtual void Share(std::string& bytes) = 0;
  // Every process's bytes, by rank, on the leading process (empty on the others).
  virtual std::vector<std::string> Gather(const std::string& mine) = 0;
  // On the leading process, during a command that runs there alone: why
  // the command must stop because of another process ("rank 1 of 3 was
  // stopped": a stop signal reached that rank, which waits for the leader),
  // or "" while there is none; always "" on the others and in a job of one.
  // Call it from the thread that calls Map (a command's poll).
  virtual std::string PeerStopped() { return ""; }
  virtual bool Leads() const = 0;
  virtual int Rank() const = 0;
  virtual int Size() const = 0;
};

// This process alone: Map is RunTasks.
class LocalJob final : public Job {
 public:
  int64_t Map(int64_t first, int64_t count, int workers, const Produce& produce, const Take& take,
              const std::function<bool()>& poll) override;
  void Share(std::string&) override {}
  std::vector<std::string> Gather(const std::string& mine) override { return {mine}; }
  bool Leads() const override { return true; }
  int Rank() const override { return 0; }
  int Size() const override { return 1; }
};

// The job of a process started alone.
Job& Alone();

}  // namespace firm::tasks
