// sweep/sweep_file.cc - checking, cutting and writing a sweep's file.
#include "sweep/sweep_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "io/fd_write.h"
#include "io/text_sink.h"
#include "program/record.h"
#include "program/whole_file.h"

namespace firm::sweep {
namespace {

// How far a file holds the sweep: the complete rows that match it and the
// length of the text they end at.
struct Existing {
  int64_t rows = 0;
  int64_t keep_bytes = 0;
};

Existing CheckExisting(const std::string& path, const SweepPlan& plan) {
  Existing e;
  std::ifstream in(path, std::ios::binary);
  if (!in) return e;
  const std::string header = RecordHeader(true);
  const auto fail = [&](const std::string& why) {
    return InputError("--resume", path + ": " + why);
  };
  std::string line;
  int64_t pos = 0;
  for (int64_t number = 1; std::getline(in, line); ++number) {
    if (in.eof()) break;  // no line end: a partial last line, dropped
    line += '\n';
    if (number == 1) {
      if (line != header) throw fail("the header does not match this sweep's columns");
    } else {
      const std::string at = "line " + std::to_string(number) + ": ";
      if (e.rows >= plan.count) throw fail(at + "more rows than this sweep has");
      const std::string want = plan.RowStart(e.rows);
      if (line.compare(0, want.size(), want) != 0) {
        throw fail(at + "its point or parameters do not match this sweep");
      }
      NamingOption("--resume", path + ": " + at, [&] {
        ReadSweepRow(std::string_view(line).substr(0, line.size() - 1), kMaxPoints);
      });
      ++e.rows;
    }
    pos += static_cast<int64_t>(line.size());
    e.keep_bytes = pos;
  }
  if (e.keep_bytes == 0 && !line.empty() && header.compare(0, line.size(), line) != 0) {
    throw fail("the header does not match this sweep's columns");
  }
  return e;
}

}  // namespace

namespace {

// The open of a file of rows, locked, with what it holds checked by `keep`
// (the bytes to keep and the rows they hold; it throws to refuse) and the
// header written when none is kept.
template <class Keep>
SweepFile OpenRows(const std::string& path, bool resume, const std::string& header, Keep&& keep) {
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
  SweepFile file{fd, 0};
  try {
    if (fifo) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // One writer at a time: a second sweep on the same file would interleave
    // its rows with the first's. The lock goes with the descriptor.
    if (regular) LockForWriting(fd, option);
    const Existing existing = keep(regular && st.st_size > 0);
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
  } catch (...) {
    ::close(fd);
    throw;
  }
  return file;
}

}  // namespace

SweepFile OpenSweepFile(const std::string& path, bool resume, const SweepPlan& plan) {
  return OpenRows(path, resume, RecordHeader(true), [&](bool holds_bytes) {
    if (resume) return CheckExisting(path, plan);
    if (holds_bytes) {
      throw InputError("--csv " + path, "the file exists and is not empty (--resume finishes it)");
    }
    return Existing{};
  });
}

int OpenRowsFile(const std::string& path, const std::string& header) {
  return OpenRows(path, false, header,
                  [&](bool holds_bytes) {
                    if (holds_bytes)
                      throw InputError("--csv " + path, "the file exists and is not empty");
                    return Existing{};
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

ShardRows ReadShards(const std::vector<std::string>& paths, const SweepPlan* plan) {
  ShardRows s;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      throw InputError(path, "not a regular file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, "cannot read");
    std::string line;
    if (!std::getline(in, line) || in.eof()) throw InputError(path, "no header line");
    line += '\n';
    if (line.rfind("point,", 0) != 0) throw InputError(path, "not a sweep file (no point column)");
    if (s.header.empty()) {
      s.header = line;
    } else if (line != s.header) {
      throw InputError(path, "its header differs from " + paths.front() + "'s");
    }
    for (int64_t number = 2; std::getline(in, line); ++number) {
      const std::string at = path + ": line " + std::to_string(number);
      if (in.eof()) throw InputError(at, "incomplete row (resume that shard first)");
      int64_t point = -1;
      const size_t comma = line.find(',');
      try {
        point = ReadInteger(line.substr(0, comma));
      } catch (const InputError&) {
        point = -1;
      }
      if (point < 0) throw InputError(at, "no point index");
      if (s.header == RecordHeader(true))
        NamingOption(at, "", [&] { ReadSweepRow(line, kMaxPoints); });
      const auto [it, fresh] = s.rows.emplace(point, std::make_pair(line + "\n", path));
      if (!fresh) {
        throw InputError("", "point " + std::to_string(point) + " is in both " + it->second.second +
                                 " and " + path);
      }
    }
  }
  int64_t expect = 0;
  for (const auto& [point, row] : s.rows) {
    if (point != expect) throw InputError("", "point " + std::to_string(expect) + " is missing");
    ++expect;
  }
  if (plan) {
    if (s.header != RecordHeader(true)) throw InputError("", "the shards' header is not a sweep's");
    if (expect < plan->count) {
      throw InputError("", "point " + std::to_string(expect) + " is missing");
    }
    for (const auto& [point, row] : s.rows) {
      if (point >= plan->count || row.first.rfind(plan->RowStart(point), 0) != 0) {
        throw InputError(row.second,
                         "point " + std::to_string(point) + " is not a point of this sweep");
      }
    }
  }
  return s;
}

void WriteMerged(const std::string& out, const ShardRows& shards) {
  // Reserved before it is written, and written whole: a failed write leaves
  // no partial file that a second try would refuse.
  WholeFile file(out, out, ExistingFile::kRefuse);
  file.Write([&](TextSink& sink) {
    sink.Write([&](std::string& text) { text += shards.header; });
    for (const auto& [point, row] : shards.rows) {
      sink.Write([&](std::string& text) { text += row.first; });
    }
  });
}

}  // namespace firm::sweep
