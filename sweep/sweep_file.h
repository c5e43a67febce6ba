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

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sweep/sweep_plan.h"

namespace firm::sweep {

// An open sweep file, ready for the rows from `rows` on.
struct SweepFile {
  int fd = -1;
  int64_t rows = 0;  // complete rows already in the file
};

// Opens `path` for the plan's rows after checking what it holds: with
// `resume` the rows that match the plan (kept; a partial last line is cut),
// without it nothing at all (an existing non-empty file is refused). Writes
// the header when the file holds none. The caller closes fd.
SweepFile OpenSweepFile(const std::string& path, bool resume, const SweepPlan& plan);

// A file of rows streamed by another command (a simulated panel), by the
// sweep file's rules without a resume: locked, refused when it holds
// anything, a FIFO only while it has a reader; `header` written first.
// Returns the descriptor, which the caller closes.
int OpenRowsFile(const std::string& path, const std::string& header);

// The shard's rows in order, written to the file as they complete.
class OrderedRows {
 public:
  // `written`: the rows already in the file (the shard-local index of the
  // first row to write).
  OrderedRows(int fd, std::string name, int64_t written)
      : fd_(fd), name_(std::move(name)), written_(written), next_(written) {}

  // Row j (shard-local). The rows that are complete and in order are
  // written together, at the latest 20 ms after they are, or once 64 KiB
  // wait: a write per row would hold the workers up on the lock. The write
  // is made outside the lock by one caller at a time, so that the others go
  // on putting rows meanwhile.
  void Put(int64_t j, std::string row);
  // Writes the rows that have waited 20 ms, and syncs once a second: call
  // it every 50 ms or so from one thread, so that rows do not wait for the
  // next one to come. Only Poll and Flush sync, so the threads that put
  // rows never wait on the disk.
  void Poll();
  // The number of rows in the file, counting those kept from before.
  int64_t written();
  // Writes every row that is complete and in order, and forces the file to
  // the disk.
  void Flush();
  // A write that fails is thrown (RunError, status 38) and ends the file on
  // the last row written whole (a regular file is cut back to it): `written`
  // counts the rows it holds, Flush then writes nothing and Put and Poll
  // throw the failure again.

 private:
  void Append(int64_t j, std::string&& row);  // with m_ held
  bool Due() const;                           // with m_ held
  // Writes what `ready_` holds when it is due (always with `force`) unless
  // another caller is writing (with `force` it waits for it). Takes m_.
  void WriteReady(bool force);

  std::mutex m_;
  std::mutex writing_;  // held by the one caller that writes
  int fd_;
  std::string name_;
  int64_t written_;
  int64_t next_;    // the index after the last row in `ready_`
  int failed_ = 0;  // the errno of a write that failed
  // Complete rows in order, not yet written, and their bytes: the rows are
  // moved, not copied, under the lock, and joined by the writer outside it.
  std::vector<std::string> ready_;
  size_t ready_bytes_ = 0;
  std::vector<std::string> taken_;  // the rows being written (under writing_)
  std::string out_;                 // their text, its memory kept
  std::map<int64_t, std::string> pending_;
  std::chrono::steady_clock::time_point wrote_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point synced_ = wrote_;
};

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
