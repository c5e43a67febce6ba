// studies/solved_models.h - the few models of a study solved in one call: compare's pair,
// transition's pair, simulate's model.
//
// Each model keeps what the studies read of it: its state, statistics,
// record and warnings. A state is a model's whole arrays, so the models
// are solved where they are read: on the leading process of the job, on
// `workers` threads of it (both of a pair at once with two, the spare ones
// helping a model's steps where they split); the other processes of the
// job solve nothing. A study of many models whose records
// are enough (a sweep, refine's levels, compare's levels, a calibration)
// spreads them over the job's processes with Job::Map instead.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/model_state.h"
#include "input/model_spec.h"
#include "program/record.h"
#include "program/warnings.h"
#include "stats/statistics.h"
#include "tasks/done_count.h"
#include "tasks/job.h"

namespace firm::studies {

struct SolvedModel {
  Parameters params;  // as solved
  ModelState s;
  Statistics st;
  Record record;
  std::vector<RunWarning> warnings;
  uint8_t warning_bits = 0;  // their kinds (WarningBits)
  bool sound = false;        // converged and viable
};

// The models of `specs` (each checked, in its mode), in their order;
// `poll` as in tasks::RunTasks, each model solved adding one to `solved`.
// nullopt when stopped, and on a process of the job that does not lead.
std::optional<std::vector<SolvedModel>> SolveModels(const std::vector<ModelSpec>& specs,
                                                    int workers, const std::function<bool()>& poll,
                                                    tasks::Job& job = tasks::Alone(),
                                                    tasks::DoneCount* solved = nullptr);

}  // namespace firm::studies
