// sweep/sweep_file.h - the CSV file of a sweep: resume, ordered rows, and the merge of shards.
//
// The file holds the header (RecordHeader(true)) and then one row per point
// of the shard, in point order. A row is written within 20 ms of the moment
// it and every row before it are complete, so an interruption loses at most
// the rows under way (the end of a sweep, interrupted or not, writes every
// complete row), and rows reach the disk at least once a second.
// Resuming keeps the complete rows that match the sweep, drops a partial last
// line and goes on, so the file ends byte-identical to an uninterrupted
// sweep's; a header or a row that does not match leaves the file untouched.
// Merging shards checks that they share one header, hold complete rows and
// together hold the points 0..P exactly once (P the largest point found),
// and, given the sweep's plan, that every point of it is there with its own
// parameters. Bad input throws InputError; a failed write, RunError.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "program/rows_file.h"
#include "sweep/sweep_plan.h"

namespace firm::sweep {

// Opens `path` for the plan's rows after checking what it holds: with
// `resume` the rows that match the plan (kept; a partial last line is cut),
// without it nothing at all (an existing non-empty file is refused). Writes
// the header when the file holds none.
RowsFile OpenSweepFile(const std::string& path, bool resume, const SweepPlan& plan);

// The rows of a sweep's shards, by point.
struct ShardRows {
  std::string header;
  std::map<int64_t, std::pair<std::string, std::string>> rows;  // point -> row, file
};

// Reads the shards and checks them against one another and, unless null,
// against the whole sweep's plan.
ShardRows ReadShards(const std::vector<std::string>& paths, const SweepPlan* plan);
// Writes the merged file; `out` must not exist or be empty (InputError).
void WriteMerged(const std::string& out, const ShardRows& shards);

}  // namespace firm::sweep
