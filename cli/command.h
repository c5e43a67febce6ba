// cli/command.h - the subcommands of firmdyn and what they share.
//
// Each subcommand registers its options on a CLI11 app and returns the
// action to run once the command line is read. A bad command line (unknown
// name, malformed or out-of-range value) throws UsageError: the program
// prints one line naming the option and the reason, writes nothing, and
// exits with status 2.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/param_text.h"
#include "core/params.h"
#include "program/frame.h"

namespace firm::cli {

inline constexpr int kExitUsage = 2;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Action = std::function<int()>;

// Options shared by the commands that build a model: --mode, --set, --config.
struct ModelOptions {
  std::string mode = "wage";
  std::vector<std::string> sets;
  std::string config;

  void Add(CLI::App& app);
  // The model they describe: the config file, then every --set; throws
  // UsageError.
  ModelInput Build() const;
  Mode GetMode() const { return mode == "fixed" ? Mode::kFixed : Mode::kWage; }
};

// Throws UsageError when the resolved parameters break a range or relation.
void CheckModel(const Parameters& p, const std::string& context = "");

void AddSolveCommand(CLI::App& app, Action& action);
void AddParamsCommand(CLI::App& app, Action& action);
void AddSweepCommand(CLI::App& app, Action& action, const std::vector<std::string>& argv);
void AddMergeCommand(CLI::App& app, Action& action);
void AddCalibrateCommand(CLI::App& app, Action& action);

// The run of firmdyn solve: `program` with its outputs in `out` (created
// with its parents), model.conf there, and the record in `csv` unless empty.
int SolveIntoFolder(ProgramSetup program, const std::string& out, const std::string& csv);

// firmdyn's main.
int RunFirmdyn(int argc, char** argv);

}  // namespace firm::cli
