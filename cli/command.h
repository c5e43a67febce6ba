// cli/command.h - the subcommands of firmdyn and what they share.
//
// Each subcommand declares its options on a CLI11 app and returns the action
// to run once the command line is read; the action builds the library's
// values from the text. A bad command line (unknown name, malformed or
// out-of-range value) throws InputError: the program prints one line naming
// the option and the reason, writes nothing, and exits with status 2. A run
// that fails throws RunError, or runs out of memory: RunCommand prints its
// one line, "firmdyn COMMAND: reason", and exits with its status.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "input/model_spec.h"
#include "io/same_file.h"
#include "program/warnings.h"
#include "sweep/sweep_plan.h"
#include "tasks/start.h"

namespace firm::cli {

using Action = std::function<int()>;

// Options shared by the commands that build a model: --mode, --set, --config.
struct ModelOptions {
  std::string mode = "wage";
  std::vector<std::string> sets;
  std::string config;

  void Add(CLI::App& app, const char* default_mode = "wage");
  // The file they read (--config), for CheckOutputsApart.
  std::vector<NamedFile> Inputs() const;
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
// A real in a printed table: 6 significant digits, as printf's %g (the CSV
// files keep the shortest round-trip text); kTableRealWidth columns hold it.
std::string TableReal(double x);
inline constexpr size_t kTableRealWidth = 14;
// The width of the statistic's column in the tables of statistics: 20, or
// the longest statistic's name and two blanks.
size_t StatisticWidth();

// What a command may use beyond its options: the whole command line (a
// sweep says how to resume it), the job and, for the commands that run on
// every process of the job, their start (armed by RunCommand).
struct CommandContext {
  std::vector<std::string> argv;
  tasks::Job& job;
  tasks::StartTogether& start;
};

// The start of a command that runs on every process (see tasks/start.h),
// catching the stop signals once every plan agrees.
tasks::Started Begin(const CommandContext& context, tasks::StartPlan plan);

// Each declares its subcommand on `app` and returns it; its callback sets
// `action`. Which of them run on every process is said once, in RunCommand.
CLI::App* AddSolveCommand(CLI::App& app, Action& action, const CommandContext& context);
CLI::App* AddParamsCommand(CLI::App& app, Action& action, const CommandContext& context);
CLI::App* AddSweepCommand(CLI::App& app, Action& action, const CommandContext& context);
CLI::App* AddMergeCommand(CLI::App& app, Action& action, const CommandContext& context);
CLI::App* AddCalibrateCommand(CLI::App& app, Action& action, const CommandContext& context);
CLI::App* AddRefineCommand(CLI::App& app, Action& action, const CommandContext& context);
CLI::App* AddCompareCommand(CLI::App& app, Action& action, const CommandContext& context);
CLI::App* AddTransitionCommand(CLI::App& app, Action& action, const CommandContext& context);
CLI::App* AddSimulateCommand(CLI::App& app, Action& action, const CommandContext& context);

// For a command that runs on the leading process alone (once CatchStopSignals
// is called): keep going until a stop signal comes here or to another
// process of the job, which waits for the leader (tasks::Job::PeerStopped).
std::function<bool()> AloneKeepGoing(tasks::Job& job);
// The end of such a command that stopped: the line "HEAD interrupted: WHAT"
// (naming the other process when it was stopped, not this one) and the
// status, 128 plus this process's signal, or 48.
int AloneStopped(tasks::Job& job, const std::string& head, const std::string& what);

// Each warning on stderr after "COMMAND: warning: ".
void WriteWarnings(const std::string& command, const std::vector<RunWarning>& warnings);
// True when a run's warnings (WarningBits) say it is not sound: a loop did
// not converge or the economy is not viable (what --strict exits 3 for).
bool NotSound(uint8_t warning_bits);

// firmdyn's main.
int RunFirmdyn(int argc, char** argv);

}  // namespace firm::cli
