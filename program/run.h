// program/run.h - one run of the model as a value.
//
// A Run owns everything a solve touches: the model state, the solver's
// scratch and the statistics record, sized once for its parameters (on the
// heap; nothing is allocated while solving). Runs share nothing, so several
// live in one process on several threads. RunFiles are the destinations of
// a run that writes: the console, the log and the twelve result files of
// its folder.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "core/model_state.h"
#include "io/text_sink.h"
#include "program/result_files.h"
#include "solver/distribution.h"
#include "solver/loop_outcome.h"
#include "solver/workspace.h"
#include "stats/statistics.h"

namespace firm {

// A loop of a run that did not converge: the first time, and how many of
// its solves did not (a wage mode's value solves are many).
struct StoppedLoop {
  LoopOutcome first;
  int times = 0;
};

// How the loops of a solve ended, as the run's record reports it.
struct RunCounts {
  int wage_iterations = 0;    // 0 in fixed mode
  int64_t bellman_steps = 0;  // over every value solve of the run (column value_sweeps)
  int dist_steps = 0;
  double dist_change_total = 0;               // sum of |Mu - MuOld| at the distribution's last step
  bool converged = true;                      // no loop stopped at its cap, on a NaN or a failure
  DistStop dist_stop = DistStop::kConverged;  // why the distribution stopped
  StoppedLoop value_loop, wage_loop, distribution_loop;
};

struct Run {
  explicit Run(const Parameters& p, const std::atomic<bool>* stop = nullptr) { Reset(p, stop); }
  // Sizes the run for p (memory is reused when the grid does not grow),
  // builds the grids and tra (with flush-to-zero on), and clears the values
  // and the distribution. With `stop`, building tra throws SolveStopped once
  // it is true (the run is then rebuilt by the next Reset).
  void Reset(const Parameters& p, const std::atomic<bool>* stop = nullptr);

  ModelState s;
  SolverWorkspace ws;
  Statistics st;
  RunCounts counts;
  bool tra_built = false;  // tra is whole for s.p's productivity grid
};

// A solved run whose numbers can be read: its loops converged and its
// economy is viable.
inline bool Sound(const Run& run) { return run.counts.converged && run.st.viable; }

// About how many bytes a Run and its destinations take for p (resolved or
// not): the sum of what each structure sizes for it, the destinations and
// the warnings' lines. The sparse system of dist_method=solve grows with the
// policy's nonzeros and is not counted.
int64_t RunBytes(const Parameters& p);
// The largest RunBytes over the models of an na x nl grid (an exit shock's
// array counted), for a caller that knows only the grid.
int64_t RunBytes(int64_t na, int64_t nl);

inline constexpr const char* kLogName = "Logfile.txt";

struct RunFiles {
  explicit RunFiles(const std::string& folder) : log(folder + "/" + kLogName), results(folder) {}

  TextSink console{"standard output"};
  TextSink log;
  ResultFiles results;

  // Flushes and closes every destination; throws RunError on a failed write.
  void CloseAll();
  void FlushAllQuietly() noexcept;
};

}  // namespace firm
