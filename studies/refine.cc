// studies/refine.cc - the levels, their solves and the table of changes.
#include "studies/refine.h"

#include <cmath>

#include "program/record.h"
#include "program/warnings.h"
#include "tasks/pool.h"
#include "tasks/raw_bytes.h"

namespace firm::studies {
namespace {

std::vector<long long> Levels(const sweep::AxisInput& in, const std::string& option) {
  // A range is refused because the levels are paired, counted and named one by one from the list.
  if (in.is_range) throw InputError(option, "a list of levels, like 20,40,80");
  std::vector<long long> out;
  for (const ParamValue& v : in.list) {
    // Each level is compared as the value the parameter would hold, whether it came as text or
    // typed, and a value that cannot be held is reported under the levels' option.
    const double held =
        NamingOption(option, "", [&] { return HeldValue(FindParameterOrThrow(in.name), v); });
    out.push_back(static_cast<long long>(held));
  }
  // The table's change is taken between the last two levels, so one level has nothing to report.
  if (out.size() < 2) throw InputError(option, "at least two levels");
  for (size_t i = 1; i < out.size(); ++i) {
    // Equal neighbours fail too: 20,40,40 is refused just as 20,80,40 is.
    if (out[i] <= out[i - 1]) throw InputError(option, "the levels must increase");
  }
  return out;
}

}  // namespace

const std::vector<int>& DefaultLevels() {
  static const std::vector<int> levels{20, 40, 80, 160};
  return levels;
}

std::string DefaultLevelsText() {
  std::string text;
  for (const int na : DefaultLevels()) text += (text.empty() ? "" : ",") + std::to_string(na);
  return text;
}

sweep::AxisInput LevelsFromText(const char* name, const std::string& text) {
  sweep::AxisInput in;
  in.name = name;
  in.shown = text;
  // The fields stay text here. Whether they are numbers, and increasing, is settled by Levels when
  // the plan is made.
  for (const std::string_view level : SplitFields(text)) in.list.emplace_back(std::string(level));
  return in;
}

sweep::SweepPlan MakeRefinePlan(const ModelSpec& model, const sweep::AxisInput& na_levels,
                                const sweep::AxisInput* nl_levels, int workers) {
  // The levels as the command line spells them, "20,40,80".
  const auto shown = [](const sweep::AxisInput& in) {
    if (!in.shown.empty()) return in.shown;
    std::string text;
    for (size_t i = 0; i < in.list.size(); ++i) text += (i ? "," : "") + ValueShown(in.list[i]);
    return text;
  };
  // Called for its checks alone; the plan takes the levels from the axis itself.
  Levels(na_levels, "--levels " + shown(na_levels));
  sweep::AxisInput axis = na_levels;
  // The handler below recognises the axis by this exact text after "--vary ", so the two must be
  // changed together.
  axis.shown = "na=" + shown(na_levels);
  if (nl_levels) {
    const std::string option = "--nl-levels " + shown(*nl_levels);
    const std::vector<long long> nl = Levels(*nl_levels, option);
    // The nl values are zipped to the na values one for one, so three na levels with two nl levels
    // would leave a level without its nl.
    if (nl.size() != na_levels.list.size()) {
      throw InputError(option, std::to_string(nl.size()) + " levels where --levels has " +
                                   std::to_string(na_levels.list.size()));
    }
    axis.zipped.push_back(*nl_levels);
    axis.zipped.back().shown = "nl=" + shown(*nl_levels);
  }
  // The plan's messages name a sweep's options and points; refine's are
  // --levels, --nl-levels and the levels.
  try {
    return sweep::MakeSweepPlan(model, {axis}, sweep::Shard{}, workers);
  } catch (const InputError& e) {
    std::string option = e.option(), reason = e.reason();
    if (option == "--vary " + axis.shown) option = "--levels " + shown(na_levels);
    if (nl_levels && option == "--zip " + axis.zipped.back().shown) {
      option = "--nl-levels " + shown(*nl_levels);
    }
    // A message about a sweep point is turned into one about a level. With levels 20,40,80 the
    // reason "point 1: text" yields index 1 and becomes "level na=40: text", the colon being kept
    // from the original.
    if (option.empty() && reason.rfind("point ", 0) == 0) {
      const size_t colon = reason.find(": ");
      const long long point = std::stoll(reason.substr(6, colon - 6));
      const std::string at =
          "level na=" + std::to_string(Levels(na_levels, "")[point]) +
          (nl_levels ? " nl=" + std::to_string(Levels(*nl_levels, "")[point]) : "");
      option = "--levels " + shown(na_levels);
      reason = at + reason.substr(colon);
    }
    throw InputError(option, reason);
  }
}

std::vector<const StatField*> RefineTable::Moving() const {
  std::vector<const StatField*> out;
  for (const Line& l : lines) {
    // Written as a negation so that NaN is listed as moving. From 2.00 to 2.03 the relative change
    // is 0.03 / 2.03, about 0.0148, which is above the tolerance.
    if (!(std::fabs(l.relative) <= kRefineTolerance)) out.push_back(l.stat);
  }
  return out;
}

RefineTable Refine(const sweep::SweepPlan& plan, const std::function<bool()>& poll, tasks::Job& job,
                   tasks::DoneCount* solved) {
  return std::move(RefineTogether({&plan}, poll, job, solved).front());
}

std::vector<RefineTable> RefineTogether(const std::vector<const sweep::SweepPlan*>& plans,
                                        const std::function<bool()>& poll, tasks::Job& job,
                                        tasks::DoneCount* solved) {
  const size_t count = plans.size();
  // The first plan's count and workers stand for all, so the list must not be empty and the plans
  // must have equal counts.
  const size_t levels = static_cast<size_t>(plans.front()->count);
  const std::span<const StatField> fields = StatFields();
  std::vector<RefineTable> tables(count);
  // Per plan and level, every statistic's value (NaN where it has none).
  std::vector<std::vector<std::vector<double>>> values(count,
                                                       std::vector<std::vector<double>>(levels));
  std::vector<uint8_t> done(count * levels, 0), warnings(count * levels, 0);
  for (RefineTable& t : tables) t.records.resize(levels);
  job.Map(
      0, static_cast<int64_t>(count * levels), plans.front()->workers,
      [&](tasks::Worker& worker, int64_t task) {
        // The plan varies fastest, which puts the same level of all plans side by side. With two
        // plans, task 5 is level 2 of plan 1.
        const sweep::SweepPlan& plan = *plans[static_cast<size_t>(task) % count];
        const int64_t j = task / static_cast<int64_t>(count);
        const Run& run = worker.Solve(plan.model.mode, plan.PointParams(j));
        // The result is handed over as bytes and decoded by the second callback, so Encode and
        // Decode must stay in step.
        return sweep::PointResult{RecordOf(run), WarningBits(run)}.Encode();
      },
      [&](int64_t task, const std::string& bytes) {
        const size_t which = static_cast<size_t>(task) % count,
                     level = static_cast<size_t>(task) / count;
        const sweep::PointResult result = sweep::PointResult::Decode(bytes);
        warnings[static_cast<size_t>(task)] = result.warnings;
        for (const std::optional<double>& v : result.record.stats)
          values[which][level].push_back(v.value_or(std::nan("")));
        tables[which].records[level] = result.record;
        // Completion is noted by task number, so the check below does not depend on the order in
        // which results arrive.
        done[static_cast<size_t>(task)] = 1;
        if (solved) solved->Add();
      },
      poll);
  for (size_t which = 0; which < count; ++which) {
    RefineTable& t = tables[which];
    const sweep::SweepPlan& plan = *plans[which];
    bool complete = true;
    for (size_t j = 0; j < levels && complete; ++j) {
      // The table ends at the first level not solved. If levels 0, 1 and 3 are done, only 0 and 1
      // are kept, so that the records have no gap.
      if (!done[j * count + which]) {
        t.records.resize(j);
        complete = false;
        break;
      }
      const Parameters p = plan.PointParams(static_cast<int64_t>(j));
      t.na.push_back(p.na);
      t.nl.push_back(p.nl);
      t.warnings.push_back(warnings[j * count + which]);
    }
    // A table cut short gets no lines, since its last two levels may hold no values to compare.
    if (!complete) continue;
    for (size_t k = 0; k < fields.size(); ++k) {
      if (!ModeHasStat(fields[k], plan.model.mode)) continue;
      RefineTable::Line line{&fields[k], {}, 0, 0};
      for (const std::vector<double>& v : values[which]) line.values.push_back(v[k]);
      const double last = line.values[levels - 1], before = line.values[levels - 2];
      line.change = last - before;
      // With a last value of 0 the change itself stands in for the ratio: 0 to 0 counts as still,
      // 0.5 to 0 gives -0.5.
      line.relative = last == 0.0 ? line.change : line.change / last;
      t.lines.push_back(std::move(line));
    }
  }
  return tables;
}

std::string LevelName(int na, int nl, bool with_nl) {
  return "na=" + std::to_string(na) + (with_nl ? " nl=" + std::to_string(nl) : "");
}

}  // namespace firm::studies
