// program/rows_file.h - files of rows written as they complete: the open
// with the sweep file's rules and the ordered writer of every command that
// streams rows (a sweep, a simulated panel).
//
// A file of rows is locked while it is written (a second command on it is
// refused at once), refused when it holds what the command may not keep, a
// FIFO only while it has a reader. A row is written within 20 ms of the
// moment it and every row before it are complete, so an interruption loses
// at most the rows under way, and rows reach the disk at least once a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "io/owned_fd.h"

namespace firm {

// What a file of rows keeps when it is opened: its complete rows and the
// length of the text they end at.
struct KeptRows {
  int64_t rows = 0;
  int64_t keep_bytes = 0;
};

// An open file of rows, ready for the rows from `rows` on.
struct RowsFile {
  OwnedFd fd;
  int64_t rows = 0;  // complete rows already in the file
};

// Opens `path` (for writing, locked) and asks `keep` what to keep of it,
// given whether it holds any bytes (it throws to refuse); cuts the rest and
// writes `header` when nothing is kept. With `resume`, `path` must be a
// regular file when it exists.
RowsFile OpenRows(const std::string& path, bool resume, const std::string& header,
                  const std::function<KeptRows(bool holds_bytes)>& keep);

// A file of rows streamed by a command without a resume (a simulated
// panel): refused when it holds anything; `header` written first.
OwnedFd OpenRowsFile(const std::string& path, const std::string& header);

// Rows in order, written to the file as they complete: row j of a sweep's
// shard, or piece j of a panel.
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

}  // namespace firm
