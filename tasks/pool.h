// tasks/pool.h - tasks on worker threads, each worker with its own reused run.
//
// RunTasks runs task(worker, i) for i = 0..count-1 on up to `workers` threads,
// which take blocks of consecutive tasks in order, smaller towards the end.
// A worker owns one Run, made for its first model and reset for the next
// (memory is reused unless a grid grows), and keeps flush-to-zero on for its
// thread while it works. Tasks run in whatever order the threads take them;
// a model's result does not depend on the worker or the order. `poll` runs
// on the calling thread about every 50 ms; when it returns false no new task
// is started, a long task sees Worker::Stopping() turn true, and the call
// returns once the tasks under way are done. When fewer threads can be
// started than asked for, the ones started do the work (the calling thread,
// polling between solves, when none can be).
//
// One pool: a worker that finds no task left helps the tasks still under
// way. It runs blocks of their steps (solver/row_splitter.h) in a scratch
// of its own, so a model solved while fewer tasks remain than workers uses
// the spare ones, and a model solved among many stays on its worker. A
// helper waits for blocks spinning a little, then asleep. Only models whose
// steps are large split them; the bits are those of one worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/params.h"
#include "program/run.h"
#include "solver/row_splitter.h"

namespace firm::tasks {

struct PoolState;

class Worker {
 public:
  // The model p solved quietly in this worker's run. Once the pool stops,
  // the solve under way is abandoned between two Bellman or distribution steps and
  // SolveStopped thrown: the pool drops that task, so a stop lands within a step
  // whatever a model costs.
  const Run& Solve(Mode mode, const Parameters& p);
  // True once the pool is stopping: a task of many solves checks it between
  // them. On the calling thread it polls first.
  bool Stopping();
  // The splitter that hands this worker's steps to the spare workers: for
  // a solve of the task's own (a path's workspace).
  RowSplitter& Splitter() { return *splitter_; }

 private:
  friend struct PoolState;
  Worker(PoolState& pool, bool on_caller, RowSplitter& splitter)
      : pool_(pool), on_caller_(on_caller), splitter_(&splitter) {}
  PoolState& pool_;
  bool on_caller_;
  RowSplitter* splitter_;
  std::unique_ptr<Run> run_;
};

// Returns how many tasks were done. An exception in a task (an allocation
// that fails, or one of the task's own) stops the others and is rethrown here.
// With `help`, all `workers` start even when there are fewer tasks, and the
// spare ones help; else no more than there are tasks.
int64_t RunTasks(int64_t count, int workers, const std::function<void(Worker&, int64_t)>& task,
                 const std::function<bool()>& poll = {}, bool help = false);

// The workers that `count` tasks on models of at most na x nl keep busy:
// all `workers` when the models split their steps (the spare ones help),
// else no more than the tasks.
int BusyWorkers(int64_t count, int workers, int64_t na, int64_t nl);

// One task on a worker, the other workers helping its steps: on `workers`
// threads when a model of na x nl splits its steps (StepsSplit), else on
// one. False when the poll stopped it first.
bool RunHelped(int workers, int na, int nl, const std::function<void(Worker&)>& task,
               const std::function<bool()>& poll = {});

// The next block of task indices [first, last) for a worker, or false when
// there are no more. Called on the workers' threads at once; it may wait for
// a block to arrive (from another process), and must return false soon
// after `poll` has said stop.
using BlockSource = std::function<bool(int64_t& first, int64_t& last)>;
// RunTasks over the blocks a source gives, on `workers` threads.
int64_t RunBlocks(const BlockSource& source, int workers,
                  const std::function<void(Worker&, int64_t)>& task,
                  const std::function<bool()>& poll = {});

// Solves models 0..count-1, the model of index i being params(i), and hands
// each solved run to `deliver` on its worker's thread, the spare workers
// helping when the models split their steps. Returns how many were
// delivered.
int64_t SolveAll(int64_t count, int workers, Mode mode,
                 const std::function<Parameters(int64_t)>& params,
                 const std::function<void(int64_t, const Run&)>& deliver,
                 const std::function<bool()>& poll = {});

// The cores this process may run on (at least 1).
int AvailableCores();

}  // namespace firm::tasks
