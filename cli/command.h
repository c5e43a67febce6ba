// cli/command.h - the subcommands of firmdyn and what they share.
//
// Each subcommand declares its options on a CLI11 app and returns the action
// to run once the command line is read; the action builds the library's
// values from the text. A bad command line (unknown name, malformed or
// out-of-range value) throws InputError: the program prints one line naming
// the option and the reason, writes nothing, and exits with status 2.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "input/model_spec.h"
#include "io/run_error.h"
#include "program/warnings.h"
#include "sweep/sweep_plan.h"

namespace firm::cli {

using Action = std::function<int()>;
class StartTogether;

// Options shared by the commands that build a model: --mode, --set, --config.
struct ModelOptions {
  std::string mode = "wage";
  std::vector<std::string> sets;
  std::string config;

  void Add(CLI::App& app, const char* default_mode = "wage");
  // The model they describe: the mode, the config file, then every --set.
  ModelSpec Build() const;
};

// --vary and --zip in the order given: a --zip moves with the --vary before it.
struct AxesOptions {
  std::vector<std::string> vary, zip;
  std::vector<bool> is_zip;  // each occurrence, in order
  CLI::Option* vary_option = nullptr;
  CLI::Option* zip_option = nullptr;

  void Add(CLI::App& app, const std::string& vary_help);
  // Reads the order of the occurrences; call from the subcommand's callback.
  void TakeOrder(const CLI::App& app);
  std::vector<sweep::AxisInput> Build() const;
};

// The whole text on standard output; throws RunError (status 38) naming it.
void WriteStdout(const std::string& text);
// `text` padded with blanks to `width` columns, or followed by one blank.
std::string Cell(const std::string& text, size_t width);

void AddSolveCommand(CLI::App& app, Action& action);
void AddParamsCommand(CLI::App& app, Action& action);
// Sweeps, calibrations, refinements and comparisons at levels run on every
// process of the job.
void AddSweepCommand(CLI::App& app, Action& action, const std::vector<std::string>& argv,
                     tasks::Job& job, StartTogether& start);
void AddMergeCommand(CLI::App& app, Action& action);
void AddCalibrateCommand(CLI::App& app, Action& action, tasks::Job& job, StartTogether& start);
void AddRefineCommand(CLI::App& app, Action& action, tasks::Job& job, StartTogether& start);
void AddCompareCommand(CLI::App& app, Action& action, tasks::Job& job, StartTogether& start);
void AddTransitionCommand(CLI::App& app, Action& action);
void AddSimulateCommand(CLI::App& app, Action& action);

// The start of a command run on many processes (sweep, calibrate, refine,
// compare).
// First every process brings the text of its plan (Agree), or the error that
// stops it before it has one (Fail): the leader checks that every plan is
// its own and names the first rank whose plan differs or that failed, so
// that stale node-local files or one unreadable config never make a job
// solve the wrong points or wait for a rank that has left. Then, before the
// first Map, every process learns whether the leader goes on, having opened
// what it alone writes: Share(0) on the leader says go; on the others it
// returns the leader's word (0: go). A leader that leaves without sharing
// says stop. Only an armed start (RunCommand arms it for those commands)
// takes part in the job; otherwise every call is free.
class StartTogether {
 public:
  explicit StartTogether(tasks::Job& job) : job_(job) {}
  StartTogether(const StartTogether&) = delete;
  StartTogether& operator=(const StartTogether&) = delete;
  ~StartTogether();
  // `command` prefixes the leader's line ("firmdyn sweep").
  void Arm(std::string command) {
    command_ = std::move(command);
    armed_ = true;
  }
  // 0 when every process has the leader's plan; otherwise the status to end
  // with (the leader has said why; the others end quietly with status 0).
  int Agree(const std::string& plan_text);
  // This process cannot take part: `reason` goes to the leader, which names
  // this rank with it (the leader's own reason is its own line).
  void Fail(int status, const std::string& reason);
  bool met() const { return met_; }
  int Share(int status);

 private:
  int Meet(int status, const std::string& text);
  tasks::Job& job_;
  std::string command_;
  bool armed_ = false;
  bool met_ = false;
  bool shared_ = false;
};

// The workers that fit in this process's memory for `wanted` (see
// tasks::FitWorkers), with the note said on stderr after `command` (and the
// rank, under MPI). When none fits the leader throws RunError; another rank
// keeps the error in `unfit` and, once the job has started, Declines.
int FitJobWorkers(const std::string& command, tasks::Job& job, int wanted, int64_t bytes,
                  std::optional<RunError>& unfit);
// A rank that cannot take part tells the leader through the job's first Map,
// which then ends the job naming it; returns the error's status.
int Decline(tasks::Job& job, const RunError& unfit);

// The one stderr line of a failure, "COMMAND: reason"; none on a process the
// leader ended (tasks::JobEnded), since the leader says why.
void ReportRunError(const std::string& command, const RunError& e);
// Each warning on stderr after "COMMAND: warning: ".
void WriteWarnings(const std::string& command, const std::vector<RunWarning>& warnings);
// True when a run's warnings (WarningBits) say it is not sound: a loop did
// not converge or the economy is not viable (what --strict exits 3 for).
bool NotSound(uint8_t warning_bits);

// firmdyn's main.
int RunFirmdyn(int argc, char** argv);

}  // namespace firm::cli
