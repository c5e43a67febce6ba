// cli/simulate_command.cc - firmdyn simulate: a panel of firms into a CSV file.
//
// Solves the model, then writes N firm slots over T periods of its
// stationary economy (studies/simulate.h), rows in period-major order as they
// complete. SIGINT, SIGTERM or SIGHUP stops it: the file holds the complete
// rows in order, a line on stderr says how many, and the status is 128 plus
// the signal (48 when, under MPI, the signal reached another rank).
#include <memory>
#include <optional>

#include "cli/command.h"
#include "cli/stop_signals.h"
#include "io/fd_write.h"
#include "studies/simulate.h"
#include "tasks/memory.h"
#include "tasks/pool.h"

namespace firm::cli {
namespace {

struct SimulateOptions {
  ModelOptions model;
  long long firms = 0, periods = 0, burn_in = studies::kDefaultBurnIn;
  std::string seed = "0";
  std::string csv;
  std::optional<long long> workers;  // --jobs
};

int Simulate(const SimulateOptions& o, tasks::Job& job) {
  studies::PanelSpec spec;
  spec.firms = o.firms;
  spec.periods = o.periods;
  spec.burn_in = o.burn_in;
  spec.seed = ReadSeed(o.seed);
  studies::CheckPanel(spec);
  if (o.csv.empty()) throw InputError("--csv", "no file given");
  CheckOutputsApart(o.model.Inputs(), {{"--csv", o.csv}});
  const ModelSpec model = o.model.Build();
  const Parameters p = model.Checked();
  const int workers = sweep::WorkerCount(o.workers);
  const char* head = "firmdyn simulate: ";
  std::string note;
  tasks::FitWorkers(1, RunBytes(p) + studies::PanelBytes(spec.firms), note);
  CatchStopSignals();
  const studies::PanelWritten w =
      studies::WritePanel(model, spec, workers, o.csv, AloneKeepGoing(job));
  for (const RunWarning& warning : w.warnings) {
    WriteStderr(DiagnosticLine(std::string(head) + "warning: " + warning.text));
  }
  if (w.stopped) {
    return AloneStopped(job, head,
                        w.solved ? std::to_string(w.rows) + " of " + std::to_string(spec.rows()) +
                                       " rows in " + o.csv
                                 : "before the model was solved; nothing written to " + o.csv);
  }
  return 0;
}

}  // namespace

CLI::App* AddSimulateCommand(CLI::App& app, Action& action, const CommandContext& context) {
  auto o = std::make_shared<SimulateOptions>();
  CLI::App* sub = app.add_subcommand("simulate", "simulate a panel of firms into a CSV file");
  sub->allow_extras();
  o->model.Add(*sub);
  sub->add_option("--firms", o->firms, "N firm slots")->required();
  sub->add_option("--periods", o->periods, "T periods written, 0..T-1")->required();
  sub->add_option(
      "--burn-in", o->burn_in,
      "B periods before period 0 (default " + std::to_string(studies::kDefaultBurnIn) + ")");
  sub->add_option("--seed", o->seed, "S: the seed, 0 to 18446744073709551615 (default 0)");
  sub->add_option("--csv", o->csv, "FILE: header, then one row per firm and period")->required();
  sub->add_option("--jobs", o->workers, "N workers (default: every core the process may use)");
  sub->callback(
      [o, &action, &context] { action = [o, &context] { return Simulate(*o, context.job); }; });
  return sub;
}

}  // namespace firm::cli
