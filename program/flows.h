// program/flows.h - the two flows and their progress lines.
//
// fixed mode: at the run's wage, a stamp line "Iteration k started at ..." in
// the log before every Bellman step, and after every step that did not
// converge its error on the console and "error = " in the log. Then the
// distribution.
// wage mode: from the run's first wage, per wage iteration a stamp line
// "Wage Iteration i started at ..." and a silent warm-started value solve,
// then "error ce" / "converged wage" on the console and "error ce= " /
// "wage = " in the log, or at convergence "converged wage= " in the log and
// "converged wage" on the console. Then the distribution.
// Both: after every distribution step that did not converge, its error on
// the console and "error = " in the log; then the statistics, the report and
// the result files. Those console lines are the two programs'; firmdyn's
// (ConsoleLines::kNamed) say what each number is, one line per step or wage
// iteration, its numbers to 6 significant digits (docs/console.md). The log
// is the same in both. Once solved, each of the run's warnings (a loop that
// stopped at its cap, on a NaN error or on a failure of its own, and what
// the model's numbers need said: program/warnings.h) gets one line on
// stderr; the console, the log and the status are unchanged. Without
// destinations a flow only solves.
// SolveFlow and RunFlow switch flush-to-zero and denormals-are-zero on for
// the calling thread (as Run::Reset does for the grids) and restore its mode
// on return: a caller on any thread gets the same bits without doing anything.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "program/run.h"
#include "solver/loop_outcome.h"

namespace firm {

// The console's progress lines: the programs' bare numbers, firmdyn's
// named ones, or none (the console off: not the report either).
enum class ConsoleLines { kProgram, kNamed, kOff };

struct Flow {
  Run& run;
  RunFiles* files;           // nullptr: no lines, no warnings
  const char* program_name;  // prefix of the warnings
  ConsoleLines console = ConsoleLines::kProgram;
};

// The solve, the distribution and the statistics of `mode`, with their
// lines when the flow has destinations; fills run.counts and run.st (its
// distribution arrays only when the flow has destinations).
void SolveFlow(Mode mode, Flow& flow);
// SolveFlow, then the report and the result files (the flow must have
// destinations).
void RunFlow(Mode mode, Flow& flow);

// The report and the result files of a solved run, its distribution
// arrays made (a flow with destinations makes them, MakeDistributionArrays
// otherwise).
void WriteOutputs(const Run& run, RunFiles& files);

// The distribution arrays of a solved run (NormMuSurv, sizedist, Mu1) when
// they are asked for, with flush-to-zero on as in the solve: once per solve,
// later calls change nothing.
void MakeDistributionArrays(Run& run);

// A worker's solve without destinations: `run` made for p the first time,
// reset for p afterwards (its memory reused), then SolveFlow. With `stop`,
// the solve throws SolveStopped between two Bellman or distribution steps once it is true;
// with `split`, its large steps run their blocks through it.
void SolveQuietly(Mode mode, const Parameters& p, std::unique_ptr<Run>& run,
                  const std::atomic<bool>* stop = nullptr, RowSplitter* split = nullptr);

// The stderr lines of a solved run's warnings (program/warnings.h), each
// after "PROGRAM: warning: ": what a flow with destinations writes.
std::vector<std::string> ModelWarnings(const char* program_name, const Run& run);

}  // namespace firm
