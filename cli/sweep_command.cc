// cli/sweep_command.cc - firmdyn sweep: a grid of models into one CSV file.
//
// The options, the progress line and the signals; the plan, the file and the
// workers are the sweep library's. SIGINT, SIGTERM or SIGHUP: no new point
// is started, the rows complete and in order are written, and the sweep
// exits 128 plus the signal saying how to resume (or 0 when every row was
// already written).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "base/errors.h"
#include "cli/command.h"
#include "cli/stop_signals.h"
#include "io/fd_write.h"
#include "sweep/sweep_file.h"

namespace firm::cli {
namespace {

struct SweepOptions {
  ModelOptions model;
  AxesOptions axes;
  std::string csv;
  std::optional<long long> workers;  // --jobs
  std::string shard;
  bool resume = false;
  bool progress = false;
  bool quiet = false;
  bool strict = false;
};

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

sweep::SweepPlan Plan(const SweepOptions& o) {
  const ModelSpec model = o.model.Build();
  const sweep::Shard shard = sweep::ParseShard(o.shard);
  return sweep::MakeSweepPlan(model, o.axes.Build(), shard, sweep::WorkerCount(o.workers));
}

// "K of N points in FILE": how far the file has got.
std::string SoFar(OrderedRows& rows, int64_t count, const std::string& csv) {
  return std::to_string(rows.written()) + " of " + std::to_string(count) + " points in " + csv;
}

// The leader's count of the points solved now (a resumed file's earlier rows
// are not read): what the progress line, the warnings and --strict report.
struct PointTally {
  std::atomic<int64_t> not_converged{0}, unsound{0};
  std::mutex mutex;  // for `warnings`
  WarningTally warnings;
  tasks::DoneCount solved;  // as the Python module counts them

  void Add(int64_t j, bool converged, bool sound, uint8_t bits) {
    if (!converged) not_converged.fetch_add(1);
    if (!sound) unsound.fetch_add(1);
    if (bits) {
      const std::lock_guard<std::mutex> lock(mutex);
      warnings.Add(j, bits);
    }
  }
};

// The progress line on stderr: the points done, their rate, the time left.
class ProgressLine {
 public:
  ProgressLine(const PointTally& tally, int64_t first, int64_t count)
      : tally_(tally), first_(first), count_(count) {}

  // Shown at most every 200 ms.
  void Poll() {
    if (std::chrono::steady_clock::now() - last_shown_ < std::chrono::milliseconds(200)) return;
    Show(false);
    last_shown_ = std::chrono::steady_clock::now();
  }
  // The line as it stands; the final one ends it.
  void Show(bool final) const {
    const int64_t done = first_ + tally_.solved.done();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    const double rate = secs > 0 ? static_cast<double>(done - first_) / secs : 0.0;
    const double left = rate > 0 ? static_cast<double>(count_ - done) / rate : 0.0;
    char line[160];
    std::snprintf(line, sizeof line,
                  "\rpoints %lld/%lld  %.1f/s  %.0f s left  not converged %lld  %s",
                  static_cast<long long>(done), static_cast<long long>(count_), rate, left,
                  static_cast<long long>(tally_.not_converged.load()), final ? "\n" : "");
    WriteStderr(line);
  }

 private:
  const PointTally& tally_;
  int64_t first_, count_;
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_shown_ = t0_ - std::chrono::seconds(1);
};

// Solves the plan's points from the file's first missing row into the file,
// in order. A failure keeps the rows written and says where it stopped.
void SolveIntoFile(const sweep::SweepPlan& plan, const RowsFile& file, OrderedRows& rows,
                   PointTally& tally, ProgressLine* line, const std::string& csv,
                   const CommandContext& context) {
  const auto so_far = [&] { return SoFar(rows, plan.count, csv); };
  try {
    sweep::SolvePoints(
        plan, file.rows,
        [&](int64_t j, const Record& record, bool converged, bool sound, uint8_t warnings) {
          tally.Add(j, converged, sound, warnings);
          rows.Put(j, RecordRow(record, plan.shard.Point(j)));
        },
        [&] {
          rows.Poll();
          if (line) line->Poll();
          return CaughtSignal() == 0;
        },
        context.job, &tally.solved);
  } catch (const std::bad_alloc&) {
    // The rows written so far stay; fewer workers may fit.
    rows.Flush();
    throw RunError(kExitNoMemory, "cannot allocate the models of " + std::to_string(plan.workers) +
                                      " workers (up to about " +
                                      std::to_string((plan.LargestRunBytes() >> 20) + 1) +
                                      " MiB each): " + so_far() + "; resume with fewer --jobs");
  } catch (const RunError& e) {
    // Another process of the job failed or is gone; the rows written stay.
    rows.Flush();
    if (line) line->Show(true);
    throw RunError(e.status(), std::string(e.what()) + ": " + so_far() +
                                   "; resume with: " + ResumeCommand(context.argv));
  }
  rows.Flush();
  if (line) line->Show(true);
}

// The leader's part: the file's missing rows, then the warnings, a stop by
// a signal and --strict as the exit status.
int LeadSweep(const SweepOptions& o, const sweep::SweepPlan& plan, const RowsFile& file,
              const CommandContext& context) {
  OrderedRows rows(file.fd.get(), o.csv, file.rows);
  PointTally tally;
  std::optional<ProgressLine> line;
  if (!o.quiet && (o.progress || ::isatty(STDERR_FILENO))) {
    line.emplace(tally, file.rows, plan.count);
  }
  SolveIntoFile(plan, file, rows, tally, line ? &*line : nullptr, o.csv, context);
  WriteWarnings("firmdyn sweep", tally.warnings.Summary(plan.count - file.rows));
  if (const int sig = CaughtSignal(); sig != 0 && rows.written() < plan.count) {
    WriteStderr(DiagnosticLine("firmdyn sweep: interrupted: " + SoFar(rows, plan.count, o.csv) +
                               "; resume with: " + ResumeCommand(context.argv)));
    return SignalStatus(sig);
  }
  return o.strict && tally.unsound.load() > 0 ? kExitUnsound : 0;
}

int Sweep(const SweepOptions& o, const CommandContext& context) {
  if (o.csv.empty()) throw InputError("--csv", "no file given");
  CheckOutputsApart(o.model.Inputs(), {{"--csv", o.csv}});
  sweep::SweepPlan plan = Plan(o);
  std::optional<RowsFile> opened;
  const tasks::Started started =
      Begin(context, {sweep::PlanText(plan), plan.BusyWorkers(), plan.WorkerBytes(), {}, [&] {
                        opened.emplace(sweep::OpenSweepFile(o.csv, o.resume, plan));
                      }});
  if (!started.go) return started.status;
  plan.workers = started.workers;
  if (!context.job.Leads()) {  // solves what it is handed
    sweep::SolvePoints(
        plan, 0, {}, [] { return CaughtSignal() == 0; }, context.job);
    return 0;
  }
  return LeadSweep(o, plan, *opened, context);
}

}  // namespace

CLI::App* AddSweepCommand(CLI::App& app, Action& action, const CommandContext& context) {
  auto o = std::make_shared<SweepOptions>();
  CLI::App* sub = app.add_subcommand("sweep", "solve a grid of models into one CSV file");
  sub->allow_extras();
  o->model.Add(*sub);
  o->axes.Add(*sub,
              "NAME=FROM:TO:COUNT or NAME=V1,V2,...; several make the product, the last "
              "varying fastest");
  sub->add_option("--csv", o->csv, "FILE: header, then one row per point")->required();
  sub->add_option("--jobs", o->workers,
                  "N workers (default: every core the process may use; under MPI, per rank)");
  sub->add_option("--shard", o->shard, "K/N: only the points whose index modulo N is K - 1");
  sub->add_flag("--resume", o->resume, "finish an interrupted sweep's file");
  CLI::Option* progress =
      sub->add_flag("--progress", o->progress, "progress on stderr even when it is not a terminal");
  sub->add_flag("--quiet", o->quiet, "no progress line, not even on a terminal")
      ->excludes(progress);
  sub->add_flag("--strict", o->strict,
                "exit 3 when a point did not converge or its economy is not viable");
  sub->callback([o, sub, &action, &context] {
    o->axes.TakeOrder(*sub);
    action = [o, &context] { return Sweep(*o, context); };
  });
  return sub;
}

}  // namespace firm::cli
