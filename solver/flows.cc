// solver/flows.cc - progress lines around the solver's reporting points.
#include "solver/flows.h"

#include <unistd.h>

#include <charconv>  // std::to_chars
#include <string>

#include "io/text_format.h"
#include "solver/clock.h"
#include "solver/distribution.h"
#include "solver/value_iteration.h"
#include "solver/wage_iteration.h"
#include "stats/report.h"

namespace firm {
namespace {

void Stamp(TextSink& log, std::string_view label, int number) {
  const Field10 date = DateFieldNow();  // date first, then time
  const Field10 time = TimeFieldNow();
  log.Write([&](std::string& out) {
    AppendStampLine(out, label, number, View(date), View(time));
  });
}

// The error alone on the console, then "error = " in the log.
void ErrorLines(RunFiles& files, double err) {
  files.console.Write([err](std::string& out) { AppendFreeFormLine(out, err); });
  files.log.Write([err](std::string& out) { AppendLabelValueLine(out, "error = ", err); });
}

// LoopWarning returns an empty line for a converged loop, and then nothing is written. The line
// goes straight to stderr in one call, past the console and log sinks, and its result is dropped,
// so a warning that cannot be written does not change the run.
void Warn(const Flow& flow, const char* loop, const char* unit, const LoopOutcome& outcome) {
  const std::string line = LoopWarning(flow.program_name, loop, unit, outcome);
  if (!line.empty()) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  }
}

class SweepLines : public ValueObserver {
 public:
  explicit SweepLines(RunFiles& files) : files_(files) {}
  void BeforeSweep(const ModelState& s) override { Stamp(files_.log, "Iteration ", s.iter); }
  void AfterSweep(const ModelState& s) override { ErrorLines(files_, s.Err); }

 private:
  RunFiles& files_;
};

// FinishRun uses this for both programs, so the distribution's error lines look the same whichever
// flow came before.
class StepLines : public DistributionObserver {
 public:
  explicit StepLines(RunFiles& files) : files_(files) {}
  void AfterStep(const ModelState& s) override { ErrorLines(files_, s.Err); }

 private:
  RunFiles& files_;
};

// Holds the whole flow rather than only its files, because Warn also needs the program name. Flow
// is kept by reference and must outlive this object.
class WageLines : public WageObserver {
 public:
  explicit WageLines(Flow& flow) : flow_(flow) {}
  void BeforeWageIteration(int i) override { Stamp(flow_.files.log, "Wage Iteration ", i); }
  // The inner value solve prints no sweep lines of its own. Its outcome is still checked once per
  // wage iteration, so a solve that hits its cap at several wages warns each time.
  void AfterValueSolve(int, const LoopOutcome& solve) override {
    Warn(flow_, "value function iteration", "sweeps", solve);
  }
  void NotConverged(double err_ce, const ModelState& s) override {
    const double wage = s.wage;
    flow_.files.console.Write([&](std::string& out) {
      AppendFreeFormLine(out, "error ce", err_ce);
      AppendFreeFormLine(out, "converged wage", wage);
    });
    flow_.files.log.Write([&](std::string& out) {
      AppendLabelValueLine(out, "error ce= ", err_ce);
      AppendLabelValueLine(out, "wage = ", wage);
    });
  }
  void Converged(const ModelState& s) override {
    const double wage = s.wage;
    flow_.files.log.Write(
        [&](std::string& out) { AppendLabelValueLine(out, "converged wage= ", wage); });
    flow_.files.console.Write(
        [&](std::string& out) { AppendFreeFormLine(out, "converged wage", wage); });
  }

 private:
  Flow& flow_;
};

// The result files are left out, as they are written only at the end of FinishRun.
void FlushProgress(RunFiles& files) {
  files.console.Flush();
  files.log.Flush();
}

// Distribution, statistics report and result files: the end of both flows.
void FinishRun(Flow& flow, Program program) {
  StepLines step_lines(flow.files);
  // The argument is evaluated first, so the whole distribution loop runs before Warn sees its
  // outcome. A warning does not stop the run: the statistics and result files then use the last
  // distribution reached.
  Warn(flow, "distribution iteration", "steps", SolveDistribution(flow.s, &step_lines));
  FlushProgress(flow.files);
  ReportStatistics(flow.s, flow.st, program, flow.files.console, flow.files.log);
  FlushProgress(flow.files);
  WriteResultFiles(flow.s, flow.st, flow.files.results);
}

}  // namespace

// The text ends in a newline so that Warn can write it as it stands. With at_cap set, 500 sweeps
// and a last error of 0.25, it ends "stopped at its cap of 500 sweeps without converging; last
// error 0.25".
std::string LoopWarning(const char* program_name, const char* loop, const char* unit,
                        const LoopOutcome& outcome) {
  if (outcome.converged()) return {};
  // A 32-bit int needs at most 11 characters and the shortest form of a double at most 24, so both
  // conversions fit and their error codes need no check. to_chars writes no terminating zero,
  // hence the strings are built up to the returned pointers.
  char count[16], err[32];
  const auto c = std::to_chars(count, count + sizeof count, outcome.iterations);
  const auto e = std::to_chars(err, err + sizeof err, outcome.last_error);
  const std::string n(count, c.ptr), x(err, e.ptr);
  // A NaN is never greater than the tolerance, so it ends a loop just as a small error does. This
  // warning is what tells the two apart.
  if (outcome.error_is_nan()) {
    return std::string(program_name) + ": warning: " + loop + " ended on a NaN error after " +
           n + " " + unit + ", taken as converged\n";
  }
  return std::string(program_name) + ": warning: " + loop + " stopped at its cap of " + n +
         " " + unit + " without converging; last error " + x + "\n";
}

void RunFixedWage(Flow& flow) {
  // Must come before the solve, which builds its wage bill from s.wage.
  flow.s.wage = 1.0;
  SweepLines sweep_lines(flow.files);
  Warn(flow, "value function iteration", "sweeps", SolveValueFunction(flow.s, &sweep_lines));
  FlushProgress(flow.files);
  FinishRun(flow, Program::kFixedWage);
}

// Any value other than kFixedWage takes the wage equilibrium.
void RunFlow(Program program, Flow& flow) {
  if (program == Program::kFixedWage) {
    RunFixedWage(flow);
  } else {
    RunWageEquilibrium(flow);
  }
}

void RunWageEquilibrium(Flow& flow) {
  // Only a starting point here: the wage iteration moves s.wage, and FinishRun works with the
  // state it leaves.
  flow.s.wage = 1.0;
  WageLines wage_lines(flow);
  // Covers the outer loop alone; the value solves inside it are warned about through wage_lines.
  Warn(flow, "wage iteration", "wage iterations", SolveWage(flow.s, wage_lines));
  FlushProgress(flow.files);
  FinishRun(flow, Program::kWageEquilibrium);
}

}  // namespace firm
