// program/warnings.cc - a run's warnings and their summary over many points.
#include "program/warnings.h"

#include <algorithm>
#include <charconv>  // std::to_chars

#include "core/real_text.h"

namespace firm {
namespace {

// The cell rule stopped the distribution (not its cap) with a large total change.
bool Loose(const Run& run) {
  // A loop that did not converge has times above 0 and gets its own warning, so it is excluded
  // here. With tolMu = 1e-8 the threshold is about 1e-5: a total change of 3e-5 is loose, 3e-6 is
  // not.
  const Parameters& p = run.s.p;
  return p.dist_rule == DistRule::kCell && run.counts.distribution_loop.times == 0 &&
         run.counts.dist_change_total > 1000 * p.tolMu;
}

// Any kind other than the first two falls through to the distribution loop, so pass only the three
// loop kinds.
const StoppedLoop& Loop(const RunCounts& c, WarningKind k) {
  return k == WarningKind::kValueLoop  ? c.value_loop
         : k == WarningKind::kWageLoop ? c.wage_loop
                                       : c.distribution_loop;
}

// What a kind means, for a summary over points.
const char* Meaning(WarningKind k) {
  switch (k) {
    case WarningKind::kValueLoop:
      return "the value function iteration did not converge (column converged)";
    case WarningKind::kWageLoop:
      return "the wage iteration did not converge (column converged)";
    case WarningKind::kDistributionLoop:
      return "the distribution iteration did not converge (column converged)";
    case WarningKind::kLooseDistribution:
      return "the cell rule stopped the distribution with a total change above 1000 tolMu "
             "(try dist_rule=total)";
    case WarningKind::kNotViable:
      return "the economy is not viable (column viable)";
    case WarningKind::kCeiling:
      return "firms choose the largest level ell_max: the ceiling binds (column top_share; "
             "raise ell_max)";
  }
  return "";
}

}  // namespace

// Returns an empty string for a converged outcome. Otherwise the tests run from the most specific
// cause to the least: a failure's own text wins even if the error is also NaN, and what remains is
// reported as the cap.
std::string LoopWarningText(const char* loop, const char* unit, const LoopOutcome& outcome) {
  if (outcome.converged()) return {};
  // The shortest round-trip text of a double takes at most 24 characters, so err has room to spare
  // and the conversion result is not checked.
  char count[16], err[32];
  const auto c = std::to_chars(count, count + sizeof count, outcome.iterations);
  const auto e = std::to_chars(err, err + sizeof err, outcome.last_error);
  const std::string n(count, c.ptr), x(err, e.ptr);
  const std::string head = loop;
  if (outcome.failure) {
    return head + " stopped after " + n + " " + unit + ": " + outcome.failure + "; last error " + x;
  }
  if (outcome.error_is_nan()) {
    return head + " ended on a NaN error after " + n + " " + unit + " without converging";
  }
  return head + " stopped at its cap of " + n + " " + unit + " without converging; last error " + x;
}

// Kind k sets bit k, so the kind numbered 2 contributes 4. One byte has room for eight kinds. The
// conditions must match those in RunWarnings, which returns early when no bit is set: a condition
// added only there would be skipped for a run with no other warning.
uint8_t WarningBits(const Run& run) {
  const RunCounts& c = run.counts;
  uint8_t bits = 0;
  const auto mark = [&](WarningKind k, bool on) {
    if (on) bits |= static_cast<uint8_t>(1u << static_cast<int>(k));
  };
  mark(WarningKind::kValueLoop, c.value_loop.times > 0);
  mark(WarningKind::kWageLoop, c.wage_loop.times > 0);
  mark(WarningKind::kDistributionLoop, c.distribution_loop.times > 0);
  mark(WarningKind::kLooseDistribution, Loose(run));
  mark(WarningKind::kNotViable, !run.st.viable);
  mark(WarningKind::kCeiling, run.st.TopShare > 0);
  return bits;
}

std::vector<RunWarning> RunWarnings(const Run& run) {
  std::vector<RunWarning> out;
  const uint8_t bits = WarningBits(run);
  if (bits == 0) return out;
  const RunCounts& c = run.counts;
  const Statistics& st = run.st;
  const struct {
    WarningKind kind;
    const char *loop, *unit;
  } loops[] = {{WarningKind::kValueLoop, "value function iteration", "Bellman steps"},
               {WarningKind::kWageLoop, "wage iteration", "wage iterations"},
               {WarningKind::kDistributionLoop, "distribution iteration", "steps"}};
  // The table's order is the order of the lines: value, wage, distribution.
  for (const auto& l : loops) {
    const StoppedLoop& stopped = Loop(c, l.kind);
    if (stopped.times == 0) continue;
    // Only the first outcome that did not converge was kept, so the text describes that one. If
    // three value solves failed to converge, it ends with "(the first of 3 solves that did not
    // converge)".
    std::string text = LoopWarningText(l.loop, l.unit, stopped.first);
    if (stopped.times > 1) {
      text += " (the first of " + std::to_string(stopped.times) + " solves that did not converge)";
    }
    out.push_back({l.kind, text});
  }
  if (Loose(run)) {
    out.push_back({WarningKind::kLooseDistribution,
                   "the distribution stopped by the cell rule while its total change was " +
                       RealText(c.dist_change_total) +
                       ", more than 1000 tolMu: try dist_rule=total"});
  }
  if (!st.viable) {
    std::vector<std::string> why;
    // The comparisons are negated so that NaN counts as a reason too: !(NaN > 0) is true, while
    // NaN <= 0 would be false.
    if (!(st.NFirm > 0)) why.push_back("no firms");
    if (!(st.output > 0)) why.push_back("output " + RealText(st.output) + " is not positive");
    // MM and labor are given as reasons in wage mode only.
    if (st.mode == Mode::kWage && !(st.MM > 0))
      why.push_back("MM " + RealText(st.MM) + " is not positive");
    if (st.mode == Mode::kWage && !(st.labor > 0))
      why.push_back("labor " + RealText(st.labor) + " is not positive");
    std::string text = "the economy is not viable: ";
    for (size_t i = 0; i < why.size(); ++i) text += (i ? ", " : "") + why[i];
    out.push_back({WarningKind::kNotViable, text});
  }
  if (st.TopShare > 0) {
    out.push_back({WarningKind::kCeiling, "a share " + RealText(st.TopShare) +
                                              " of firms chooses the largest level ell_max = " +
                                              RealText(run.s.p.ell_max) +
                                              ": the ceiling binds (raise ell_max)"});
  }
  return out;
}

// Takes the byte made by WarningBits for one point; a point with several bits set is counted once
// under each of its kinds.
void WarningTally::Add(int64_t point, uint8_t bits) {
  for (int k = 0; k < kWarningKinds; ++k) {
    if (!(bits & (1u << k))) continue;
    ++count_[k];
    // Points may come in any order: keep the smallest few.
    std::vector<int64_t>& first = first_[k];
    // The list stays in ascending order and exceeds kShown by one entry at most, until the largest
    // is dropped. If kShown were 3, adding 4 to 2, 5, 9 would give 2, 4, 5, 9 and then 2, 4, 5.
    first.insert(std::upper_bound(first.begin(), first.end(), point), point);
    if (first.size() > kShown) first.pop_back();
  }
}

// The total is only printed, not checked against the counts, so the caller must pass the number of
// points it covered. Kinds with no points get no line.
std::vector<RunWarning> WarningTally::Summary(int64_t total) const {
  std::vector<RunWarning> out;
  for (int k = 0; k < kWarningKinds; ++k) {
    if (count_[k] == 0) continue;
    const WarningKind kind = static_cast<WarningKind>(k);
    std::string text = std::to_string(count_[k]) + " of " + std::to_string(total) +
                       " points: " + Meaning(kind) + ": " + (count_[k] == 1 ? "point" : "points");
    // The first number follows a space and the others a comma, as in "points 3, 8".
    for (size_t i = 0; i < first_[k].size(); ++i)
      text += (i ? ", " : " ") + std::to_string(first_[k][i]);
    // The count includes points dropped from the list, so a count above the list's size means some
    // are not shown.
    if (count_[k] > static_cast<int64_t>(first_[k].size())) text += ", ...";
    out.push_back({kind, text});
  }
  return out;
}

}  // namespace firm
