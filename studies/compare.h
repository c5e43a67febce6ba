// studies/compare.h - a model without and with a policy: every statistic's change, and welfare.
//
// The policy is a set of parameters (hire_cost, fire_cost, output_tax, or
// any other) given on top of the baseline model. Both models are solved as
// sweep points are. For every statistic of the mode: the baseline value, the
// policy value, the change and the change in percent of the baseline. In
// wage mode also the welfare change as a consumption equivalent,
//   lambda = exp(U1 - U0) - 1,  U = log(output) - disutility * labor,
// the utility of the household of the free-entry economy (labor and output
// are the record's, scaled by MM).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stats/stat_fields.h"
#include "sweep/sweep_plan.h"

namespace firm::studies {

struct CompareTable {
  struct Line {
    const StatField* stat;
    double baseline, policy, change, percent;
  };
  std::vector<Line> lines;
  std::optional<double> welfare;         // wage mode only
  std::string baseline_row, policy_row;  // the record rows, points 0 and 1
};

// The policy model: the baseline with each "NAME=VALUE" of `policy` set
// (--policy), as text or as typed values; throws InputError.
ModelSpec PolicyModel(const ModelSpec& baseline, const std::vector<std::string>& policy);
ModelSpec PolicyModel(const ModelSpec& baseline,
                      const std::vector<std::pair<std::string, ParamValue>>& policy);

// The welfare change from the record b (parameters pb) to p (pp) as a
// consumption equivalent, exp(U1 - U0) - 1 with U = log(output) - disutility
// * labor: the household of the free-entry economy (wage mode).
double ConsumptionEquivalent(const Statistics& b, const Parameters& pb, const Statistics& p,
                             const Parameters& pp);

// Solves both on up to two workers; `poll` as in SolveAll. Returns nullopt
// when stopped.
std::optional<CompareTable> Compare(const ModelSpec& baseline, const ModelSpec& policy, int jobs,
                                    const std::function<bool()>& poll);

}  // namespace firm::studies
