// cli/shock_command.cc - firmdyn shock: the responses to an aggregate
// productivity shock of both signs, and whether they are linear on the grid.
//
// The four paths and the linearity rule are the studies library's.
#include <array>
#include <cmath>
#include <memory>
#include <optional>

#include "base/errors.h"
#include "cli/command.h"
#include "cli/stop_signals.h"
#include "core/real_text.h"
#include "input/param_text.h"
#include "io/fd_write.h"
#include "io/text_sink.h"
#include "program/whole_file.h"
#include "studies/shock.h"
#include "sweep/sweep_plan.h"

namespace firm::cli {
namespace {

// Solves the paths after a productivity shock at +EPS, -EPS and half of each, then prints both
// signs side by side with a verdict on linearity. AddShockCommand binds the options to a shared
// ShockOptions and stores an action; nothing is solved while the command line is parsed. When the
// action runs, Shock checks the input first, then takes over the stop signals, reserves the CSV,
// solves, warns, writes the CSV and prints the text built by Table. A stop during the solves ends
// the run before any table.
struct ShockOptions {
  ModelOptions model;
  std::string z;
  studies::TransitionOptions path;
  std::optional<long long> workers;  // --jobs
  std::optional<std::string> csv;
  bool strict = false;
};

// Reads the result by position: paths[0] fills the plus columns and paths[1] the minus columns.
// The half-size paths show up only through r.nonlinear.
std::string Table(const studies::ShockResult& r) {
  // The sign is written by hand in front of the magnitude, so the labels stay "+" and "-" even
  // when r.eps is negative.
  const std::string plus = "+" + RealText(std::fabs(r.eps)),
                    minus = "-" + RealText(std::fabs(r.eps));
  const std::vector<studies::ResponseSummary> up = studies::Responses(r.paths[0]),
                                              down = studies::Responses(r.paths[1]);
  // A negative half-life means there is none to show and prints as "-".
  const auto half = [](int h) { return h < 0 ? std::string("-") : std::to_string(h); };
  std::string out = "responses (100 log(X_t / X_B)) to z_t = 1 + EPS " + RealText(r.rho) +
                    "^t, EPS = " + plus + " and " + minus + ":\n";
  constexpr size_t w = kTableRealWidth + 2;  // room for the headers' "impact -EPS"
  out += Cell("", 14) + Cell("impact " + plus, w) + Cell("impact " + minus, w) +
         Cell("peak " + plus, w) + Cell("peak " + minus, w) + Cell("at t", 10) + "half-life\n";
  // Row i pairs up[i] with down[i] and takes its name from up, so both lists must keep the same
  // order; the shorter one ends the table.
  for (size_t i = 0; i < up.size() && i < down.size(); ++i) {
    out += Cell(up[i].name, 14) + Cell(TableReal(up[i].impact), w) +
           Cell(TableReal(down[i].impact), w) + Cell(TableReal(up[i].peak), w) +
           Cell(TableReal(down[i].peak), w) +
           Cell(std::to_string(up[i].peak_t) + "," + std::to_string(down[i].peak_t), 10) +
           half(up[i].half_life) + "," + half(down[i].half_life) + "\n";
  }
  out += "\nlinearity (responses per unit of shock at EPS and EPS / 2):\n";
  if (r.nonlinear.empty()) {
    out += "  every response within " + RealText(100 * studies::kLinearWithin) + " %\n";
  }
  for (const studies::ShockResult::Nonlinear& n : r.nonlinear) {
    // difference is a fraction of the response's size: 0.02 prints as 2 %.
    out += "  " + std::string(n.name) + " (" + (n.sign > 0 ? "+" : "-") + "): differs by " +
           TableReal(100 * n.difference) + " % of its size, most in period " + std::to_string(n.t) +
           " (the grid's choices flip)\n";
  }
  for (int k = 0; k < 2; ++k) {
    const studies::TransitionResult& p = r.paths[k];
    if (p.lambda_path) {
      out += std::string(k ? "welfare " + minus : "\nwelfare " + plus) +
             " (consumption equivalent against staying at B): " + RealText(*p.lambda_path) + "\n";
    }
  }
  return out;
}

int Shock(const ShockOptions& o, tasks::Job& job) {
  if (o.csv && o.csv->empty()) throw InputError("--csv", "no file given");
  CheckOutputsApart(o.model.Inputs(), {{"--csv", o.csv.value_or("")}});
  const ModelSpec baseline = o.model.Build();
  // A copy, because the options are const here while z and the worker count are filled in below.
  studies::TransitionOptions path = o.path;
  std::vector<double> x;
  NamingOption("--z " + o.z, "", [&] {
    for (std::string_view field : SplitFields(o.z)) x.push_back(ReadDouble(field));
  });
  // Exactly two fields: "0.01,0.9" gives EPS 0.01 and RHO 0.9, while "0.01" alone or a third field
  // is refused.
  if (x.size() != 2) throw InputError("--z " + o.z, "give EPS,RHO");
  path.z = std::array<double, 2>{x[0], x[1]};
  path.workers = sweep::WorkerCount(o.workers);
  // The empty list means no policy change, so the end model is built from the baseline alone.
  studies::CheckTransition(baseline, studies::TransitionEnd(baseline, {}, path), path);
  // Comes after the checks, so until here a signal keeps its earlier disposition; from here it
  // only sets a flag.
  CatchStopSignals();
  // Reserved before the solves, written whole after them.
  std::optional<WholeFile> csv;
  if (o.csv) csv.emplace(*o.csv, "--csv " + *o.csv, ExistingFile::kRefuse);
  const std::optional<studies::ShockResult> r = studies::Shock(baseline, path, AloneKeepGoing(job));
  if (!r) return AloneStopped(job, "firmdyn shock: ", "");
  bool sound = true;
  // Must follow the order of r->paths, as k indexes both.
  const char* names[4] = {"+EPS", "-EPS", "+EPS/2", "-EPS/2"};
  for (int k = 0; k < 4; ++k) {
    for (const RunWarning& w : studies::TransitionWarnings(r->paths[k])) {
      WriteStderr(DiagnosticLine("firmdyn shock: warning: the path at " + std::string(names[k]) +
                                 ": " + w.text));
    }
    // Once one path is unsound the rest are no longer tested, but their warnings are still printed
    // by the loop above.
    sound = sound && studies::TransitionSound(r->paths[k]);
  }
  if (csv) csv->Write(studies::ShockCsv(*r));
  WriteStdout(Table(*r));
  // --strict changes only the exit status; the CSV and the table are already out.
  return o.strict && !sound ? kExitUnsound : 0;
}

}  // namespace

CLI::App* AddShockCommand(CLI::App& app, Action& action, const CommandContext& context) {
  // Shared because parsing writes into it and the action reads it after this function has
  // returned.
  auto o = std::make_shared<ShockOptions>();
  CLI::App* sub = app.add_subcommand(
      "shock",
      "the responses to an aggregate productivity shock of both signs, and their linearity");
  sub->allow_extras();
  o->model.Add(*sub);
  sub->add_option("--z", o->z, "EPS,RHO: z_t = 1 + EPS RHO^t for t below the horizon")->required();
  // The defaults in the help are read from the freshly built options, so they follow the library's
  // own values.
  sub->add_option("--periods", o->path.periods,
                  "H: the horizon (default " + std::to_string(o->path.periods) + ")");
  sub->add_option("--tol", o->path.tol,
                  "X: a path ends when the distribution is within X (relative) of the stationary "
                  "one (default " +
                      RealText(o->path.tol) + ")");
  sub->add_option(
      "--max-iter", o->path.max_iter,
      "N: iterations of each wage path (default " + std::to_string(o->path.max_iter) + ")");
  sub->add_option("--csv", o->csv,
                  "FILE: t, then z and the responses irf_X at +EPS, z_neg and irf_X_neg at -EPS");
  sub->add_option("--jobs", o->workers,
                  "N workers for the stationary solves and the four paths (default: every core "
                  "the process may use)");
  sub->add_flag("--strict", o->strict,
                "exit with status 3 when a path or a stationary solve did not converge or its "
                "welfare is not defined");
  sub->callback(
      [o, &action, &context] { action = [o, &context] { return Shock(*o, context.job); }; });
  return sub;
}

}  // namespace firm::cli
