// studies/compare.cc - two solves and the table of their differences.
#include "studies/compare.h"

#include <atomic>
#include <cmath>

#include "tasks/pool.h"
#include "sweep/record.h"

namespace firm::studies {

namespace {

// The baseline, ready for the policy's values: a policy value may replace a
// --set one.
ModelSpec Start(const ModelSpec& baseline, bool empty) {
  if (empty) throw InputError("--policy", "at least one NAME=VALUE");
  ModelSpec with = baseline;
  with.given.clear();
  return with;
}

}  // namespace

ModelSpec PolicyModel(const ModelSpec& baseline, const std::vector<std::string>& policy) {
  ModelSpec with = Start(baseline, policy.empty());
  for (const std::string& p : policy) with.SetAs("--policy", p);
  return with;
}

ModelSpec PolicyModel(const ModelSpec& baseline,
                      const std::vector<std::pair<std::string, ParamValue>>& policy) {
  ModelSpec with = Start(baseline, policy.empty());
  for (const auto& [name, value] : policy) with.SetAs("--policy", name, value);
  return with;
}

double ConsumptionEquivalent(const Statistics& b, const Parameters& pb, const Statistics& p,
                             const Parameters& pp) {
  const auto utility = [](const Statistics& st, const Parameters& q) {
    return std::log(st.output) - q.disutility * st.labor;
  };
  return std::exp(utility(p, pp) - utility(b, pb)) - 1.0;
}

std::optional<CompareTable> Compare(const ModelSpec& baseline, const ModelSpec& policy, int jobs,
                                    const std::function<bool()>& poll) {
  const Parameters models[2] = {baseline.Checked(), policy.Checked()};
  Statistics stats[2];
  std::string rows[2];
  std::atomic<int> done{0};
  tasks::SolveAll(
      2, jobs, baseline.mode, [&](int64_t i) { return models[i]; },
      [&](int64_t i, const Run& run) {
        stats[i] = run.st;
        rows[i] = std::to_string(i) + "," + sweep::RecordRow(run);
        done.fetch_add(1);  // each index is written by the one worker that solved it
      },
      poll);
  if (done.load() < 2) return std::nullopt;
  CompareTable t;
  t.baseline_row = rows[0];
  t.policy_row = rows[1];
  for (const StatField& f : StatFields()) {
    if (!ModeHasStat(f, baseline.mode)) continue;
    const double b = f.get(stats[0]).value_or(std::nan("")),
                 p = f.get(stats[1]).value_or(std::nan(""));
    t.lines.push_back({&f, b, p, p - b, 100.0 * ((p - b) / b)});
  }
  if (baseline.mode == Mode::kWage) {
    t.welfare = ConsumptionEquivalent(stats[0], models[0], stats[1], models[1]);
  }
  return t;
}

}  // namespace firm::studies
