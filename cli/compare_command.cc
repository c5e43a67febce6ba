// cli/compare_command.cc - firmdyn compare: a policy's effect on every statistic.
//
// Prints, for every statistic of the mode, the baseline, the value with the
// policy, the change and the change in percent, and in wage mode the welfare
// change as a consumption equivalent. --csv writes both records (point 0 the
// baseline, 1 the policy) as a sweep does. The solves are the sweep library's.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

#include "cli/command.h"
#include "cli/stop_signals.h"
#include "io/fd_write.h"
#include "io/run_error.h"
#include "io/text_sink.h"
#include "studies/compare.h"
#include "sweep/record.h"

namespace firm::cli {
namespace {

struct CompareOptions {
  ModelOptions model;
  std::vector<std::string> policy;
  std::optional<std::string> csv;
};

std::string Table(const studies::CompareTable& t) {
  std::string out = Cell("statistic", 20) + Cell("baseline", 24) + Cell("policy", 24) +
                    Cell("change", 24) + "percent\n";
  for (const auto& l : t.lines) {
    out += Cell(l.stat->name, 20) + Cell(RealText(l.baseline), 24) + Cell(RealText(l.policy), 24) +
           Cell(RealText(l.change), 24) + RealText(l.percent) + "\n";
  }
  if (t.welfare) {
    out += "\nwelfare: consumption equivalent " + RealText(*t.welfare) +
           " (exp(U1 - U0) - 1, U = log(output) - disutility * labor)\n";
  }
  return out;
}

int Compare(const CompareOptions& o) {
  if (o.csv && o.csv->empty()) throw InputError("--csv", "no file given");
  const ModelSpec baseline = o.model.Build();
  const ModelSpec policy = studies::PolicyModel(baseline, o.policy);
  baseline.Checked();
  policy.Checked();
  CatchStopSignals();
  try {
    TextSink csv(o.csv.value_or(""));
    if (o.csv) csv.Open(*o.csv);  // opened before the solves, written after
    const std::optional<studies::CompareTable> t =
        studies::Compare(baseline, policy, 2, [] { return CaughtSignal() == 0; });
    if (!t) {
      WriteStderr(DiagnosticLine("firmdyn compare: interrupted"));
      return SignalStatus(CaughtSignal());
    }
    if (o.csv) {
      csv.Write([&](std::string& out) {
        out += sweep::RecordHeader(true) + t->baseline_row + t->policy_row;
      });
      csv.Close();
    }
    WriteStdout(Table(*t));
    return 0;
  } catch (const RunError& e) {
    WriteStderr(DiagnosticLine(std::string("firmdyn compare: ") + e.what()));
    return e.status();
  }
}

}  // namespace

void AddCompareCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<CompareOptions>();
  CLI::App* sub = app.add_subcommand(
      "compare", "solve a model without and with a policy and compare every statistic");
  sub->allow_extras();
  o->model.Add(*sub);
  sub->add_option("--policy", o->policy,
                  "NAME=VALUE: a parameter of the policy (hire_cost, fire_cost, output_tax, ...); "
                  "repeatable");
  sub->add_option("--csv", o->csv, "FILE: the two records, baseline (point 0) and policy (1)");
  sub->callback([o, &action] { action = [o] { return Compare(*o); }; });
}

}  // namespace firm::cli
