// cli/calibrate_command.cc - firmdyn calibrate: fit free parameters to targets.
//
// Prints a table of the targets (model value, target, relative deviation,
// weight) and of the free parameters (value, bounds, on a bound), the
// evaluations, the time and why the search stopped; writes the calibrated
// model as a config file that firmdyn solve --config reads back to the same
// statistics. SIGINT, SIGTERM or SIGHUP stops the search: the best model so
// far is printed and written, marked as interrupted, and the status is 128
// plus the signal.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "base/errors.h"
#include "calibrate/calibration.h"
#include "calibrate/inference_csv.h"
#include "calibrate/moments_file.h"
#include "cli/command.h"
#include "cli/stop_signals.h"
#include "input/config_file.h"
#include "io/fd_write.h"
#include "io/text_sink.h"
#include "program/whole_file.h"
#include "sweep/sweep_plan.h"

namespace firm::cli {
namespace {

// Options are gathered as text, checked into one calibrate::Problem, compared between the
// processes of a job, searched by all of them and written out by the leader alone.
// AddCalibrateCommand ties the flags to a CalibrateOptions and stores an Action, which runs
// CalibrateCommand after parsing: ProblemOf, Begin, Search, then WriteResult. The output files are
// opened in the callback handed to Begin, ahead of the search, and get their contents only after
// it. A caught stop signal is read twice: Search uses it to end the work, WriteResult to choose
// the exit status.
struct CalibrateOptions {
  ModelOptions model;
  std::vector<std::string> free;
  std::vector<std::string> targets;
  std::string moments, moments_cov, weighting = "identity", inference_out;
  std::string step = RealText(calibrate::kDefaultStep),
              tol_dev = RealText(calibrate::kDefaultTolDev);
  bool inference = false;
  long long max_evals = calibrate::kDefaultMaxEvals;
  std::optional<long long> workers;  // --jobs
  std::string seed = "0";
  std::string out = "calibrated.conf";
  bool progress = false;
  bool quiet = false;
  bool strict = false;
};

// Pads each cell to its width and adds one space, then strips the spaces at the line's end. Cells
// {"a", 3} and {"b", 2} give "a", three spaces, "b" and a newline. A text longer than its width is
// kept whole and pushes the later cells to the right.
std::string Row(std::initializer_list<std::pair<std::string, size_t>> cells) {
  std::string line;
  for (const auto& [text, width] : cells) {
    line += text;
    // The widths are unsigned: without this test a longer text would make the difference wrap to a
    // huge count.
    if (text.size() < width) line.append(width - text.size(), ' ');
    line += ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// The estimate's standard errors, identification, sensitivity and fit.
std::string InferenceText(const calibrate::Problem& problem, const calibrate::Result& r) {
  // Read without a check: the caller must have seen that r.inference is set, as ResultText does.
  const calibrate::Inference& in = *r.inference;
  const auto yes = [](bool b) { return std::string(b ? "yes" : "no"); };
  std::string out = "\nestimation (" + std::string(calibrate::WeightingName(problem.weighting)) +
                    " weighting; the Jacobian by differences at a step of " +
                    RealText(problem.step) + " of each parameter's bounds, and half of it)\n";
  constexpr size_t w = kTableRealWidth;
  out += Row({{"parameter", 18},
              {"estimate", 24},
              {"se", w},
              {"lower 95%", w},
              {"upper 95%", w},
              {"smooth", 6},
              {"identified", 10},
              {"one-sided", 9}});
  for (size_t j = 0; j < problem.free.size(); ++j) {
    const calibrate::FreeParam& f = problem.free[j];
    out += Row({{f.info->name, 18},
                {ValueText(*f.info, r.best), 24},
                {TableReal(in.se[j]), w},
                {TableReal(in.lower[j]), w},
                {TableReal(in.upper[j]), w},
                {yes(in.smooth[j]), 6},
                {yes(in.identified[j]), 10},
                {yes(in.one_sided[j]), 9}});
  }
  out += "singular values (scaled by the parameters' widths):";
  for (const double v : in.singular_values) out += " " + RealText(v);
  out += "; condition number " + RealText(in.condition) + "\n";
  out += "\nsensitivity: how each parameter moves with its target, -(G'WG)^-1 G'W\n";
  // The number of columns depends on the targets, so these lines are built by Cell instead of
  // Row's fixed list. A width of 19 is Row's 18 plus its space, which keeps the first column as
  // wide as in the table above.
  std::string head = Cell("parameter", 19);
  for (const calibrate::CalibrationTarget& t : problem.targets) head += Cell(t.stat->name, w + 1);
  while (!head.empty() && head.back() == ' ') head.pop_back();
  out += head + "\n";
  // One line per parameter and one column per target, in the order of problem.free and
  // problem.targets; the header loop above relies on the same target order.
  for (Eigen::Index j = 0; j < in.parameters(); ++j) {
    std::string line = Cell(problem.free[static_cast<size_t>(j)].info->name, 19);
    for (Eigen::Index i = 0; i < in.targets(); ++i)
      line += Cell(TableReal(in.sensitivity(j, i)), w + 1);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  // An empty no_j_statistic means that the statistic exists, and only then is j_dof dereferenced.
  // Otherwise the string holds the reason, which is printed in its place.
  if (in.no_j_statistic.empty()) {
    out += "\nJ statistic " + RealText(in.j_stat) + " with " + std::to_string(*in.j_dof) +
           (*in.j_dof == 1 ? " degree" : " degrees") + " of freedom, p-value " +
           RealText(in.j_pvalue) + "\n";
  } else {
    out += "\nJ statistic: " + in.no_j_statistic + "\n";
  }
  for (const std::string& note : in.notes) out += "note: " + note + "\n";
  return out;
}

// The calibration's problem as text, for checking that every process of the
// job has the same.
std::string ProblemText(const calibrate::Problem& problem) {
  std::string text = std::string(ModeName(problem.mode)) + "\n" + ConfigText(problem.base);
  for (const calibrate::FreeParam& f : problem.free) {
    text +=
        std::string("free ") + f.info->name + " " + RealText(f.lo) + " " + RealText(f.hi) + "\n";
  }
  for (const calibrate::CalibrationTarget& t : problem.targets) {
    text += std::string("target ") + t.stat->name + " " + RealText(t.value) + " " +
            RealText(t.weight) + "\n";
  }
  return text + std::to_string(problem.max_evals) + " " + std::to_string(problem.seed) + "\n";
}

// The problem the options describe.
calibrate::Problem ProblemOf(const CalibrateOptions& o) {
  calibrate::CalibrationInput input;
  input.model = o.model.Build();
  for (const std::string& f : o.free) input.free.push_back(calibrate::FreeFromText(f));
  // A moments file comes first and the --target options are appended to it: three rows and two
  // options make five targets. With neither, input.targets stays unset, which asks for the
  // report's eight.
  if (!o.moments.empty()) input.targets = calibrate::ReadMomentsFile(o.moments);
  if (!o.targets.empty()) {
    // Only without a moments file is there no list yet; an emplace after reading one would throw
    // its targets away.
    if (!input.targets) input.targets.emplace();
    for (const std::string& t : o.targets) input.targets->push_back(calibrate::TargetFromText(t));
  }
  if (!o.moments_cov.empty()) input.covariance = calibrate::ReadCovarianceFile(o.moments_cov);
  input.weighting = calibrate::WeightingFromText(o.weighting);
  // Naming a file for the inference is enough to ask for it, so --inference-out works without
  // --inference.
  input.inference = o.inference || !o.inference_out.empty();
  input.step = o.step;
  input.tol_dev = o.tol_dev;
  input.max_evals = o.max_evals;
  input.workers = sweep::WorkerCount(o.workers);
  // The seed stays text until here because its range reaches 2^64 - 1, beyond the signed long long
  // of the other counts.
  input.seed = calibrate::ReadSeed(o.seed);
  return calibrate::MakeProblem(input);
}

// The tables of the targets and of the free parameters, and the search's
// summary (loss, evaluations, why it stopped), then the inference's.
std::string ResultText(const calibrate::Problem& problem, const calibrate::Result& r,
                       const tasks::Job& job) {
  std::string out;
  constexpr size_t w = kTableRealWidth;
  out += Row({{"target", 18}, {"model", w}, {"target", w}, {"deviation", w}, {"weight", 6}});
  // model_values and deviations are indexed like problem.targets, and bounds below like
  // problem.free.
  for (size_t i = 0; i < problem.targets.size(); ++i) {
    const auto& t = problem.targets[i];
    out += Row({{t.stat->name, 18},
                {TableReal(r.model_values[i]), w},
                {TableReal(t.value), w},
                {TableReal(r.deviations[i]), w},
                {RealText(t.weight), 6}});
  }
  out += "\n";
  out += Row({{"parameter", 18}, {"value", 24}, {"lower", 12}, {"upper", 12}, {"on a bound", 10}});
  for (size_t j = 0; j < problem.free.size(); ++j) {
    const calibrate::FreeParam& f = problem.free[j];
    // ValueText reads a parameter out of a whole model, so each bound is put into a copy of the
    // best model through the member pointer info->real. The bounds are then printed in the same
    // form as the value beside them.
    Parameters lo = r.best, hi = r.best;
    lo.*f.info->real = f.lo;
    hi.*f.info->real = f.hi;
    out += Row({{f.info->name, 18},
                {ValueText(*f.info, r.best), 24},
                {ValueText(*f.info, lo), 12},
                {ValueText(*f.info, hi), 12},
                {calibrate::BoundName(r.bounds[j]), 10}});
  }
  char timing[64];
  std::snprintf(timing, sizeof timing, "%.2f s", r.seconds);
  // For 200 evaluations in 1.5 seconds with 4 workers on each of 2 ranks this reads "evaluations
  // 200 in 1.50 s on 4 workers per rank, 2 ranks". The rank part is left out for a job of one
  // process, and the text in parentheses when infinite_loss is empty.
  out += "\nloss " + RealText(r.loss) +
         (r.infinite_loss.empty() ? "" : " (" + r.infinite_loss + ")") + ", largest deviation " +
         RealText(r.largest_deviation) + " (relative)\nevaluations " +
         std::to_string(r.evaluations) + " in " + timing + " on " +
         std::to_string(problem.workers) + (problem.workers == 1 ? " worker" : " workers") +
         (job.Size() > 1 ? " per rank, " + std::to_string(job.Size()) + " ranks" : "") +
         "\nstopped: " + r.stop_reason + "\n";
  if (r.inference) out += InferenceText(problem, r);
  return out;
}

// The search on every process of the job, with the leader's progress line
// when `show`.
calibrate::Result Search(const calibrate::Problem& problem, tasks::Job& job, bool show) {
  // Each call starts with a carriage return and no newline, so the line is redrawn in place.
  // Search has to end it with a newline before other text goes to stderr.
  const auto progress = [&](const calibrate::Progress& p) {
    if (!show) return;
    std::string line =
        "\revaluations " + std::to_string(p.evaluations) + "  best loss " + RealText(p.best_loss);
    for (const auto& f : problem.free)
      line += "  " + std::string(f.info->name) + "=" + ValueText(*f.info, p.best);
    WriteStderr(line);
  };
  try {
    // The third argument tells the search whether to go on: it turns false once a stop signal is
    // caught. That way out is a normal return with the best model so far, not an exception.
    calibrate::Result r = calibrate::Calibrate(
        problem, progress, [] { return CaughtSignal() == 0; }, job);
    if (show) WriteStderr("\n");
    return r;
  } catch (const std::bad_alloc&) {
    // The shift by 20 turns bytes into whole MiB, rounding down, and the 1 makes up for the
    // remainder: 5,000,000 bytes give 4 + 1 = 5. WorkerBytes is the need of one worker, hence
    // "each".
    throw RunError(kExitNoMemory, "cannot allocate the models of " +
                                      std::to_string(problem.workers) + " workers (about " +
                                      std::to_string((problem.WorkerBytes() >> 20) + 1) +
                                      " MiB each); fewer --jobs may fit");
  } catch (const RunError&) {  // the leader is gone, or ended the job
    // Ends the progress line, so that the message RunCommand prints for this error starts on a
    // line of its own.
    if (show) WriteStderr("\n");
    throw;
  }
}

// The leader's part after the search: the model's file (and the
// inference's), the table, the warnings and the exit status.
int WriteResult(const CalibrateOptions& o, const calibrate::Problem& problem,
                const calibrate::Result& r, WholeFile& conf, WholeFile* inference_file,
                tasks::Job& job) {
  // Built before any file is written, because the path for a failed write prints it too.
  const std::string out = ResultText(problem, r, job);
  // The model first: a console that cannot be written must not lose it.
  const std::string solve_back =
      std::string("firmdyn solve --mode ") + ModeName(problem.mode) + " --config " + o.out;
  try {
    // The text before ConfigText consists of lines starting with "#", which keeps the file
    // readable as a config. A lost job is named ahead of an interruption when both are set.
    const std::string text = std::string("# calibrated by firmdyn calibrate") +
                             (r.lost_status != 0 ? " (the job ended: the best model so far)"
                              : r.interrupted    ? " (interrupted: the best model so far)"
                                                 : "") +
                             "; loss " + RealText(r.loss) + "\n# " + solve_back +
                             " reproduces its statistics\n" + ConfigText(r.best);
    conf.Write(text);
    // Without inference (the search stopped first) an earlier file stays as it was.
    if (inference_file && r.inference) inference_file->Write(calibrate::InferenceCsv(problem, r));
  } catch (const RunError&) {
    // WriteAll reports a failure by its return value, ignored here. WriteStdout would throw and so
    // replace the file's error, which is the one to pass on.
    WriteAll(STDOUT_FILENO, out);  // the table at least
    throw;
  }
  if (!o.quiet) {
    WriteStdout(out + "model written to " + o.out + " (" + solve_back + ")" +
                (!inference_file ? ""
                 : r.inference   ? ", inference to " + o.inference_out
                                 : std::string(", inference not written (") +
                                     (r.lost_status != 0 ? "the job ended" : "interrupted") + ")") +
                "\n");
  }
  // Printed under --quiet as well, which silences only the table and the progress line.
  WriteWarnings("firmdyn calibrate", r.warnings);
  // The order of these tests ranks the endings: a lost job first, then a stop signal, and --strict
  // only for a search that ran to its own end. SIGINT, signal 2, gives 130.
  if (r.lost_status != 0) {
    WriteStderr(DiagnosticLine("firmdyn calibrate: " + r.lost_reason));
    return r.lost_status;
  }
  if (r.interrupted) return SignalStatus(CaughtSignal());
  // Without --strict an unsound model still ends with 0; with it, either a failed convergence or a
  // model that is not viable is enough for kExitUnsound.
  return o.strict && !(r.solves_converged && r.viable) ? kExitUnsound : 0;
}

int CalibrateCommand(const CalibrateOptions& o, const CommandContext& context) {
  if (o.out.empty()) throw InputError("--out", "no file given");
  // Both outputs replace existing files, so a name shared with an input would cost the user that
  // input. The check stands before ProblemOf, which reads the inputs, and before any output is
  // opened.
  std::vector<NamedFile> inputs = o.model.Inputs();
  inputs.push_back({"--moments", o.moments});
  inputs.push_back({"--moments-cov", o.moments_cov});
  CheckOutputsApart(inputs, {{"--out", o.out}, {"--inference-out", o.inference_out}});
  calibrate::Problem problem = ProblemOf(o);
  // Both files are reserved before the search, so that a file that cannot
  // be written is found before the work, not after it, and written whole at
  // the end (the old files stay until then).
  std::optional<WholeFile> conf, inference_file;
  // The plan carries the problem as text for the comparison, the wanted workers and the bytes each
  // one needs. The lambda fills conf and inference_file by reference; the leader dereferences conf
  // after the search and so depends on the lambda having run there.
  const tasks::Started started = Begin(
      context, {ProblemText(problem), problem.workers, problem.WorkerBytes(), {}, [&] {
                  conf.emplace(o.out, "--out " + o.out, ExistingFile::kReplace);
                  if (!o.inference_out.empty()) {
                    inference_file.emplace(o.inference_out, "--inference-out " + o.inference_out,
                                           ExistingFile::kReplace);
                  }
                }});
  if (!started.go) return started.status;
  // The start may settle on another count than the options asked for. It is stored before Search,
  // since the memory message and the summary both print problem.workers.
  problem.workers = started.workers;
  tasks::Job& job = context.job;
  // --quiet wins over a terminal, and ranks other than the leader never draw the line.
  const bool show = job.Leads() && !o.quiet && (o.progress || ::isatty(STDERR_FILENO));
  const calibrate::Result r = Search(problem, job, show);
  // This test must follow Search, which every process takes part in. The other ranks then end with
  // 0 and leave files, table and status to the leader.
  if (!job.Leads()) return 0;
  return WriteResult(o, problem, r, *conf, inference_file ? &*inference_file : nullptr, job);
}

}  // namespace

CLI::App* AddCalibrateCommand(CLI::App& app, Action& action, const CommandContext& context) {
  // Parsing writes into these fields after this function has returned, and the action reads them
  // later still. The copies of the pointer in the lambdas keep them alive.
  auto o = std::make_shared<CalibrateOptions>();
  CLI::App* sub =
      app.add_subcommand("calibrate", "choose free parameters to meet target statistics");
  // Lets unknown arguments through the parser, so that CheckExtras can name the first one and
  // suggest a similar option.
  sub->allow_extras();
  o->model.Add(*sub, ModeName(calibrate::kDefaultMode));
  sub->add_option("--free", o->free,
                  "NAME=LO:HI[:START]: a real parameter to choose within [LO, HI], the search "
                  "starting at START (default: the model's value)");
  sub->add_option(
      "--target", o->targets,
      "STAT=VALUE[~SE][@WEIGHT]: a statistic of the record, with the standard error of its "
      "data moment (default: the report's eight targets)");
  sub->add_option("--moments", o->moments,
                  "FILE: the targets from a CSV with the header statistic,value,se");
  sub->add_option("--moments-cov", o->moments_cov,
                  "FILE: the data moments' covariance, a square CSV named by statistic");
  sub->add_option("--weighting", o->weighting,
                  "identity (relative deviations, default), diagonal (levels over SE^2) or "
                  "optimal (the inverse covariance)");
  sub->add_flag("--inference", o->inference,
                "standard errors, identification and fit after the search (also when the "
                "targets carry standard errors)");
  sub->add_option("--step", o->step,
                  "H: the Jacobian's step as a share of each parameter's bounds (default " +
                      RealText(calibrate::kDefaultStep) + ")");
  sub->add_option("--tol-dev", o->tol_dev,
                  "X: the search ends once every relative deviation is within X (default " +
                      RealText(calibrate::kDefaultTolDev) + ")");
  sub->add_option("--inference-out", o->inference_out,
                  "FILE: the estimates, standard errors, Jacobian, sensitivity and singular "
                  "values as CSV");
  sub->add_option(
      "--max-evals", o->max_evals,
      "N: at most N solves (default " + std::to_string(calibrate::kDefaultMaxEvals) + ")");
  sub->add_option("--jobs", o->workers,
                  "N workers (default: every core the process may use; under MPI, per rank)");
  sub->add_option("--seed", o->seed,
                  "S: the seed of the search's design, 0 to 18446744073709551615 (default 0)");
  sub->add_option("--out", o->out, "FILE for the calibrated model (default calibrated.conf)");
  CLI::Option* progress =
      sub->add_flag("--progress", o->progress, "progress on stderr even when it is not a terminal");
  // Giving both flags is a parse error, which RunCommand reports as a usage error.
  sub->add_flag("--quiet", o->quiet,
                "nothing on the console but warnings and errors (no progress, no table)")
      ->excludes(progress);
  sub->add_flag("--strict", o->strict,
                "exit 3 when the calibrated model did not converge or is not viable");
  // Parsing only stores the action. RunCommand calls it after CheckExtras, so a mistyped option is
  // refused before any file is read. The context is held by reference and has to outlive that
  // call.
  sub->callback(
      [o, &action, &context] { action = [o, &context] { return CalibrateCommand(*o, context); }; });
  return sub;
}

}  // namespace firm::cli
