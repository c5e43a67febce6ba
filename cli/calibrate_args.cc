// cli/calibrate_args.cc - free parameters and targets as text.
#include "cli/calibrate_args.h"

#include <set>

#include "cli/command.h"
#include "cli/param_text.h"

namespace firm::cli {

// Splits and checks in one pass what calibrate/problem.cc does in FreeFromText and MakeFree, but
// throws UsageError. A change to the rules for bounds has to be made in both places.
calibrate::FreeParam ParseFree(const std::string& text, const ModelInput& input) {
  const std::string where = "--free " + text + ": ";
  std::string_view name, range;
  const ParamInfo* info = nullptr;
  // The helpers return the reason for a failure, empty on success; info may be used only after
  // that test.
  if (std::string why = SplitAssignment(text, name, range, info); !why.empty()) {
    throw UsageError(where + why);
  }
  if (!info->real) throw UsageError(where + info->name + " is not a real parameter");
  if (input.given.count(info->name))
    throw UsageError(where + info->name + " is also given by --set");
  const size_t colon = range.find(':');
  if (colon == std::string_view::npos || range.find(':', colon + 1) != std::string_view::npos) {
    throw UsageError(where + "expected NAME=LO:HI");
  }
  // ReadValue writes into a whole Parameters, so each bound gets a scratch one and input.p keeps
  // the start value compared below.
  Parameters lo_p, hi_p;
  if (std::string why = ReadValue(*info, range.substr(0, colon), lo_p); !why.empty()) {
    throw UsageError(where + "LO: " + why);
  }
  if (std::string why = ReadValue(*info, range.substr(colon + 1), hi_p); !why.empty()) {
    throw UsageError(where + "HI: " + why);
  }
  calibrate::FreeParam f{info, lo_p.*info->real, hi_p.*info->real};
  // This compares the values as held after reading, and refuses NaN as well.
  if (!(f.lo < f.hi)) throw UsageError(where + "LO must be below HI");
  const double start = input.p.*info->real;
  if (start < f.lo || start > f.hi) {
    throw UsageError(where + "the start " + ValueText(*info, input.p) + " lies outside the bounds");
  }
  return f;
}

// The statistic is settled before any number is read, so an unknown name is reported ahead of a
// bad value.
calibrate::CalibrationTarget ParseTarget(const std::string& text, Mode mode) {
  const std::string where = "--target " + text + ": ";
  const size_t eq = text.find('=');
  if (eq == std::string::npos) throw UsageError(where + "expected STAT=VALUE[@WEIGHT]");
  const std::string name = text.substr(0, eq);
  const StatField* stat = FindStat(name);
  if (!stat) {
    std::set<std::string> names;
    for (const StatField& f : StatFields()) names.insert(f.name);
    // An empty result means that no name is close enough, and the hint is left out.
    const std::string near = NearestName(name, names);
    throw UsageError(where + "unknown statistic '" + name + "'" +
                     (near.empty() ? "" : " (did you mean '" + near + "'?)"));
  }
  if (!ModeHasStat(*stat, mode)) {
    throw UsageError(where + name + " is not a statistic of " + ModeName(mode) + " mode");
  }
  const std::string rest = text.substr(eq + 1);
  const size_t at = rest.find('@');
  const auto number = [&](const std::string& t, const char* what) {
    double x = 0;
    if (std::string why = ReadDouble(t, x); !why.empty())
      throw UsageError(where + what + ": " + why);
    return x;
  };
  // "0.4@2" gives value 0.4 and weight 2; without an "@" the whole rest is the value. No SE is
  // split off here, so se stays NaN.
  calibrate::CalibrationTarget t{stat, number(rest.substr(0, at), "VALUE"), 1.0};
  if (at != std::string::npos) {
    t.weight = number(rest.substr(at + 1), "WEIGHT");
    // The negated test turns away NaN along with zero and negative weights.
    if (!(t.weight > 0)) throw UsageError(where + "the weight must be > 0");
  }
  return t;
}

}  // namespace firm::cli
