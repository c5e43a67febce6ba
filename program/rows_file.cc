// program/rows_file.cc - opening a file of rows and writing its rows in order.
#include "program/rows_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "io/fd_write.h"
#include "io/run_error.h"
#include "program/whole_file.h"

namespace firm {

RowsFile OpenRows(const std::string& path, bool resume, const std::string& header,
                  const std::function<KeptRows(bool holds_bytes)>& keep) {
  const std::string option = "--csv " + path;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  const bool fifo = exists && S_ISFIFO(st.st_mode);
  if (resume && exists && !S_ISREG(st.st_mode)) {
    throw InputError("--resume", path + ": not a regular file");
  }
  // A FIFO is written only while some process reads it; without a reader
  // the open fails at once instead of waiting for one.
  const int fd =
      ::open(path.c_str(),
             fifo ? O_WRONLY | O_NONBLOCK | O_CLOEXEC : O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    if (fifo && err == ENXIO) throw NoReaderError(path);
    throw OpenError(path, err);
  }
  RowsFile file{OwnedFd(fd), 0};
  if (fifo) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // One writer at a time: a second sweep on the same file would interleave
  // its rows with the first's. The lock goes with the descriptor.
  if (regular) LockForWriting(fd, option);
  const KeptRows existing = keep(regular && st.st_size > 0);
  // Keep the complete rows: cut a partial last line (or a header cut short).
  // A device or a pipe (/dev/stdout) is written as it is.
  if (regular && (::ftruncate(fd, existing.keep_bytes) != 0 ||
                  ::lseek(fd, existing.keep_bytes, SEEK_SET) < 0)) {
    throw WriteError(path, errno);
  }
  if (existing.keep_bytes == 0) {
    if (const int err = WriteAll(fd, header); err != 0) throw WriteError(path, err);
  }
  file.rows = existing.rows;
  return file;
}

OwnedFd OpenRowsFile(const std::string& path, const std::string& header) {
  return OpenRows(path, false, header,
                  [&](bool holds_bytes) {
                    if (holds_bytes)
                      throw InputError("--csv " + path, "the file exists and is not empty");
                    return KeptRows{};
                  })
      .fd;
}

void OrderedRows::Put(int64_t j, std::string row) {
  bool due = false;
  {
    std::lock_guard<std::mutex> lock(m_);
    Append(j, std::move(row));
    due = Due();
  }
  if (due) WriteReady(false);
}

void OrderedRows::Append(int64_t j, std::string&& row) {
  if (j != next_) {
    pending_.emplace(j, std::move(row));
    return;
  }
  ready_bytes_ += row.size();
  ready_.push_back(std::move(row));
  ++next_;
  for (auto it = pending_.begin(); it != pending_.end() && it->first == next_;
       it = pending_.erase(it)) {
    ready_bytes_ += it->second.size();
    ready_.push_back(std::move(it->second));
    ++next_;
  }
}

bool OrderedRows::Due() const {
  return ready_bytes_ > 0 &&
         (ready_bytes_ >= (64 << 10) ||
          std::chrono::steady_clock::now() - wrote_ >= std::chrono::milliseconds(20));
}

void OrderedRows::WriteReady(bool force) {
  std::unique_lock<std::mutex> writer(writing_, std::defer_lock);
  if (force) {
    writer.lock();
  } else if (!writer.try_lock()) {
    return;  // the caller writing takes these rows too, or the next one does
  }
  // The rows leave `ready_` in order under m_, and only the holder of
  // writing_ writes, so the file takes them in order.
  for (;;) {
    int64_t next = 0;
    {
      std::lock_guard<std::mutex> lock(m_);
      // After a failed write nothing more is written: the file ends on the
      // last row that went whole. Flush leaves it so; the others say why.
      if (failed_ != 0) {
        if (force) return;
        throw WriteError(name_, failed_);
      }
      if (ready_bytes_ == 0 || (!force && !Due())) return;
      taken_.swap(ready_);
      ready_bytes_ = 0;
      next = next_;
      wrote_ = std::chrono::steady_clock::now();
    }
    for (const std::string& row : taken_) out_ += row;
    taken_.clear();
    const int err = WriteLines(fd_, out_);
    std::lock_guard<std::mutex> lock(m_);
    if (err != 0) {
      failed_ = err;
      out_.clear();
      throw WriteError(name_, err);
    }
    out_.clear();
    written_ = next;
  }
}

void OrderedRows::Poll() {
  WriteReady(false);
  // Rows reach the disk about once a second, so a machine that goes down
  // loses at most that much. Between, the disk is asked to start writing
  // what the file holds without waiting for it, so that the last sync
  // (Flush, at the end of a sweep) finds little left to write.
  const auto now = std::chrono::steady_clock::now();
  if (now - synced_ > std::chrono::seconds(1)) {
    synced_ = now;
    ::fdatasync(fd_);
  } else {
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);  // fails on a pipe: nothing to start
  }
}

int64_t OrderedRows::written() {
  std::lock_guard<std::mutex> lock(m_);
  return written_;
}

void OrderedRows::Flush() {
  WriteReady(true);
  ::fdatasync(fd_);
}

}  // namespace firm
