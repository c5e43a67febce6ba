// cli/transition_command.cc - firmdyn transition: the path after a policy change.
//
// Prints the main columns of the path (periods 0-10, every tenth, the last),
// then the welfare numbers; --csv writes every period and column. The path
// and its rules are the studies library's.
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "base/errors.h"
#include "cli/command.h"
#include "cli/stop_signals.h"
#include "core/real_text.h"
#include "input/param_text.h"
#include "io/fd_write.h"
#include "io/text_sink.h"
#include "program/whole_file.h"
#include "studies/compare.h"
#include "studies/transition.h"
#include "sweep/sweep_plan.h"

namespace firm::cli {
namespace {

// Computes the path from a baseline's stationary state to that under a policy, with optional dated
// parameters and productivity, and reports it as a table, welfare numbers and responses.
// AddTransitionCommand keeps the command line mostly as text in a shared TransitionOptions and
// stores an action for later. That action, Transition, turns the text into path options through
// ReadDated and Reals, derives the policy model, checks the whole and only then solves. Warnings
// go out first, then the CSV, then the text from Table; a stopped solve yields neither CSV nor
// table.
struct TransitionOptions {
  ModelOptions model;
  std::vector<std::string> policy;
  std::optional<std::string> z, z_path;
  std::vector<std::string> temporary;
  studies::TransitionOptions path;
  std::optional<std::string> csv;
  bool strict = false;
  std::optional<long long> workers;  // --jobs
};

std::string Table(const studies::TransitionResult& r) {
  // The mode picks the last column, consumption or firm_count, and the header and the rows must
  // make the same choice. The welfare block further down is also for wage mode only.
  const bool wage = r.mode == Mode::kWage;
  constexpr size_t w = kTableRealWidth;
  std::string out = Cell("t", 6) + Cell("wage", w) + Cell("entry_mass", w) + Cell("theta", w) +
                    Cell("exitrate", w) + Cell("JC", w) + Cell("JD", w) +
                    (wage ? "consumption" : "firm_count") + "\n";
  // Needs at least one row, since the size is unsigned and would wrap at zero.
  const size_t last = r.rows.size() - 1;
  // Starts at 1: the entry at index 0 is not shown. The period printed is the row's own t, not the
  // index i.
  for (size_t i = 1; i <= last; ++i) {
    const studies::TransitionPeriod& p = r.rows[i];
    const int t = static_cast<int>(p.t);
    // The last row is kept by its index whatever its period: a path ending at t = 47 shows 0 to
    // 10, 20, 30, 40 and 47.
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
  // An empty list of responses leaves this whole block out, heading included.
  const std::vector<studies::ResponseSummary> responses = studies::Responses(r);
  if (!responses.empty()) {
    out += "\nresponses (100 log(X_t / X_B)):\n" + Cell("", 14) + Cell("impact", w) +
           Cell("peak", w) + Cell("at t", 8) + "half-life\n";
    for (const studies::ResponseSummary& x : responses) {
      out += Cell(x.name, 14) + Cell(TableReal(x.impact), w) + Cell(TableReal(x.peak), w) +
             Cell(std::to_string(x.peak_t), 8) +
             (x.half_life < 0 ? std::string("-") : std::to_string(x.half_life)) + "\n";
    }
  }
  return out;
}

// "A,B,..." as reals; throws InputError naming the option.
std::vector<double> Reals(const std::string& option, const std::string& text) {
  std::vector<double> out;
  // The option and its text are passed along so that a field that cannot be read is reported with
  // them; "1.01,1.005" gives two values.
  NamingOption(option + " " + text, "", [&] {
    for (std::string_view field : SplitFields(text)) out.push_back(ReadDouble(field));
  });
  return out;
}

// The dated inputs of the command line into the path's options.
void ReadDated(const TransitionOptions& o, studies::TransitionOptions& path) {
  // Without --z, path.z keeps what it held. --z and --z-path are read independently here; the
  // combined options go to CheckTransition afterwards.
  if (o.z) {
    const std::vector<double> x = Reals("--z", *o.z);
    if (x.size() != 2) throw InputError("--z " + *o.z, "give EPS,RHO");
    path.z = std::array<double, 2>{x[0], x[1]};
  }
  if (o.z_path) path.z_path = Reals("--z-path", *o.z_path);
  for (const std::string& text : o.temporary) {
    // For "hire_cost=0.1,0.2" the name comes from the parameter's info and the value "0.1,0.2" is
    // split into two entries, one per period from 0.
    const Assignment a =
        NamingOption("--temporary " + text, "", [&] { return SplitAssignment(text); });
    studies::TransitionOptions::Temporary x{a.info->name, {}};
    // Each field is copied into a string of its own, because the text it is cut from belongs to a,
    // which ends with this iteration. The numbers are not read here.
    for (std::string_view v : SplitFields(a.value)) x.values.emplace_back(std::string(v));
    // One entry per --temporary, in the order given; a name given twice is not merged here.
    path.temporary.push_back(std::move(x));
  }
}

int Transition(const TransitionOptions& o, tasks::Job& job) {
  // An option given with an empty name differs from one left out: the first is an error, the
  // second means no CSV.
  if (o.csv && o.csv->empty()) throw InputError("--csv", "no file given");
  CheckOutputsApart(o.model.Inputs(), {{"--csv", o.csv.value_or("")}});
  const ModelSpec baseline = o.model.Build();
  studies::TransitionOptions path = o.path;
  path.workers = sweep::WorkerCount(o.workers);
  // Has to come before the next two calls, which take path and so need the dated inputs and the
  // worker count in place.
  ReadDated(o, path);
  // The policy model is the baseline with the --policy assignments applied; the baseline itself
  // stays as built, as both ends are needed for the solve.
  const ModelSpec policy = studies::TransitionEnd(baseline, o.policy, path);
  studies::CheckTransition(baseline, policy, path);
  // Clears any signal noted earlier, so it must stay ahead of the solve that a signal is meant to
  // stop.
  CatchStopSignals();
  // Reserved before the solves, written whole after them.
  std::optional<WholeFile> csv;
  if (o.csv) csv.emplace(*o.csv, "--csv " + *o.csv, ExistingFile::kRefuse);
  const std::optional<studies::TransitionResult> r =
      studies::Transition(baseline, policy, path, AloneKeepGoing(job));
  // No result means the solve was stopped; the exit status then comes from AloneStopped.
  if (!r) return AloneStopped(job, "firmdyn transition: ", "");
  for (const RunWarning& w : studies::TransitionWarnings(*r)) {
    WriteStderr(DiagnosticLine("firmdyn transition: warning: " + w.text));
  }
  if (csv) csv->Write(studies::TransitionCsv(*r));
  WriteStdout(Table(*r));
  // Soundness matters to the status only under --strict; otherwise an unsound path still ends with
  // 0 after its warnings.
  return o.strict && !studies::TransitionSound(*r) ? kExitUnsound : 0;
}

}  // namespace

CLI::App* AddTransitionCommand(CLI::App& app, Action& action, const CommandContext& context) {
  // Held by shared_ptr: the option bindings point into it during parsing, and the stored action
  // needs it after this function has returned.
  auto o = std::make_shared<TransitionOptions>();
  CLI::App* sub = app.add_subcommand(
      "transition", "the path from a model's stationary state to that with a policy, and welfare");
  // CLI11 then collects arguments it does not know instead of failing on them itself.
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
  sub->add_option("--start", o->path.start,
                  "S: the policy holds from period S on, announced at 0 (default 0)");
  sub->add_option("--phase-in", o->path.phase_in,
                  "N: the policy phased in over N periods from S (default 1)");
  sub->add_option(
      "--temporary", o->temporary,
      "NAME=V0,V1,...: the parameter is V_t in period t, the baseline's after the list; "
      "repeatable");
  // Bound to an optional, so that leaving it out can be told from any text given; the same holds
  // for --z-path and --csv.
  sub->add_option("--z", o->z,
                  "EPS,RHO: aggregate productivity z_t = 1 + EPS RHO^t for t below the horizon");
  sub->add_option("--z-path", o->z_path, "z0,z1,...: aggregate productivity, 1 after the list");
  sub->add_option("--csv", o->csv, "FILE: every period, every column");
  sub->add_flag("--strict", o->strict,
                "exit with status 3 when the wage path or a stationary solve did not converge, "
                "the path did not reach the new stationary state or its welfare is not defined");
  sub->add_option("--jobs", o->workers,
                  "N workers for the two solves and the path's steps (default: every core the "
                  "process may use); the same path");
  // The callback only records what to run. The inner lambda holds its own share of the options,
  // but context is held by reference and must outlive the action.
  sub->callback(
      [o, &action, &context] { action = [o, &context] { return Transition(*o, context.job); }; });
  return sub;
}

}  // namespace firm::cli
