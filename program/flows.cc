// program/flows.cc - progress lines around the solver's reporting points.
#include "program/flows.h"

#include <unistd.h>

#include <charconv>  // std::to_chars

#include "core/float_mode.h"
#include "core/real_text.h"
#include "io/fd_write.h"
#include "io/text_format.h"
#include "program/clock.h"
#include "program/report.h"
#include "program/warnings.h"
#include "solver/distribution.h"
#include "solver/value_iteration.h"
#include "solver/wage_iteration.h"

namespace firm {
namespace {

// Runs one solve from start to end: the value function at a fixed wage or the wage equilibrium,
// then the distribution, then the statistics. Observers passed to the solver turn its callbacks
// into console and log lines while it runs. SolveFlow is the common path: SolveQuietly enters it
// without files, and RunFlow follows it with WriteOutputs. Results and loop counts gather in the
// Run that the Flow refers to, so the outputs can only be written after the solve has filled it.
void Stamp(TextSink& log, std::string_view label, int number) {
  const Field10 date = DateFieldNow();  // date first, then time
  const Field10 time = TimeFieldNow();
  log.Write([&](std::string& out) { AppendStampLine(out, label, number, View(date), View(time)); });
}

// A named console line: "what number: name value (tolerance name tol)".
void NamedStepLine(std::string& out, std::string_view what, int number, std::string_view name,
                   double err, std::string_view tol_name, double tol) {
  // With number 12, error 0.00125 and tolerance 1e-06 this gives "Bellman step 12: largest change
  // of W 0.00125 (tolV 1e-06)".
  out.append(what);
  out.append(std::to_string(number));
  out.append(": ");
  out.append(name);
  out.push_back(' ');
  AppendSignificant(out, err);
  out.append(" (");
  out.append(tol_name);
  out.push_back(' ');
  AppendSignificant(out, tol);
  out.append(")\n");
}

// The error alone on the console (or `named` on firmdyn's), then "error = "
// in the log.
template <class Named>
void ErrorLines(const Flow& flow, double err, Named named) {
  // The files are used without a test: BellmanLines and StepLines, the callers, are made only for
  // a flow that has them.
  RunFiles& files = *flow.files;
  // Only kNamed is singled out. kOff takes the plain branch like kProgram; a console is silenced
  // in its sink, through Discard.
  if (flow.console == ConsoleLines::kNamed) {
    files.console.Write(named);
  } else {
    files.console.Write([err](std::string& out) { AppendFreeFormLine(out, err); });
  }
  files.log.Write([err](std::string& out) { AppendLabelValueLine(out, "error = ", err); });
}

// Records how the loop ended; the warnings are said once the run is solved.
void Note(StoppedLoop& loop, Flow& flow, const LoopOutcome& outcome) {
  // One loop that stopped early makes the whole run unconverged, and no later success sets it back
  // to true.
  flow.run.counts.converged = flow.run.counts.converged && outcome.converged();
  if (outcome.converged()) return;
  // Only the first failure's outcome is kept, while every one is counted: three value solves that
  // stop at their cap leave times at 3 and first from the earliest.
  if (loop.times++ == 0) loop.first = outcome;
}

// Progress of the value solve in fixed mode. It holds a reference to the flow, so it must not
// outlive it, and the flow must have files.
class BellmanLines : public ValueObserver {
 public:
  explicit BellmanLines(const Flow& flow) : flow_(flow) {}
  void BeforeBellmanStep(const ModelState& s) override {
    Stamp(flow_.files->log, "Iteration ", s.iter);
  }
  void AfterBellmanStep(const ModelState& s) override {
    ErrorLines(flow_, s.Err, [&s](std::string& out) {
      NamedStepLine(out, "Bellman step ", s.iter, "largest change of W", s.Err, "tolV", s.p.tolV);
    });
  }

 private:
  const Flow& flow_;
};

// The distribution's counterpart of BellmanLines, under the same conditions; it writes no stamp
// before a step.
class StepLines : public DistributionObserver {
 public:
  explicit StepLines(const Flow& flow) : flow_(flow) {}
  void AfterStep(const ModelState& s) override {
    ErrorLines(flow_, s.Err, [&s](std::string& out) {
      // The rule changes only the wording of the named line; the number is s.Err either way.
      const bool total = s.p.dist_rule == DistRule::kTotal;
      NamedStepLine(out, "distribution step ", s.iter,
                    total ? "total change of Mu" : "largest change of Mu", s.Err, "tolMu",
                    s.p.tolMu);
    });
  }

 private:
  const Flow& flow_;
};

// Made for quiet flows too, unlike the other two observers, because AfterValueSolve does the
// counting that a solve without files also needs. Each callback that writes therefore tests
// flow_.files itself.
class WageLines : public WageObserver {
 public:
  explicit WageLines(Flow& flow) : flow_(flow) {}
  void BeforeWageIteration(int i) override {
    // Kept because NotConverged and Converged are not given the iteration number, which their
    // named lines show.
    iteration_ = i;
    if (flow_.files) Stamp(flow_.files->log, "Wage Iteration ", i);
  }
  void AfterValueSolve(int, const LoopOutcome& solve) override {
    // A sum over the wage iterations: value solves of 40, 12 and 5 steps give 57.
    flow_.run.counts.bellman_steps += solve.iterations;
    Note(flow_.run.counts.value_loop, flow_, solve);
  }
  void NotConverged(double err_ce, const ModelState& s) override {
    if (!flow_.files) return;
    const double wage = s.wage;
    flow_.files->console.Write([&](std::string& out) {
      if (flow_.console == ConsoleLines::kNamed) {
        out.append("wage iteration ").append(std::to_string(iteration_));
        out.append(": free-entry error ");
        AppendSignificant(out, err_ce);
        out += " (tolWage ";
        AppendSignificant(out, s.p.tolWage);
        out += "), next wage ";
        AppendSignificant(out, wage);
        out += "\n";
        return;
      }
      // Both lines go through one Write, so they are committed together. The wage is the same
      // s.wage that the named form calls the next wage.
      AppendFreeFormLine(out, "error ce", err_ce);
      AppendFreeFormLine(out, "converged wage", wage);
    });
    flow_.files->log.Write([&](std::string& out) {
      AppendLabelValueLine(out, "error ce= ", err_ce);
      AppendLabelValueLine(out, "wage = ", wage);
    });
  }
  void Converged(const ModelState& s) override {
    if (!flow_.files) return;
    const double wage = s.wage;
    flow_.files->log.Write(
        [&](std::string& out) { AppendLabelValueLine(out, "converged wage= ", wage); });
    flow_.files->console.Write([&](std::string& out) {
      if (flow_.console == ConsoleLines::kNamed) {
        out.append("wage iteration ").append(std::to_string(iteration_));
        out.append(": free entry met at wage ");
        AppendSignificant(out, wage);
        out += "\n";
        return;
      }
      AppendFreeFormLine(out, "converged wage", wage);
    });
  }

 private:
  Flow& flow_;
  int iteration_ = 0;
};

// The sinks hold back lines after their first ones, so without this the end of one phase would
// stay in the buffer during the next. A failed write throws RunError from here and ends the solve.
void FlushProgress(Flow& flow) {
  if (!flow.files) return;
  flow.files->console.Flush();
  flow.files->log.Flush();
}

void SolveFixed(Flow& flow) {
  Run& run = flow.run;
  // The solve starts at the parameters' wage, whatever s.wage held before.
  run.s.wage = run.s.p.wage;
  // The lambda lets the observer exist only when there are files, and only for the length of the
  // call.
  const LoopOutcome solve = [&] {
    if (!flow.files) return SolveValueFunction(run.s, run.ws);
    BellmanLines bellman_lines(flow);
    return SolveValueFunction(run.s, run.ws, &bellman_lines);
  }();
  run.counts.bellman_steps += solve.iterations;
  Note(run.counts.value_loop, flow, solve);
}

void SolveWageEquilibrium(Flow& flow) {
  Run& run = flow.run;
  run.s.wage = run.s.p.wage;
  WageLines wage_lines(flow);
  const LoopOutcome wage = SolveWage(run.s, run.ws, wage_lines);
  run.counts.wage_iterations = wage.iterations;
  // This notes the outer loop alone; the value solves inside it were noted one by one in
  // AfterValueSolve. Either kind can mark the run unconverged.
  Note(run.counts.wage_loop, flow, wage);
}

}  // namespace

std::vector<std::string> ModelWarnings(const char* program_name, const Run& run) {
  std::vector<std::string> lines;
  for (const RunWarning& w : RunWarnings(run))
    lines.push_back(std::string(program_name) + ": warning: " + w.text + "\n");
  return lines;
}

void SolveFlow(Mode mode, Flow& flow) {
  // Every result is defined with flush-to-zero on: the solve sets it for
  // whichever thread calls it, and gives the caller its own mode back.
  const FlushToZeroScope flush_to_zero;
  Run& run = flow.run;
  if (mode == Mode::kFixed) {
    SolveFixed(flow);
  } else {
    SolveWageEquilibrium(flow);
  }
  // The value or wage lines are written out before the distribution starts.
  FlushProgress(flow);
  const DistributionOutcome dist = [&] {
    if (!flow.files) return SolveDistribution(run.s, run.ws);
    StepLines step_lines(flow);
    return SolveDistribution(run.s, run.ws, &step_lines);
  }();
  // The counts are filled before ModelWarnings below, which builds its lines from the run.
  run.counts.dist_steps = dist.iterations;
  run.counts.dist_change_total = run.s.DistChangeTotal;
  run.counts.dist_stop = dist.stop;
  Note(run.counts.distribution_loop, flow, dist);
  FlushProgress(flow);
  ComputeStatistics(run.s, mode, run.st);
  if (flow.files) {
    // The result files take the distribution arrays; a quiet solve leaves
    // them until they are asked for.
    ComputeDistributionArrays(run.s, run.st);
    for (const std::string& line : ModelWarnings(flow.program_name, run)) WriteStderr(line);
  }
}

// For a run solved without files, this has to come between the solve and WriteOutputs. It sets
// flush-to-zero itself because it runs outside SolveFlow's scope.
void MakeDistributionArrays(Run& run) {
  const FlushToZeroScope flush_to_zero;
  ComputeDistributionArrays(run.s, run.st);
}

void SolveQuietly(Mode mode, const Parameters& p, std::unique_ptr<Run>& run,
                  const std::atomic<bool>* stop, RowSplitter* split) {
  // The grids are built with the stop too: a large transition matrix takes
  // as long as many Bellman steps.
  if (run) {
    run->Reset(p, stop);
  } else {
    // If the constructor throws, run stays null and the next call makes a new one.
    run = std::make_unique<Run>(p, stop);
  }
  // Set on every call, null included, so that a reused run does not keep an earlier call's
  // pointers. They stay in the workspace after the return, so the next call must replace them
  // before they are used again.
  run->ws.stop = stop;
  run->ws.split = split;
  // The empty program name is never printed, since warnings are written only for a flow with
  // files.
  Flow flow{*run, nullptr, ""};
  SolveFlow(mode, flow);
}

void WriteOutputs(const Run& run, RunFiles& files) {
  // The report and the files are written in the mode the results were made in.
  const FlushToZeroScope flush_to_zero;
  // The report is flushed before the result files are begun, so a failure in those cannot hold it
  // back.
  WriteReport(run.st, files.console, files.log);
  files.console.Flush();
  files.log.Flush();
  WriteResultFiles(run.s, run.st, files.results);
}

void RunFlow(Mode mode, Flow& flow) {
  // If the solve throws, no report or result file is written. When it returns, the distribution
  // arrays are already made, because this flow has files.
  SolveFlow(mode, flow);
  WriteOutputs(flow.run, *flow.files);
}

}  // namespace firm
