// sweep/pool.h - many models solved on worker threads.
//
// Each worker owns one Run, allocated for its first model and reset for the
// next (memory is reused unless a grid grows), solves quietly (no lines, no
// files) with flush-to-zero on for its thread, and hands each solved run to
// `deliver` on its own thread, in whatever order the models finish. A
// model's result does not depend on the worker or the order. `poll` runs on
// the calling thread about every 50 ms; when it returns false no new model
// is started, and the call returns once the models under way are delivered.
// When fewer threads can be started than asked for, the ones started do the
// work (the calling thread, when none can be).
#pragma once

#include <cstdint>
#include <functional>

#include "core/params.h"
#include "program/run.h"

namespace firm::sweep {

struct PoolOptions {
  int jobs = 1;
  Mode mode = Mode::kWage;
};

// Solves models 0..count-1, the model of index i being params(i). Returns
// how many were delivered. An exception in a worker (an allocation that
// fails, or one thrown by deliver) stops the others and is rethrown here.
int64_t SolveAll(int64_t count, const PoolOptions& options,
                 const std::function<Parameters(int64_t)>& params,
                 const std::function<void(int64_t, const Run&)>& deliver,
                 const std::function<bool()>& poll = {});

// The cores this process may run on (at least 1).
int AvailableCores();

}  // namespace firm::sweep
