// solver/frame.h - start-up and end of a run, shared by both programs.
//
// Start-up: flush-to-zero and denormals-are-zero on, SIGPIPE and SIGXFSZ
// ignored (a closed pipe or a file-size limit fails a write), the log "Output/Logfile.txt"
// opened (the folder "Output" must exist: it is never created), the grids and
// tra built, values and distribution cleared. Then the program's flow; then
// every file is flushed and closed and the status is 0. A file that cannot be
// opened or written ends the run with one line on stderr naming the file and
// the reason, and the status of the failure (29, 9, 30, 47 or 38); what was
// already written to the console, the log and the result files is kept.
#pragma once

#include "core/model_state.h"
#include "io/result_files.h"
#include "io/text_sink.h"
#include "stats/report.h"
#include "stats/statistics.h"

namespace firm {

inline constexpr const char* kLogPath = "Output/Logfile.txt";

// Every destination of a run.
struct RunFiles {
  TextSink console{"standard output"};
  TextSink log{kLogPath};
  ResultFiles results;

  // Flushes and closes every destination; throws RunError on a failed write.
  void CloseAll();
  void FlushAllQuietly() noexcept;
};

// Switches on flush-to-zero and denormals-are-zero for this thread.
void SetFlushToZero();

// Runs the whole program; returns the exit status.
int RunProgram(Program program, const char* program_name);

}  // namespace firm
