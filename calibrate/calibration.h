// calibrate/calibration.h - the parameters that best meet target statistics.
//
// The loss of a model is  sum over targets of weight ((model - target) / target)^2,
// with (model - target)^2 for a target of 0; a model whose loops stop at a
// cap, on a NaN or a failure, or whose statistic is not a number, has an
// infinite loss. The statistics are step functions of the parameters (the
// choices are grid points) with cliffs where a productivity point starts or
// stops exiting, so the search is global first and local second:
//   1. a space-filling design over the box of free parameters (a Latin
//      hypercube drawn from the seed, plus the starting model), solved on
//      the workers;
//   2. from the best distinct points of the design, local searches with
//      NLopt's bounded Nelder-Mead simplex (it compares values only, so it
//      needs no smoothness), one per worker at a time;
//   3. the best model found; a model that meets every target within
//      tol_dev ends the search (the design's best skips the local searches,
//      a local search stops at it);
//   4. with inference, the statistics at the Jacobian's points around it,
//      on the workers, and what calibrate/inference.h derives from them.
// Every evaluation holds each free value by its parameter's class (a single
// is rounded to the nearest float), so the model written as text solves back
// to the same bits. Each design point and each local search is fixed by the
// seed alone, and the best is chosen by (loss, order), so the result does not
// depend on the number of workers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calibrate/inference.h"
#include "calibrate/problem.h"
#include "core/params.h"
#include "program/warnings.h"
#include "tasks/job.h"

namespace firm::calibrate {

struct Progress {
  int64_t evaluations;
  double best_loss;
  const Parameters& best;
};

struct Result {
  Parameters best;  // resolved, free values as held
  double loss = 0;
  std::string infinite_loss;         // why the loss is infinite; empty when it is finite
  std::vector<double> model_values;  // per target, at `best`
  std::vector<double> deviations;    // per target: Deviation(model value, target)
  std::vector<Bound> bounds;         // per free parameter: where its value lies
  bool solves_converged = false;     // the best model's loops converged
  bool search_converged = false;     // every local search met its stopping rule
  bool viable = false;               // the best model's economy is viable
  std::vector<RunWarning> warnings;  // the best model's
  int64_t evaluations = 0;
  double seconds = 0;
  std::string stop_reason;
  bool interrupted = false;
  // Another process of the job failed or was stopped: the search ended
  // there, with the best model so far; the failure's status and reason.
  int lost_status = 0;
  std::string lost_reason;
  double largest_deviation = 0;        // of the targets' relative deviations, in magnitude
  std::optional<Inference> inference;  // when the problem asks for it
};

// The base model with the free values x, each held by its class.
Parameters WithFree(const Problem& problem, const std::vector<double>& x);
// The loss of a model's statistics (infinite when it did not converge).
double Loss(const Problem& problem, const Statistics& st, bool converged);
// True when the model converged and every target's relative deviation is
// within problem.tol_dev: the search has nothing left to find.
bool WithinTolerance(const Problem& problem, const Statistics& st, bool converged);

// `progress` is called on the calling thread about every 50 ms; `keep_going`
// too, and the search stops (with the best so far) when it returns false:
// no new solve starts, in the design or inside a local search. The design
// points and the local searches run on the processes of the job; the result
// is the same on any job, and empty on a process that does not lead it.
// When another process of the job fails, the leader ends the search with
// the best model so far (lost_status); the others' Map throws.
Result Calibrate(const Problem& problem, const std::function<void(const Progress&)>& progress,
                 const std::function<bool()>& keep_going, tasks::Job& job = tasks::Alone());

}  // namespace firm::calibrate
