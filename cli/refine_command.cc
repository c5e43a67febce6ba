// cli/refine_command.cc - firmdyn refine: one model at finer and finer grids.
//
// Prints, for each statistic of the mode, its value at each level, the change
// between the last two levels and the relative change, then the statistics
// that moved by more than 1 % there. --csv writes the levels' record rows
// as a sweep does. The levels and their solves are the sweep library's.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

#include "base/errors.h"
#include "cli/command.h"
#include "cli/stop_signals.h"
#include "io/fd_write.h"
#include "program/record.h"
#include "program/whole_file.h"
#include "studies/refine.h"

namespace firm::cli {
namespace {

// Refine always works on a list of levels, so levels is a plain string that starts with the
// default. The optional members stay unset until their option is given, which lets Refine tell a
// missing --csv from an empty one.
struct RefineOptions {
  ModelOptions model;
  std::string levels = studies::DefaultLevelsText();
  std::optional<std::string> nl_levels;
  std::optional<std::string> csv;
  std::optional<long long> workers;  // --jobs
  bool strict = false;
};

// One row per statistic with a column for each level, then the change and the relative change. The
// last column always has text and is not padded, so no trailing blanks need stripping. At least
// two levels are required.
std::string Table(const studies::RefineTable& t, bool with_nl) {
  const auto level = [&](size_t j) { return studies::LevelName(t.na[j], t.nl[j], with_nl); };
  std::string out = Cell("statistic", StatisticWidth());
  constexpr size_t w = kTableRealWidth;
  for (size_t j = 0; j < t.na.size(); ++j) out += Cell(level(j), w);
  out += Cell("change", w) + "relative\n";
  for (const auto& line : t.lines) {
    out += Cell(line.stat->name, StatisticWidth());
    for (const double v : line.values) out += Cell(TableReal(v), w);
    out += Cell(TableReal(line.change), w) + TableReal(line.relative) + "\n";
  }
  // With levels 0, 1 and 2 this names 1 and 2, the pair that the closing sentence is about.
  const std::string between = level(t.na.size() - 2) + " and " + level(t.na.size() - 1);
  const std::vector<const StatField*> moving = t.Moving();
  if (moving.empty())
    return out + "\nno statistic changed by more than 1% between " + between + "\n";
  out += "\nchanged by more than 1% between " + between + ":";
  for (size_t i = 0; i < moving.size(); ++i) out += (i ? ", " : " ") + std::string(moving[i]->name);
  return out + "\n";
}

// Checks the options, plans one run over the levels, and has every process take part in the
// solves; the leader alone then writes the results.
int Refine(const RefineOptions& o, const CommandContext& context) {
  if (o.csv && o.csv->empty()) throw InputError("--csv", "no file given");
  CheckOutputsApart(o.model.Inputs(), {{"--csv", o.csv.value_or("")}});
  tasks::Job& job = context.job;
  const ModelSpec model = o.model.Build();
  const sweep::AxisInput na = studies::LevelsFromText("na", o.levels);
  std::optional<sweep::AxisInput> nl;
  if (o.nl_levels) nl = studies::LevelsFromText("nl", *o.nl_levels);
  // A null nl stands for no --nl-levels given. The worker count here is only the request, and
  // Begin settles the final one.
  sweep::SweepPlan plan =
      studies::MakeRefinePlan(model, na, nl ? &*nl : nullptr, sweep::WorkerCount(o.workers));
  // The record file is reserved before the solves, written whole after them.
  std::optional<WholeFile> csv;
  // Begin compares the plan's text between processes and runs the lambda that reserves the CSV
  // file, so a file that can't be reserved is found before time is spent on solves.
  const tasks::Started started =
      Begin(context, {sweep::PlanText(plan), plan.BusyWorkers(), plan.LargestRunBytes(), {}, [&] {
                        if (o.csv) csv.emplace(*o.csv, "--csv " + *o.csv, ExistingFile::kRefuse);
                      }});
  if (!started.go) return started.status;
  // Must come before studies::Refine, which reads the count from the plan.
  plan.workers = started.workers;
  // The first lambda is the keep-going test: it turns false once this process has caught a stop
  // signal.
  const studies::RefineTable t = studies::Refine(
      plan, [] { return CaughtSignal() == 0; }, job);
  if (!job.Leads()) return 0;
  // The table is returned by value and can't show by itself that the run was cut short, so the
  // caught signal decides. Nothing is written to the CSV or standard output in that case.
  if (const int sig = CaughtSignal(); sig != 0) {
    WriteStderr(DiagnosticLine("firmdyn refine: interrupted"));
    return SignalStatus(sig);
  }
  // Written ahead of the table, so a failure of standard output doesn't cost the records.
  if (csv) csv->Write(RecordsCsv(t.records));
  WriteStdout(Table(t, o.nl_levels.has_value()));
  WarningTally tally;
  // The index j is the level's point in the records, counted from 0, and the summary is taken over
  // all the records.
  for (size_t j = 0; j < t.warnings.size(); ++j) tally.Add(static_cast<int64_t>(j), t.warnings[j]);
  WriteWarnings("firmdyn refine", tally.Summary(static_cast<int64_t>(t.records.size())));
  bool unsound = false;
  for (const uint8_t bits : t.warnings) unsound = unsound || NotSound(bits);
  // One unsound level is enough to give status 3 under --strict, even when the finer levels are
  // sound.
  return o.strict && unsound ? kExitUnsound : 0;
}

}  // namespace

CLI::App* AddRefineCommand(CLI::App& app, Action& action, const CommandContext& context) {
  // Shared because CLI11 writes into the members during the parse and the action reads them later,
  // both after this function has returned.
  auto o = std::make_shared<RefineOptions>();
  CLI::App* sub = app.add_subcommand(
      "refine", "solve one model at finer grids and show how much each statistic moves");
  sub->allow_extras();
  o->model.Add(*sub);
  // default_str sets only the text that the help shows. The value itself comes from the member's
  // initializer, and both call DefaultLevelsText so that they agree.
  sub->add_option("--levels", o->levels, "NA1,NA2,...: the productivity grids, increasing")
      ->default_str(studies::DefaultLevelsText());
  sub->add_option("--nl-levels", o->nl_levels,
                  "NL1,NL2,...: the employment grids with them (default: nl as given)");
  sub->add_option("--csv", o->csv, "FILE: the levels' records, as a sweep writes them");
  sub->add_option("--jobs", o->workers,
                  "N workers (default: every core the process may use; under MPI, per rank)");
  sub->add_flag("--strict", o->strict,
                "exit 3 when a loop of a level did not converge or its economy is not viable");
  // Runs when the command line selects refine. It stores the action for the caller to run, and
  // relies on action and context outliving the parse.
  sub->callback([o, &action, &context] { action = [o, &context] { return Refine(*o, context); }; });
  return sub;
}

}  // namespace firm::cli
