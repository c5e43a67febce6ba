// cli/sweep_plan.h - a sweep's command line, checked: its points and its share.
//
// The model from --mode, --set and --config, the axes from --vary, the
// shard from --shard. Every point's model is checked before anything is
// solved or written; a bad value throws UsageError naming the option.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/param_text.h"
#include "sweep/grid.h"

namespace firm::cli {

// The points whose index modulo n is k - 1.
struct Shard {
  int64_t k = 1, n = 1;  // points with index % n == k - 1
  int64_t Count(int64_t points) const { return points > k - 1 ? (points - k + n) / n : 0; }
  int64_t Point(int64_t j) const { return (k - 1) + j * n; }
};

// "K/N", 1 <= K <= N; empty gives 1/1.
Shard ParseShard(const std::string& text);

// A checked sweep: its base model, its points and the share of them to solve.
struct SweepPlan {
  ModelInput input;
  Mode mode = Mode::kWage;
  sweep::Grid grid;
  Shard shard;
  int jobs = 1;
  int64_t count = 0;  // points in the shard

  // The model of the shard's j-th point.
  Parameters PointParams(int64_t j) const { return Resolved(grid.Point(input.p, shard.Point(j))); }
  // The start of the j-th row up to its last parameter: what a resumed file
  // must hold.
  std::string RowStart(int64_t j) const {
    const Parameters p = PointParams(j);
    std::string row = std::to_string(shard.Point(j)) + "," + ModeName(mode);
    for (const ParamInfo& info : ParameterTable()) row += "," + ValueText(info, p);
    return row + ",";
  }
};

// The plan of the options; jobs <= 0 means every core.
SweepPlan MakeSweepPlan(const ModelOptions& model, const std::vector<std::string>& vary,
                        const std::string& shard, int jobs);

}  // namespace firm::cli
