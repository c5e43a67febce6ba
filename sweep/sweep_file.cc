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
KeptRows CheckExisting(const std::string& path, const SweepPlan& plan) {
  KeptRows e;
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened counts as holding no rows, so resuming a sweep that has not
  // started yet is no error here.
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
    // pos includes the line feed put back above. keep_bytes follows it only past an accepted line:
    // a 100-byte header, an 80-byte row and a partial line leave it at 180.
    pos += static_cast<int64_t>(line.size());
    e.keep_bytes = pos;
  }
  // No complete header was read. What is left must be the beginning of the header, as after an
  // interrupted first write; other text without a line end is refused instead of counting as an
  // empty file.
  if (e.keep_bytes == 0 && !line.empty() && header.compare(0, line.size(), line) != 0) {
    throw fail("the header does not match this sweep's columns");
  }
  return e;
}

}  // namespace

RowsFile OpenSweepFile(const std::string& path, bool resume, const SweepPlan& plan) {
  return OpenRows(path, resume, RecordHeader(true), [&](bool holds_bytes) {
    if (resume) return CheckExisting(path, plan);
    if (holds_bytes) {
      throw InputError("--csv " + path, "the file exists and is not empty (--resume finishes it)");
    }
    return KeptRows{};
  });
}

ShardRows ReadShards(const std::vector<std::string>& paths, const SweepPlan* plan) {
  ShardRows s;
  for (const std::string& path : paths) {
    struct stat st {};
    // A path that does not exist passes this test and is reported as unreadable below. Opening a
    // pipe could block, so the type is checked before the open.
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
      // Resuming drops a partial last line, but a merge has no way to solve the point again, so
      // here it is an error.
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
      // The map sorts the rows by point, whatever the order of the files. A point repeated within
      // one file is caught too, and the message then names that path twice.
      const auto [it, fresh] = s.rows.emplace(point, std::make_pair(line + "\n", path));
      if (!fresh) {
        throw InputError("", "point " + std::to_string(point) + " is in both " + it->second.second +
                                 " and " + path);
      }
    }
  }
  // The keys ascend without duplicates, so the first mismatch is the first gap: points 0, 1, 3
  // report point 2.
  int64_t expect = 0;
  for (const auto& [point, row] : s.rows) {
    if (point != expect) throw InputError("", "point " + std::to_string(expect) + " is missing");
    ++expect;
  }
  if (plan) {
    if (s.header != RecordHeader(true)) throw InputError("", "the shards' header is not a sweep's");
    // The scan above cannot see rows missing after the largest point found; the plan's count can.
    if (expect < plan->count) {
      throw InputError("", "point " + std::to_string(expect) + " is missing");
    }
    for (const auto& [point, row] : s.rows) {
      // The row number is used as the point index, so the plan must be the whole sweep's and not
      // one shard's.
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
    // Rows come out in point order, and they and the header already end in a line feed.
    for (const auto& [point, row] : shards.rows) {
      sink.Write([&](std::string& text) { text += row.first; });
    }
  });
}

}  // namespace firm::sweep
