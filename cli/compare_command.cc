// cli/compare_command.cc - firmdyn compare: a policy's effect on every statistic.
//
// Prints, for every statistic of the mode, the baseline, the value with the
// policy, the change and the change in percent, and in wage mode the welfare
// change as a consumption equivalent. --csv writes both records (point 0 the
// baseline, 1 the policy) as a sweep does. The solves are the sweep library's.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "base/errors.h"
#include "cli/command.h"
#include "cli/stop_signals.h"
#include "input/config_file.h"
#include "io/fd_write.h"
#include "program/record.h"
#include "program/whole_file.h"
#include "studies/compare.h"
#include "studies/refine.h"

namespace firm::cli {
namespace {

// Filled by CLI11 during the parse and read by Compare afterwards. The optional members keep "not
// given" apart from "given empty": Compare refuses an empty --csv, and levels being set at all is
// what selects CompareAtLevels over the single pair.
struct CompareOptions {
  ModelOptions model;
  std::vector<std::string> policy;
  std::optional<std::string> csv;
  std::optional<std::string> levels, nl_levels;
  std::optional<long long> workers;  // --jobs
  bool strict = false;
};

// A percent, or nothing where there is none to take (a baseline of 0).
std::string PercentText(double percent) {
  // NaN marks a percent that doesn't exist. The empty text keeps its column blank, because
  // LevelsTable still pads it to full width.
  return std::isnan(percent) ? std::string() : TableReal(percent);
}

std::string WelfareText(double welfare) {
  return "consumption equivalent " + RealText(welfare) + " (" + studies::kWelfareText + ")";
}

// Lays out the single pair's result: one row per statistic, then the production text, then the
// welfare line if t.welfare is set, and in fixed mode the note. The percent is the last column and
// is left unpadded.
std::string Table(const studies::CompareTable& t, Mode mode) {
  constexpr size_t w = kTableRealWidth;
  std::string out = Cell("statistic", StatisticWidth()) + Cell("baseline", w) + Cell("policy", w) +
                    Cell("change", w) + "percent\n";
  for (const auto& l : t.lines) {
    // With no percent, the row would end in the change cell's padding: a change of 0.5 is followed
    // by 11 blanks to fill 14 columns. The loop below strips them.
    std::string line = Cell(l.stat->name, StatisticWidth()) + Cell(TableReal(l.baseline), w) +
                       Cell(TableReal(l.policy), w) + Cell(TableReal(l.change), w) +
                       PercentText(l.percent);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  out += "\n" + studies::ProductionText(t.production) + "\n";
  if (t.welfare) out += "\nwelfare: " + WelfareText(*t.welfare) + "\n";
  if (mode == Mode::kFixed) out += "\n" + std::string(studies::kFixedModeNote) + "\n";
  return out;
}

// Prints percent changes only, one column per level; the records hold the levels themselves. t.na,
// t.nl and each line's percent are indexed by the same level j. At least two levels are needed,
// since the closing sentences compare the last two.
std::string LevelsTable(const studies::CompareLevelsTable& t, Mode mode, bool with_nl) {
  const auto level = [&](size_t j) { return studies::LevelName(t.na[j], t.nl[j], with_nl); };
  std::string out =
      "percent change with the policy at each grid\n" + Cell("statistic", StatisticWidth());
  for (size_t j = 0; j < t.na.size(); ++j) out += Cell(level(j), kTableRealWidth);
  out += "moved\n";
  for (const auto& l : t.lines) {
    std::string line = Cell(l.stat->name, StatisticWidth());
    for (const double v : l.percent) line += Cell(PercentText(v), kTableRealWidth);
    // An unmoved statistic adds nothing here, so its row ends in padding, which the next loop
    // removes.
    line += l.moved ? "yes" : "";
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  // The last two levels: with three of them, level(1) and level(2). The unsigned subtraction
  // relies on t.na holding two or more.
  const std::string between = level(t.na.size() - 2) + " and " + level(t.na.size() - 1);
  if (!t.welfare.empty()) {
    out += "\nwelfare (consumption equivalent, " + std::string(studies::kWelfareText) + "):";
    for (size_t j = 0; j < t.welfare.size(); ++j)
      out += (j ? ", " : " ") + level(j) + " " + RealText(t.welfare[j]);
    // Both branches end the line, so the welfare paragraph is closed whether or not the welfare
    // moved.
    out += t.welfare_moved ? "; moved by more than 10% between " + between + "\n" : "\n";
  }
  const std::vector<const StatField*> moved = t.Moved();
  if (moved.empty()) {
    out += "\nno effect moved by more than 10% of itself between " + between + "\n";
  } else {
    out += "\neffects that moved by more than 10% of themselves between " + between + ":";
    for (size_t i = 0; i < moved.size(); ++i) out += (i ? ", " : " ") + std::string(moved[i]->name);
    out += "\n";
  }
  if (mode == Mode::kFixed) out += "\n" + std::string(studies::kFixedModeNote) + "\n";
  return out;
}

// The --levels path of Compare, entered with both models already checked. Unlike the single pair,
// every process goes on to call CompareLevels, and only the leader reports afterwards.
int CompareAtLevels(const CompareOptions& o, const ModelSpec& baseline, const ModelSpec& policy,
                    const CommandContext& context) {
  tasks::Job& job = context.job;
  const sweep::AxisInput na = studies::LevelsFromText("na", *o.levels);
  std::optional<sweep::AxisInput> nl;
  if (o.nl_levels) nl = studies::LevelsFromText("nl", *o.nl_levels);
  // An absent --nl-levels is passed as a null pointer. Otherwise the pointer is to the local nl,
  // which lives until this function returns.
  studies::ComparePlans plans = studies::MakeComparePlans(baseline, policy, na, nl ? &*nl : nullptr,
                                                          sweep::WorkerCount(o.workers));
  // Reserved before the solves, written whole after them.
  std::optional<WholeFile> csv;
  // The text covers both plans, so processes that differ in either the baseline or the policy
  // don't agree. The last member is the step that reserves the CSV file.
  const tasks::Started started =
      Begin(context, {sweep::PlanText(plans.baseline) + sweep::PlanText(plans.policy),
                      plans.BusyWorkers(),
                      plans.WorkerBytes(),
                      {},
                      [&] {
                        if (o.csv) csv.emplace(*o.csv, "--csv " + *o.csv, ExistingFile::kRefuse);
                      }});
  if (!started.go) return started.status;
  // The worker count settled by Begin replaces the one asked for with --jobs, in both plans, and
  // must be in place before CompareLevels reads them.
  plans.baseline.workers = plans.policy.workers = started.workers;
  const std::optional<studies::CompareLevelsTable> t = studies::CompareLevels(
      plans, [] { return CaughtSignal() == 0; }, job);
  if (!job.Leads()) return 0;
  // Both conditions are needed: t can be empty with no signal caught in this process, and
  // everything below dereferences it. A signal caught after the last solve also ends here, with
  // neither the CSV nor the table written.
  if (const int sig = CaughtSignal(); sig != 0 || !t) {
    WriteStderr(DiagnosticLine("firmdyn compare: interrupted"));
    return SignalStatus(sig);
  }
  // The CSV comes before the table because WriteStdout can throw; the records are then already on
  // file.
  if (csv) csv->Write(RecordsCsv(t->records));
  WriteStdout(LevelsTable(*t, baseline.mode, o.nl_levels.has_value()));
  WarningTally tally;
  // Warnings are tallied by record point, not by level: with two levels there are four points, and
  // 2 and 3 belong to the second level.
  for (size_t j = 0; j < t->warnings.size(); ++j)
    tally.Add(static_cast<int64_t>(j), t->warnings[j]);
  WriteWarnings("firmdyn compare", tally.Summary(static_cast<int64_t>(t->records.size())));
  bool unsound = false;
  for (const uint8_t bits : t->warnings) unsound = unsound || NotSound(bits);
  // --strict changes only the exit status; the table, the CSV and the warnings are out by now.
  return o.strict && unsound ? kExitUnsound : 0;
}

// Rejects bad options and builds both models before anything is reserved or solved, then hands
// over to CompareAtLevels or solves one pair itself.
int Compare(const CompareOptions& o, const CommandContext& context) {
  if (o.csv && o.csv->empty()) throw InputError("--csv", "no file given");
  // Since an empty name was refused just above, an empty path here can only mean that --csv was
  // not given.
  CheckOutputsApart(o.model.Inputs(), {{"--csv", o.csv.value_or("")}});
  if (o.nl_levels && !o.levels) throw InputError("--nl-levels", "needs --levels");
  const ModelSpec baseline = o.model.Build();
  // The policy starts from the finished baseline, so --set and --config reach both models and
  // --policy only the second.
  const ModelSpec policy = studies::PolicyModel(baseline, o.policy);
  // The results are dropped: these calls are made for their checks, ahead of the branch so that
  // they cover the --levels path too.
  baseline.Checked();
  policy.Checked();
  if (o.levels) return CompareAtLevels(o, baseline, policy, context);
  // One pair runs on the leading process alone, once every process agrees.
  // Reserved before the solves, written whole after them.
  std::optional<WholeFile> csv;
  // The agreed text holds both models' parameters in full, so a config file that reads differently
  // on another process shows up as a different plan. started.workers is not used on this path; the
  // solve below takes its count from --jobs.
  const tasks::Started started = Begin(
      context,
      {"pair\n" + ConfigText(baseline.Checked()) + ConfigText(policy.Checked()), 0, 0, {}, [&] {
         if (o.csv) csv.emplace(*o.csv, "--csv " + *o.csv, ExistingFile::kRefuse);
       }});
  if (!started.go) return started.status;
  // The other processes finish with status 0 here and leave the solves and all output to the
  // leader.
  if (!context.job.Leads()) return 0;
  const std::optional<studies::CompareTable> t = studies::Compare(
      baseline, policy, sweep::WorkerCount(o.workers), [] { return CaughtSignal() == 0; },
      context.job);
  if (!t) {
    WriteStderr(DiagnosticLine("firmdyn compare: interrupted"));
    return SignalStatus(CaughtSignal());
  }
  if (csv) csv->Write(RecordsCsv(t->records));
  WriteStdout(Table(*t, baseline.mode));
  WarningTally tally;
  // Points 0 and 1 are the baseline and the policy, the same numbering as the CSV.
  tally.Add(0, t->warnings[0]);
  tally.Add(1, t->warnings[1]);
  WriteWarnings("firmdyn compare", tally.Summary(2));
  return o.strict && (NotSound(t->warnings[0]) || NotSound(t->warnings[1])) ? kExitUnsound : 0;
}

}  // namespace

CLI::App* AddCompareCommand(CLI::App& app, Action& action, const CommandContext& context) {
  // CLI11 keeps references to these members and writes them while parsing, after this function has
  // returned. The copies of the pointer held by the callback and the action keep them alive.
  auto o = std::make_shared<CompareOptions>();
  CLI::App* sub = app.add_subcommand(
      "compare", "solve a model without and with a policy and compare every statistic");
  // CLI11 then collects unknown arguments as leftovers instead of throwing its own error for them.
  sub->allow_extras();
  o->model.Add(*sub);
  sub->add_option("--policy", o->policy,
                  "NAME=VALUE: a parameter of the policy (hire_cost, fire_cost, output_tax, ...); "
                  "repeatable");
  sub->add_option("--csv", o->csv,
                  "FILE: the records, baseline (point 0) and policy (1); with --levels level j's "
                  "at points 2j and 2j + 1");
  sub->add_option("--levels", o->levels,
                  "NA1,NA2,...: compare at each productivity grid, increasing (as refine)");
  sub->add_option("--nl-levels", o->nl_levels,
                  "NL1,NL2,...: the employment grids with them (default: nl as given)");
  sub->add_option("--jobs", o->workers,
                  "N workers (default: every core the process may use; under MPI, per rank); "
                  "without --levels the two solves' spare workers help their steps");
  sub->add_flag("--strict", o->strict,
                "exit 3 when a loop of a model did not converge or its economy is not viable");
  // The callback only stores the action, so no solve starts inside the parse. action and context
  // are held by reference and must outlive it.
  sub->callback(
      [o, &action, &context] { action = [o, &context] { return Compare(*o, context); }; });
  return sub;
}

}  // namespace firm::cli
