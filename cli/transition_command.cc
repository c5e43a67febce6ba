// cli/transition_command.cc - firmdyn transition: the path after a policy change.
//
// Prints the main columns of the path (periods 0-10, every tenth, the last),
// then the welfare numbers; --csv writes every period and column. The path
// and its rules are the studies library's.
#include <memory>
#include <optional>

#include "base/errors.h"
#include "cli/command.h"
#include "cli/stop_signals.h"
#include "core/real_text.h"
#include "io/fd_write.h"
#include "io/text_sink.h"
#include "program/whole_file.h"
#include "studies/compare.h"
#include "studies/transition.h"
#include "sweep/sweep_plan.h"

namespace firm::cli {
namespace {

struct TransitionOptions {
  ModelOptions model;
  std::vector<std::string> policy;
  studies::TransitionOptions path;
  std::optional<std::string> csv;
  bool strict = false;
  std::optional<long long> workers;  // --jobs
};

std::string Table(const studies::TransitionResult& r) {
  const bool wage = r.mode == Mode::kWage;
  constexpr size_t w = kTableRealWidth;
  std::string out = Cell("t", 6) + Cell("wage", w) + Cell("entry_mass", w) + Cell("theta", w) +
                    Cell("exitrate", w) + Cell("JC", w) + Cell("JD", w) +
                    (wage ? "consumption" : "firm_count") + "\n";
  const size_t last = r.rows.size() - 1;
  for (size_t i = 1; i <= last; ++i) {
    const studies::TransitionPeriod& p = r.rows[i];
    const int t = static_cast<int>(p.t);
    if (!(t <= 10 || t % 10 == 0 || i == last)) continue;
    out += Cell(std::to_string(t), 6) + Cell(TableReal(p.wage), w) +
           Cell(TableReal(p.entry_mass), w) + Cell(TableReal(p.theta), w) +
           Cell(TableReal(p.exitrate), w) + Cell(TableReal(p.JC), w) + Cell(TableReal(p.JD), w) +
           TableReal(wage ? p.consumption : p.firm_count) + "\n";
  }
  if (wage) {
    out += "\npath iterations: " + std::to_string(r.iterations) + ", " +
           (r.converged ? "converged" : "not converged") + ", largest free-entry residual " +
           RealText(r.residual) + ", labour gap " + RealText(r.labor_gap) + "\n";
    out += "labour force " + RealText(r.labor_force) + ", wage " + RealText(r.baseline_wage) +
           " -> " + RealText(r.policy_wage) + "\n";
    out += "welfare (consumption equivalents):\n";
    out += "  path            " + RealText(*r.lambda_path) + "\n";
    out += "  steady state    " + RealText(*r.lambda_steady) + " (C_P' / C_B - 1, fixed labour)\n";
    out += "  compare         " + RealText(*r.lambda_compare) + " (household closure, " +
           studies::kWelfareText + ")\n";
  }
  return out;
}

int Transition(const TransitionOptions& o, tasks::Job& job) {
  if (o.csv && o.csv->empty()) throw InputError("--csv", "no file given");
  CheckOutputsApart(o.model.Inputs(), {{"--csv", o.csv.value_or("")}});
  const ModelSpec baseline = o.model.Build();
  const ModelSpec policy = studies::PolicyModel(baseline, o.policy);
  studies::CheckTransition(baseline, policy, o.path);
  CatchStopSignals();
  // Reserved before the solves, written whole after them.
  std::optional<WholeFile> csv;
  if (o.csv) csv.emplace(*o.csv, "--csv " + *o.csv, ExistingFile::kRefuse);
  studies::TransitionOptions path = o.path;
  path.workers = sweep::WorkerCount(o.workers);
  const std::optional<studies::TransitionResult> r =
      studies::Transition(baseline, policy, path, AloneKeepGoing(job));
  if (!r) return AloneStopped(job, "firmdyn transition: ", "");
  for (const RunWarning& w : studies::TransitionWarnings(*r)) {
    WriteStderr(DiagnosticLine("firmdyn transition: warning: " + w.text));
  }
  if (csv) csv->Write(studies::TransitionCsv(*r));
  WriteStdout(Table(*r));
  return o.strict && !studies::TransitionSound(*r) ? kExitUnsound : 0;
}

}  // namespace

CLI::App* AddTransitionCommand(CLI::App& app, Action& action, const CommandContext& context) {
  auto o = std::make_shared<TransitionOptions>();
  CLI::App* sub = app.add_subcommand(
      "transition", "the path from a model's stationary state to that with a policy, and welfare");
  sub->allow_extras();
  o->model.Add(*sub);
  sub->add_option("--policy", o->policy,
                  "NAME=VALUE: a parameter of the policy (hire_cost, fire_cost, output_tax, ...); "
                  "repeatable; not one of the grid's");
  sub->add_option("--periods", o->path.periods,
                  "H: the horizon (default " + std::to_string(o->path.periods) + ")");
  sub->add_option("--tol", o->path.tol,
                  "X: the path ends when the distribution is within X (relative) of the new "
                  "stationary one (default " +
                      RealText(o->path.tol) + ")");
  sub->add_option(
      "--max-iter", o->path.max_iter,
      "N: iterations of the wage path (default " + std::to_string(o->path.max_iter) + ")");
  sub->add_option("--csv", o->csv, "FILE: every period, every column");
  sub->add_flag("--strict", o->strict,
                "exit with status 3 when the wage path or a stationary solve did not converge, "
                "the path did not reach the new stationary state or its welfare is not defined");
  sub->add_option("--jobs", o->workers,
                  "N workers for the two solves and the path's steps (default: every core the "
                  "process may use); the same path");
  sub->callback(
      [o, &action, &context] { action = [o, &context] { return Transition(*o, context.job); }; });
  return sub;
}

}  // namespace firm::cli
