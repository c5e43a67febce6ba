// cli/sweep_command.cc - firmdyn sweep: a grid of models into one CSV file.
//
// The file holds the header and then one row per point, in point order: a
// row is written (and reaches the file) as soon as it and every row before
// it are complete, so an interruption loses at most the rows under way.
// --resume keeps the complete rows of an existing file, drops a partial last
// line and solves the rest, so the file ends byte-identical to an
// uninterrupted sweep's. --shard K/N takes the points whose index modulo N
// is K - 1. SIGINT or SIGTERM: no new point is started, the rows complete and
// in order are written, and the sweep exits 130 or 143 saying how to resume.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <utility>

#include "cli/command.h"
#include "cli/record.h"
#include "cli/stop_signals.h"
#include "cli/sweep_plan.h"
#include "io/fd_write.h"
#include "io/text_sink.h"
#include "program/frame.h"
#include "sweep/pool.h"

namespace firm::cli {
namespace {

struct SweepOptions {
  ModelOptions model;
  std::vector<std::string> vary;
  std::string csv;
  int jobs = 0;
  std::string shard;
  bool resume = false;
  bool progress = false;
  std::vector<std::string> argv;  // the whole command, to say how to resume
};

// The largest na and nl of any point.
std::pair<int64_t, int64_t> LargestGrid(const sweep::Grid& grid, const Parameters& base) {
  int64_t na = base.na, nl = base.nl;
  for (const sweep::Axis& a : grid.axes()) {
    int64_t& largest = a.info->integer == &Parameters::na ? na : nl;
    if (a.info->integer != &Parameters::na && a.info->integer != &Parameters::nl) continue;
    const auto v = [&](int64_t i) { return static_cast<int64_t>(a.Value(i)); };
    if (a.is_range) {
      largest = std::max({largest, v(0), v(a.count() - 1)});
    } else {
      for (int64_t i = 0; i < a.count(); ++i) largest = std::max(largest, v(i));
    }
  }
  return {na, nl};
}

std::string ShellQuoted(const std::string& arg) {
  if (!arg.empty() &&
      arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                            "_-+=:,./@%") == std::string::npos) {
    return arg;
  }
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ResumeCommand(const std::vector<std::string>& argv) {
  std::string cmd;
  bool has_resume = false;
  for (const std::string& a : argv) {
    cmd += (cmd.empty() ? "" : " ") + ShellQuoted(a);
    has_resume |= a == "--resume";
  }
  return has_resume ? cmd : cmd + " --resume";
}

// The rows of the shard in order, written to the CSV file as they complete.
class OrderedRows {
 public:
  OrderedRows(int fd, std::string name, int64_t next)
      : fd_(fd), name_(std::move(name)), next_(next) {}

  void Put(int64_t j, std::string row) {
    std::lock_guard<std::mutex> lock(m_);
    pending_.emplace(j, std::move(row));
    std::string chunk;
    for (auto it = pending_.begin(); it != pending_.end() && it->first == next_;
         it = pending_.erase(it)) {
      chunk += it->second;
      ++next_;
    }
    if (!chunk.empty()) Write(chunk);
  }
  void Write(const std::string& text) {
    if (const int err = WriteAll(fd_, text); err != 0) {
      throw RunError(kExitWriteFailed,
                     "error during write to " + name_ + ": " + std::strerror(err));
    }
    // Rows reach the disk about once a second, so a machine that goes down
    // loses at most that much.
    const auto now = std::chrono::steady_clock::now();
    if (now - synced_ > std::chrono::seconds(1)) {
      ::fdatasync(fd_);
      synced_ = now;
    }
  }
  int64_t next() {
    std::lock_guard<std::mutex> lock(m_);
    return next_;
  }

 private:
  std::mutex m_;
  int fd_;
  std::string name_;
  int64_t next_;  // the shard-local index of the next row to write
  std::map<int64_t, std::string> pending_;
  std::chrono::steady_clock::time_point synced_ = std::chrono::steady_clock::now();
};

// How far a CSV file holds the sweep: the number of complete rows that
// match it and the length of the text they end at. Throws UsageError on a
// header or a row that does not match.
struct Existing {
  int64_t rows = 0;
  int64_t keep_bytes = 0;
  bool empty = true;
};

Existing CheckExisting(const std::string& path, const std::string& header,
                       const std::function<std::string(int64_t)>& expected_prefix,
                       int64_t shard_count) {
  Existing e;
  std::ifstream in(path, std::ios::binary);
  if (!in) return e;
  const std::string where = "--resume: " + path;
  std::string line;
  int64_t pos = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    e.empty = false;
    if (in.eof()) break;  // no line end: a partial last line, dropped
    line += '\n';
    if (number == 1) {
      if (line != header)
        throw UsageError(where + ": the header does not match this sweep's columns");
    } else {
      if (e.rows >= shard_count) {
        throw UsageError(where + ": line " + std::to_string(number) +
                         ": more rows than this sweep has");
      }
      const std::string want = expected_prefix(e.rows);
      if (line.compare(0, want.size(), want) != 0) {
        throw UsageError(where + ": line " + std::to_string(number) +
                         ": its point or parameters do not match this sweep");
      }
      ++e.rows;
    }
    pos += static_cast<int64_t>(line.size());
    e.keep_bytes = pos;
  }
  if (e.keep_bytes == 0 && !line.empty() && header.compare(0, line.size(), line) != 0) {
    throw UsageError(where + ": the header does not match this sweep's columns");
  }
  return e;
}

// Opens the CSV file for writing after checking what it holds: with
// --resume the rows that match the sweep (the file is left untouched when
// one does not), without it nothing at all.
int OpenCsv(const SweepOptions& o, const SweepPlan& plan, Existing& existing) {
  if (o.resume) {
    existing = CheckExisting(
        o.csv, RecordHeader(true), [&](int64_t j) { return plan.RowStart(j); }, plan.count);
  } else {
    struct stat st {};
    if (::stat(o.csv.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      throw UsageError("--csv " + o.csv +
                       ": the file exists and is not empty (--resume finishes it)");
    }
  }
  const int fd = ::open(o.csv.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    throw UsageError("--csv " + o.csv + ": cannot open: " + std::strerror(err));
  }
  return fd;
}

int Sweep(const SweepOptions& o) {
  const SweepPlan plan = MakeSweepPlan(o.model, o.vary, o.shard, o.jobs);
  const Mode mode = plan.mode;
  const int64_t count = plan.count;
  Existing existing;
  const int fd = OpenCsv(o, plan, existing);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  CatchStopSignals({SIGINT, SIGTERM});

  try {
    // Keep the complete rows: cut a partial last line (or a header cut short).
    // A device or a pipe (/dev/stdout) is written as it is.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && (::ftruncate(fd, existing.keep_bytes) != 0 ||
                    ::lseek(fd, existing.keep_bytes, SEEK_SET) < 0)) {
      throw RunError(kExitWriteFailed,
                     "error during write to " + o.csv + ": " + std::strerror(errno));
    }
    OrderedRows rows(fd, o.csv, existing.rows);
    if (existing.keep_bytes == 0) rows.Write(RecordHeader(true));

    const bool show = o.progress || ::isatty(STDERR_FILENO);
    std::atomic<int64_t> not_converged{0};
    const auto t0 = std::chrono::steady_clock::now();
    auto last_shown = t0 - std::chrono::seconds(1);
    const int64_t first = existing.rows;
    const auto progress_line = [&](bool final) {
      const int64_t done = rows.next();
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const double rate = secs > 0 ? static_cast<double>(done - first) / secs : 0.0;
      const double left = rate > 0 ? static_cast<double>(count - done) / rate : 0.0;
      char line[160];
      std::snprintf(line, sizeof line,
                    "\rpoints %lld/%lld  %.1f/s  %.0f s left  not converged %lld  %s",
                    static_cast<long long>(done), static_cast<long long>(count), rate, left,
                    static_cast<long long>(not_converged.load()), final ? "\n" : "");
      WriteStderr(line);
    };
    sweep::PoolOptions pool{plan.jobs, mode};
    try {
      sweep::SolveAll(
          count - first, pool, [&](int64_t i) { return plan.PointParams(first + i); },
          [&](int64_t i, const Run& run) {
            if (!run.counts.converged) not_converged.fetch_add(1);
            rows.Put(first + i,
                     std::to_string(plan.shard.Point(first + i)) + "," + RecordRow(mode, run));
          },
          [&] {
            if (show &&
                std::chrono::steady_clock::now() - last_shown > std::chrono::milliseconds(200)) {
              progress_line(false);
              last_shown = std::chrono::steady_clock::now();
            }
            return CaughtSignal() == 0;
          });
    } catch (const std::bad_alloc&) {
      // The rows written so far stay; fewer workers may fit.
      const auto [na, nl] = LargestGrid(plan.grid, plan.input.p);
      WriteStderr(DiagnosticLine(
          "firmdyn sweep: cannot allocate the models of " + std::to_string(plan.jobs) +
          " workers (up to about " + std::to_string((RunBytes(na, nl) >> 20) + 1) +
          " MiB each): " + std::to_string(rows.next()) + " of " + std::to_string(count) +
          " points in " + o.csv + "; resume with fewer --jobs"));
      return kExitNoMemory;
    }
    ::fdatasync(fd);
    if (show) progress_line(true);
    if (const int sig = CaughtSignal(); sig != 0) {
      WriteStderr(DiagnosticLine("firmdyn sweep: interrupted: " + std::to_string(rows.next()) +
                                 " of " + std::to_string(count) + " points in " + o.csv +
                                 "; resume with: " + ResumeCommand(o.argv)));
      return 128 + sig;
    }
    return 0;
  } catch (const RunError& e) {
    WriteStderr(DiagnosticLine(std::string("firmdyn sweep: ") + e.what()));
    return e.status();
  }
}

}  // namespace

void AddSweepCommand(CLI::App& app, Action& action, const std::vector<std::string>& argv) {
  auto o = std::make_shared<SweepOptions>();
  o->argv = argv;
  CLI::App* sub = app.add_subcommand("sweep", "solve a grid of models into one CSV file");
  sub->allow_extras();
  o->model.Add(*sub);
  sub->add_option("--vary", o->vary,
                  "NAME=FROM:TO:COUNT or NAME=V1,V2,...; several make the product, the last "
                  "varying fastest");
  sub->add_option("--csv", o->csv, "FILE: header, then one row per point")->required();
  sub->add_option("--jobs", o->jobs, "N workers (default: every core the process may use)")
      ->check(CLI::Range(1, 1 << 20));
  sub->add_option("--shard", o->shard, "K/N: only the points whose index modulo N is K - 1");
  sub->add_flag("--resume", o->resume, "finish an interrupted sweep's file");
  sub->add_flag("--progress", o->progress, "progress on stderr even when it is not a terminal");
  sub->callback([o, &action] { action = [o] { return Sweep(*o); }; });
}

}  // namespace firm::cli
