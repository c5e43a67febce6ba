// sweep/sweep_plan.h - a sweep, checked: its base model, its axes, its points and its share.
//
// An axis is "NAME=FROM:TO:COUNT" or "NAME=V1,V2,..." as text, or the same
// as typed values (AxisInput). FROM:TO:COUNT gives COUNT values
// FROM + i (TO - FROM) / (COUNT - 1) in double (COUNT = 1 gives FROM), each
// held by the parameter's class; integer parameters take lists, or ranges
// whose every value is an integer; word parameters take lists. The
// shard K/N takes the points whose index modulo N is K - 1. Every point's
// model is checked before anything is solved or written; every step throws
// InputError naming the option.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/model_spec.h"
#include "program/record.h"
#include "program/run.h"
#include "sweep/points.h"
#include "tasks/done_count.h"
#include "tasks/job.h"

namespace firm::sweep {

// Rows that wait for a slow one before them: at most this many points are
// started past the oldest point whose row is not taken yet, in one process
// or in a job of several (the job's own window), and the memory check counts
// them at kHeldRowBytes each.
inline constexpr int64_t kRowsAhead = tasks::kTasksAhead;
inline constexpr int64_t kHeldRowBytes = 4096;

// One --vary as values.
struct AxisInput {
  std::string name;
  bool is_range = false;
  std::vector<ParamValue> list;
  ParamValue from, to, count;
  // How messages name the option after "--vary " (or "--zip "); made from
  // the values when empty.
  std::string shown;
  // Parameters that move together with this one (--zip), with its count.
  std::vector<AxisInput> zipped;
};

// "NAME=FROM:TO:COUNT" or "NAME=V1,V2,...".
AxisInput AxisFromText(const std::string& text);
Axis MakeAxis(const AxisInput& input);

// The points whose index modulo n is k - 1.
struct Shard {
  int64_t k = 1, n = 1;
  int64_t Count(int64_t points) const { return points > k - 1 ? (points - k + n) / n : 0; }
  int64_t Point(int64_t j) const { return (k - 1) + j * n; }
};
// "K/N", 1 <= K <= N; empty gives 1/1.
Shard ParseShard(const std::string& text);

// The workers to use for --jobs: every core the process may use when none
// is asked for; at least 1.
int WorkerCount(std::optional<long long> requested);

struct SweepPlan {
  ModelSpec model;
  Points points;
  Shard shard;
  int workers = 1;
  int64_t count = 0;  // points in the shard

  // The model of the shard's j-th point.
  Parameters PointParams(int64_t j) const {
    return Resolved(points.Point(model.p, shard.Point(j)));
  }
  // The start of the j-th row up to its last parameter: what a resumed file
  // or a shard must hold.
  std::string RowStart(int64_t j) const;
  // About the bytes of a worker's run at the largest na and nl of any point,
  // with the scratch it helps other workers' steps in when they split.
  int64_t LargestRunBytes() const;
  // What the memory check counts per worker: its largest run and its share
  // of the rows that may wait (kRowsAhead).
  int64_t WorkerBytes() const;
  // The workers its solve can keep busy: `workers`, but no more than points
  // unless the largest grid splits its steps (the spare workers help).
  int BusyWorkers() const;
  // The largest na and nl of any point, and whether an axis varies the exit shock.
  struct Grid {
    int64_t na, nl;
    bool shock_varies;
  };
  Grid LargestGrid() const;
};

SweepPlan MakeSweepPlan(const ModelSpec& model, const std::vector<AxisInput>& axes,
                        const Shard& shard, int workers);

// The plan's model, axes (every value's bits) and shard as bytes, the same
// for two plans exactly when they solve the same points: for checking that
// the processes of a job run one plan. The workers are not part of it.
std::string PlanText(const SweepPlan& plan);

// A point's result as it travels from a worker to the taker: its record and
// its WarningBits. Decode throws RunError (status 48) on bytes Encode did
// not make.
struct PointResult {
  Record record;
  uint8_t warnings = 0;

  std::string Encode() const;
  static PointResult Decode(std::string_view bytes);
};

// Solves the shard's points first..count-1 on the plan's workers of every
// process of the job and hands each record to on_point(j, record,
// converged, sound) on the leading process, in whatever order they finish
// (sound: converged and viable), with the kinds of the point's warnings as
// bits (WarningBits); the record's point is shard.Point(j). Returns how many
// were solved; `poll` as in Job::Map. Each record taken adds one to
// `tally`, before on_point.
using OnPoint = std::function<void(int64_t, const Record&, bool, bool, uint8_t)>;
int64_t SolvePoints(const SweepPlan& plan, int64_t first, const OnPoint& on_point,
                    const std::function<bool()>& poll, tasks::Job& job = tasks::Alone(),
                    tasks::DoneCount* tally = nullptr);

}  // namespace firm::sweep
