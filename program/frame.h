// program/frame.h - start-up and end of a run that writes.
//
// Start-up: the run
// allocated (a failed allocation: one line saying how much the model needs,
// status 41, nothing written), the folder created when the program asks for
// it, the log "<folder>/Logfile.txt" opened. Then the flow; then every file
// is flushed and closed and the status is 0. A file that cannot be opened or
// written ends the run with one line on stderr naming the file and the
// reason, and the status of the failure (29, 9, 30, 47 or 38); what was
// already written to the console, the log and the result files is kept.
#pragma once

#include <functional>
#include <string>

#include "base/errors.h"
#include "core/params.h"
#include "program/flows.h"
#include "program/run.h"

namespace firm {

struct ProgramSetup {
  Mode mode = Mode::kWage;
  const char* name = "";  // prefix of every diagnostic
  Parameters params;
  // When set, the run that is written: its report and result files, with no
  // solve (the log then holds only the report's lines).
  const Run* solved = nullptr;
  std::string folder = "Output";  // where the log and the result files go
  bool create_folder = false;     // create it with its parents when missing
  // After the console and the log are open, before the solve; may throw RunError.
  std::function<void(const Run&)> before_solve;
  // After every destination is closed; may throw RunError.
  std::function<void(const Run&)> after_run;
  int console_fd = 1;  // where the console lines go (standard output)
  // The programs' progress lines, firmdyn's named ones, or no console at all.
  ConsoleLines console = ConsoleLines::kProgram;
  // When set, the solve's large steps run their blocks through it.
  RowSplitter* split = nullptr;
  // Receives the one-line diagnostic of a failure and its errno (0 for none);
  // by default the line goes to standard error.
  std::function<void(const std::string&, int)> report;
};

// Runs the whole program; returns the exit status.
int RunProgram(const ProgramSetup& setup);

// The two built-in programs, wage_equilibrium and fixed_wage: the default
// model, folder "Output", never created.
int RunBuiltInProgram(Mode mode, const char* name);

}  // namespace firm
