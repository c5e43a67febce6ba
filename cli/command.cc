// cli/command.cc - firmdyn's dispatch and the options every model command has.
#include "cli/command.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "base/version.h"
#include "cli/stop_signals.h"
#include "cluster/join.h"
#include "io/fd_write.h"
#include "io/run_error.h"
#include "io/text_format.h"
#include "program/process.h"
#include "stats/stat_fields.h"

namespace firm::cli {
namespace {

// Turns a command line into an exit status, and holds the option groups and console helpers that
// the commands share. RunFirmdyn joins the job first, then RunCommand registers every subcommand,
// parses, checks the leftover arguments and runs the stored Action, and Finish settles the status
// for the process. Errors travel as exceptions: InputError ends as a usage error, RunError carries
// its own status. Bad usage is reported by the leader alone, while a RunError from a command is
// printed by each process it reaches, except by other ranks before the start.
void ReportError(const std::string& line) { WriteStderr(DiagnosticLine(line)); }

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The options of `app` by their long names, for suggestions.
std::set<std::string> OptionNames(const CLI::App& app) {
  std::set<std::string> names;
  for (const CLI::Option* opt : app.get_options()) {
    // The library returns long names without dashes; they are added so that the names compare with
    // what the user typed.
    for (const std::string& n : opt->get_lnames()) names.insert("--" + n);
  }
  return names;
}

// The first argument that no option took, as an error naming it.
void CheckExtras(const CLI::App& app, const std::string& context) {
  const std::vector<std::string> extras = app.remaining();
  if (extras.empty()) return;
  const std::string& arg = extras.front();
  if (arg.rfind("-", 0) == 0) {
    // Cuts a value off before the comparison: "--jbos=4" is looked up as "--jbos", which lies near
    // "--jobs". Without "=" the whole argument is kept.
    const std::string name = arg.substr(0, arg.find('='));
    const std::string near = NearestName(name, OptionNames(app));
    throw InputError(
        context, "unknown option " + name + (near.empty() ? "" : " (did you mean " + near + "?)"));
  }
  throw InputError(context, "unexpected argument '" + arg + "'");
}

}  // namespace

void ModelOptions::Add(CLI::App& app, const char* default_mode) {
  // Sets the value used when --mode is absent; default_str below only changes what the help shows.
  mode = default_mode;
  app.add_option("--mode", mode, "wage: find the free-entry wage; fixed: solve at the wage")
      ->default_str(default_mode);
  // Each --set takes exactly one value, so a word after it is not swallowed as a second one.
  app.add_option("--set", sets, "NAME=VALUE: a parameter (see firmdyn params); repeatable")
      ->allow_extra_args(false);
  app.add_option("--config", config, "FILE: NAME = VALUE lines; --set wins over the file");
}

std::vector<NamedFile> ModelOptions::Inputs() const { return {{"--config", config}}; }

ModelSpec ModelOptions::Build() const {
  ModelSpec spec;
  // The order gives the precedence: --set comes after the file and overrides it, and a later --set
  // comes after an earlier one.
  spec.SetMode(mode);
  if (!config.empty()) spec.ReadConfig(config);
  for (const std::string& s : sets) spec.Set(s);
  return spec;
}

void WriteStdout(const std::string& text) {
  if (const int err = WriteAll(STDOUT_FILENO, text); err != 0) {
    throw firm::WriteError("standard output", err);
  }
}

std::string Cell(const std::string& text, size_t width) {
  // At least one space follows every text: width 5 turns "abc" into "abc" and two spaces, and
  // "abcde" into "abcde" and one. A longer text shifts the columns after it.
  return text.size() < width ? text + std::string(width - text.size(), ' ') : text + " ";
}

std::string TableReal(double x) {
  std::string text;
  AppendSignificant(text, x);
  return text;
}

size_t StatisticWidth() {
  // At least 20, or two more than the longest name: a name of 23 characters gives 25.
  size_t width = 20;
  for (const StatField& f : StatFields()) width = std::max(width, std::strlen(f.name) + 2);
  return width;
}

void AxesOptions::Add(CLI::App& app, const std::string& vary_help) {
  vary_option = app.add_option("--vary", vary, vary_help);
  zip_option = app.add_option("--zip", zip,
                              "NAME=SPEC: a parameter that moves with the --vary before it, "
                              "value for value (the same count)");
}

void AxesOptions::TakeOrder(const CLI::App& app) {
  // The values land in two separate lists, which lose their order relative to each other. "--vary
  // a --zip b --vary c" is recorded as false, true, false. Call this after parsing and before
  // Build, which sees no axes without it.
  is_zip.clear();
  for (const CLI::Option* opt : app.parse_order()) {
    if (opt == vary_option) is_zip.push_back(false);
    if (opt == zip_option) is_zip.push_back(true);
  }
}

std::vector<sweep::AxisInput> AxesOptions::Build() const {
  std::vector<sweep::AxisInput> axes;
  // v and z are the next unread entries of the two lists. In the example above, Build returns two
  // axes: a with b zipped to it, and c.
  size_t v = 0, z = 0;
  for (const bool zipped : is_zip) {
    if (!zipped) {
      axes.push_back(sweep::AxisFromText(vary.at(v++)));
      continue;
    }
    const std::string& text = zip.at(z++);
    if (axes.empty()) throw InputError("--zip " + text, "no --vary before it to move with");
    axes.back().zipped.push_back(sweep::AxisFromText(text));
    axes.back().zipped.back().shown = text;
  }
  return axes;
}

tasks::Started Begin(const CommandContext& context, tasks::StartPlan plan) {
  // Replaces whatever the plan held, so every command started through here catches stop signals by
  // the same hook.
  plan.agreed = CatchStopSignals;
  return context.start.Begin(plan);
}

std::function<bool()> AloneKeepGoing(tasks::Job& job) {
  // Holds the job by reference, so the function must not outlive it. The job is asked about its
  // peers only while no signal was caught here.
  return [&job] { return CaughtSignal() == 0 && job.PeerStopped().empty(); };
}

int AloneStopped(tasks::Job& job, const std::string& head, const std::string& what) {
  const int sig = CaughtSignal();
  // A signal caught here takes precedence: a peer is named, and kExitRankLost returned, only when
  // there was none.
  const std::string peer = sig != 0 ? "" : job.PeerStopped();
  WriteStderr(DiagnosticLine(head + "interrupted" + (peer.empty() ? "" : " (" + peer + ")") +
                             (what.empty() ? "" : ": " + what)));
  return sig != 0 ? SignalStatus(sig) : kExitRankLost;
}

bool NotSound(uint8_t warning_bits) {
  // Bit k stands for the warning kind numbered k. Kinds outside this mask do not make a result
  // unsound.
  constexpr uint8_t kUnsound = (1 << static_cast<int>(WarningKind::kValueLoop)) |
                               (1 << static_cast<int>(WarningKind::kWageLoop)) |
                               (1 << static_cast<int>(WarningKind::kDistributionLoop)) |
                               (1 << static_cast<int>(WarningKind::kNotViable));
  return (warning_bits & kUnsound) != 0;
}

void WriteWarnings(const std::string& command, const std::vector<RunWarning>& warnings) {
  for (const RunWarning& w : warnings) WriteStderr(command + ": warning: " + w.text + "\n");
}

namespace {

int RunCommand(int argc, char** argv, tasks::Job& job) {
  // Under an MPI launcher every rank reads the same command line; only the
  // leader speaks.
  const auto report = [&](const std::string& line) {
    if (job.Leads()) ReportError(line);
  };
  // Everything after "--" would be taken as no option at all, and dropped.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") {
      report("firmdyn: unexpected argument '--': every option is given by its name");
      return kExitUsage;
    }
  }
  CLI::App app{"firmdyn: the stationary equilibrium of an industry of heterogeneous firms",
               "firmdyn"};
  // Zero subcommands are allowed here so that the code below can word that error itself, and
  // suggest a name for a mistyped one.
  app.require_subcommand(0, 1);
  app.allow_extras();
  app.set_version_flag("--version", std::string("firmdyn ") + kVersion);
  Action action;
  tasks::StartTogether start(job);
  // The stored action refers to this context, and the context to job and start, so all of them
  // must live until action() returns.
  const CommandContext shared{std::vector<std::string>(argv, argv + argc), job, start};
  // The commands of one model or of files run on the leader alone; the
  // others on every process of the job, which start together.
  struct Command {
    CLI::App* (*add)(CLI::App&, Action&, const CommandContext&);
    bool everywhere;
  };
  static constexpr Command kCommands[] = {
      {AddSolveCommand, false},  {AddParamsCommand, false},     {AddSweepCommand, true},
      {AddMergeCommand, false},  {AddCalibrateCommand, true},   {AddRefineCommand, true},
      {AddCompareCommand, true}, {AddTransitionCommand, false}, {AddSimulateCommand, false},
  };
  std::vector<std::pair<const CLI::App*, bool>> subs;
  for (const Command& c : kCommands) subs.emplace_back(c.add(app, action, shared), c.everywhere);
  std::string context = "firmdyn";
  try {
    // Help and version requests are parse errors to the library too. They are caught first and
    // passed to the outer handler, which prints them; the rest become usage errors, cut to their
    // first line.
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      throw;
    } catch (const CLI::CallForAllHelp&) {
      throw;
    } catch (const CLI::CallForVersion&) {
      throw;
    } catch (const CLI::ParseError& e) {
      for (const CLI::App* sub : app.get_subcommands()) context += " " + sub->get_name();
      throw InputError(context, FirstLine(e.what()));
    }
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    if (chosen.empty()) {
      const std::vector<std::string> extras = app.remaining();
      if (extras.empty()) throw InputError("firmdyn", "no subcommand (try firmdyn --help)");
      std::set<std::string> names;
      for (const CLI::App* sub : app.get_subcommands({})) names.insert(sub->get_name());
      throw InputError("firmdyn", UnknownName("subcommand", extras.front(), names));
    }
    const std::string name = chosen.front()->get_name();
    context += " " + name;
    CheckExtras(*chosen.front(), context);
    bool everywhere = false;
    for (const auto& [sub, on_every] : subs) everywhere |= sub == chosen.front() && on_every;
    if (!job.Leads() && !everywhere) {
      // Nothing to do here: wait for the leader's end (Finish), passing a
      // stop signal on to it.
      CatchStopSignals();
      return 0;
    }
    if (everywhere) start.Arm(context);
    try {
      return action();
    } catch (const InputError& e) {
      // Before the start, the leader hears of it; a rank that is not the
      // leader says nothing itself.
      if (everywhere && !start.met()) {
        // Every rank passes the failure on. The leader then goes on to the throw below, which adds
        // the command's name and reaches the outer handler, not the clauses beside this one.
        start.Fail(kExitUsage, e.what());
        if (!job.Leads()) return 0;
      }
      throw InputError(context, e.what());
    } catch (const tasks::JobEnded& e) {
      return e.status();  // the leader ended the job and says why
    } catch (const RunError& e) {
      if (everywhere && !start.met()) {
        start.Fail(e.status(), e.what());
        if (!job.Leads()) return 0;
      }
      // Every process says why it fails: a rank whose leader is gone too.
      WriteStderr(DiagnosticLine(context + ": " + e.what()));
      return e.status();
    }
  } catch (const CLI::Error& e) {  // help, --version
    return job.Leads() ? app.exit(e) : 0;
  } catch (const InputError& e) {
    report(e.what());
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    report(context + ": out of memory");
    return kExitNoMemory;
  }
}

}  // namespace

int RunFirmdyn(int argc, char** argv) {
  PrepareProcess();
  std::unique_ptr<cluster::JoinedJob> joined;
  try {
    // Join receives the addresses of argc and argv and may change them, so it has to run before
    // the command line is parsed.
    joined = cluster::Join(&argc, &argv);
  } catch (const InputError& e) {  // a launcher this build cannot join
    ReportError(e.what());
    return kExitUsage;
  } catch (const RunError& e) {
    ReportError(std::string("firmdyn: ") + e.what());
    return e.status();
  }
  const int status = RunCommand(argc, argv, joined->job());
  // The process ends with the status Finish returns, which need not be the command's own.
  return joined->Finish(status, [] { return CaughtSignal() != 0; });
}

}  // namespace firm::cli
