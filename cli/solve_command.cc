// cli/solve_command.cc - firmdyn solve: one model, the programs' outputs.
//
// The run of wage_equilibrium (--mode wage) or fixed_wage (--mode fixed) with
// the parameters given: the same console lines, log and result files, in
// DIR (created with its parents), plus DIR/model.conf with every parameter
// as held, and with --csv the run's record. The console's progress lines name
// each number (the programs print them bare); --quiet leaves the console to
// warnings and errors.
#include <memory>
#include <optional>

#include "cli/command.h"
#include "studies/solve_folder.h"
#include "sweep/sweep_plan.h"

namespace firm::cli {
namespace {

struct SolveOptions {
  ModelOptions model;
  std::string out = "Output";
  std::optional<std::string> csv, ages;
  std::optional<int64_t> max_age;
  bool strict = false;
  bool quiet = false;
  std::optional<long long> workers;  // --jobs
};

int Solve(const SolveOptions& o) {
  studies::CheckOutFolder(o.out);
  if (o.csv && o.csv->empty()) throw InputError("--csv", "no file given");
  const std::string csv = o.csv.value_or("");
  studies::CheckRecordOutsideFolder(o.out, csv);
  studies::AgesFile ages;
  if (o.ages && o.ages->empty()) throw InputError("--ages", "no file given");
  if (o.max_age && !o.ages) throw InputError("--max-age", "takes effect with --ages only");
  if (o.ages) {
    ages.path = *o.ages;
    studies::CheckRecordOutsideFolder(o.out, ages.path, "--ages");
    ages.max_age = studies::CheckMaxAge(o.max_age.value_or(studies::kDefaultMaxAge));
  }
  std::vector<NamedFile> outputs = {{"--csv", csv}, {"--ages", ages.path}};
  for (const std::string& name : studies::FolderFileNames()) {
    outputs.push_back({"--out", o.out + "/" + name});
  }
  CheckOutputsApart(o.model.Inputs(), outputs);
  const ModelSpec spec = o.model.Build();
  ProgramSetup program;
  program.mode = spec.mode;
  program.name = "firmdyn";
  program.params = spec.Checked();
  program.console = o.quiet ? ConsoleLines::kOff : ConsoleLines::kNamed;
  return studies::SolveIntoFolder(program, o.out, csv, o.strict, ages,
                                  sweep::WorkerCount(o.workers));
}

}  // namespace

CLI::App* AddSolveCommand(CLI::App& app, Action& action, const CommandContext&) {
  auto o = std::make_shared<SolveOptions>();
  CLI::App* sub = app.add_subcommand("solve", "solve one model and write its outputs");
  sub->allow_extras();
  o->model.Add(*sub);
  sub->add_option("--out", o->out, "DIR for the log, the result files and model.conf")
      ->default_str("Output");
  sub->add_option("--csv", o->csv, "FILE: the run's record, a header and one row");
  sub->add_option("--ages", o->ages,
                  "FILE: firms by age, a row per age 0..J and one for the older firms");
  sub->add_option("--max-age", o->max_age, "J, the last age of --ages with a row of its own")
      ->default_str(std::to_string(studies::kDefaultMaxAge));
  sub->add_flag("--strict", o->strict,
                "exit 3 when a loop did not converge or the economy is not viable");
  sub->add_flag("--quiet", o->quiet,
                "nothing on the console but warnings and errors (the log keeps every line)");
  sub->add_option("--jobs", o->workers,
                  "N workers for the steps of a large grid (default: every core the process may "
                  "use); the same outputs");
  sub->callback([o, &action] { action = [o] { return Solve(*o); }; });
  return sub;
}

}  // namespace firm::cli
