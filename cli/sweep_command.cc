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
  std::optional<long long> jobs;
  std::string shard;
  bool resume = false;
  bool progress = false;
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
  return sweep::MakeSweepPlan(model, o.axes.Build(), shard, sweep::WorkerCount(o.jobs));
}

int Sweep(const SweepOptions& o, const CommandContext& context) {
  if (o.csv.empty()) throw InputError("--csv", "no file given");
  tasks::Job& job = context.job;
  sweep::SweepPlan plan = Plan(o);
  const int64_t count = plan.count;
  std::optional<sweep::SweepFile> opened;
  const tasks::Started started =
      Begin(context, {sweep::PlanText(plan), plan.Workers(), plan.WorkerBytes(), {}, [&] {
                        opened.emplace(sweep::OpenSweepFile(o.csv, o.resume, plan));
                      }});
  if (!started.go) return started.status;
  plan.jobs = started.workers;
  if (!job.Leads()) {  // solves what it is handed
    sweep::SolvePoints(
        plan, 0, {}, [] { return CaughtSignal() == 0; }, job);
    return 0;
  }
  const sweep::SweepFile& file = *opened;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{file.fd};
  sweep::OrderedRows rows(file.fd, o.csv, file.rows);

  const bool show = o.progress || ::isatty(STDERR_FILENO);
  std::atomic<int64_t> not_converged{0}, unsound{0};
  WarningTally tally;  // the points solved now (a resumed file's earlier rows are not read)
  std::mutex tally_mutex;
  const auto t0 = std::chrono::steady_clock::now();
  auto last_shown = t0 - std::chrono::seconds(1);
  const int64_t first = file.rows;
  tasks::DoneCount solved;  // the points solved here, as the Python module counts them
  const auto progress_line = [&](bool final) {
    const int64_t done = first + solved.done();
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
  const auto so_far = [&] {
    return std::to_string(rows.written()) + " of " + std::to_string(count) + " points in " + o.csv;
  };
  try {
    sweep::SolvePoints(
        plan, first,
        [&](int64_t j, std::string row, bool converged, bool sound, uint8_t warnings) {
          if (!converged) not_converged.fetch_add(1);
          if (!sound) unsound.fetch_add(1);
          if (warnings) {
            const std::lock_guard<std::mutex> lock(tally_mutex);
            tally.Add(j, warnings);
          }
          rows.Put(j, std::move(row));
        },
        [&] {
          rows.Poll();
          if (show &&
              std::chrono::steady_clock::now() - last_shown > std::chrono::milliseconds(200)) {
            progress_line(false);
            last_shown = std::chrono::steady_clock::now();
          }
          return CaughtSignal() == 0;
        },
        job, &solved);
  } catch (const std::bad_alloc&) {
    // The rows written so far stay; fewer workers may fit.
    rows.Flush();
    throw RunError(kExitNoMemory, "cannot allocate the models of " + std::to_string(plan.jobs) +
                                      " workers (up to about " +
                                      std::to_string((plan.LargestRunBytes() >> 20) + 1) +
                                      " MiB each): " + so_far() + "; resume with fewer --jobs");
  } catch (const RunError& e) {
    // Another process of the job failed or is gone; the rows written stay.
    rows.Flush();
    if (show) progress_line(true);
    throw RunError(e.status(), std::string(e.what()) + ": " + so_far() +
                                   "; resume with: " + ResumeCommand(context.argv));
  }
  rows.Flush();
  if (show) progress_line(true);
  WriteWarnings("firmdyn sweep", tally.Summary(count - first));
  if (const int sig = CaughtSignal(); sig != 0 && rows.written() < count) {
    WriteStderr(DiagnosticLine("firmdyn sweep: interrupted: " + so_far() +
                               "; resume with: " + ResumeCommand(context.argv)));
    return SignalStatus(sig);
  }
  return o.strict && unsound.load() > 0 ? kExitUnsound : 0;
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
  sub->add_option("--jobs", o->jobs,
                  "N workers (default: every core the process may use; under MPI, per rank)");
  sub->add_option("--shard", o->shard, "K/N: only the points whose index modulo N is K - 1");
  sub->add_flag("--resume", o->resume, "finish an interrupted sweep's file");
  sub->add_flag("--progress", o->progress, "progress on stderr even when it is not a terminal");
  sub->add_flag("--strict", o->strict,
                "exit 3 when a point did not converge or its economy is not viable");
  sub->callback([o, sub, &action, &context] {
    o->axes.TakeOrder(*sub);
    action = [o, &context] { return Sweep(*o, context); };
  });
  return sub;
}

}  // namespace firm::cli
