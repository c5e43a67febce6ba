// calibrate/problem.cc - free parameters and targets, from text or values, checked.
#include "calibrate/problem.h"

#include <charconv>  // std::from_chars
#include <cmath>
#include <set>

#include "stats/reference_values.h"

namespace firm::calibrate {
namespace {

std::string Shown(const FreeInput& f) {
  return f.shown.empty() ? f.name + "=" + ValueShown(f.lo) + ":" + ValueShown(f.hi) : f.shown;
}

std::string Shown(const TargetInput& t) {
  if (!t.shown.empty()) return t.shown;
  return t.stat + "=" + ValueShown(t.value) + (t.weight ? "@" + ValueShown(*t.weight) : "");
}

FreeParam MakeFree(const FreeInput& in, const ModelSpec& model) {
  const std::string option = "--free " + Shown(in);
  const ParamInfo& info =
      NamingOption(option, "", [&]() -> const ParamInfo& { return FindParameterOrThrow(in.name); });
  if (!info.real) throw InputError(option, info.name + std::string(" is not a real parameter"));
  if (model.given.count(info.name)) {
    throw InputError(option, info.name + std::string(" is also given by --set"));
  }
  const double lo = NamingOption(option, "LO: ", [&] { return HeldValue(info, in.lo); });
  const double hi = NamingOption(option, "HI: ", [&] { return HeldValue(info, in.hi); });
  if (!(lo < hi)) throw InputError(option, "LO must be below HI");
  const double start = model.p.*info.real;
  if (start < lo || start > hi) {
    throw InputError(option, "the start " + ValueText(info, model.p) + " lies outside the bounds");
  }
  return {&info, lo, hi};
}

CalibrationTarget MakeTarget(const TargetInput& in, Mode mode) {
  const std::string option = "--target " + Shown(in);
  const StatField* stat = FindStat(in.stat);
  if (!stat) {
    std::set<std::string> names;
    for (const StatField& f : StatFields()) names.insert(f.name);
    throw InputError(option, UnknownName("statistic", in.stat, names));
  }
  if (!ModeHasStat(*stat, mode)) {
    throw InputError(option, in.stat + " is not a statistic of " + ModeName(mode) + " mode");
  }
  CalibrationTarget t{stat, NamingOption(option, "VALUE: ", [&] { return ReadReal(in.value); }),
                      1.0};
  if (in.weight) {
    t.weight = NamingOption(option, "WEIGHT: ", [&] { return ReadReal(*in.weight); });
    if (!(t.weight > 0)) throw InputError(option, "the weight must be > 0");
  }
  return t;
}

}  // namespace

FreeInput FreeFromText(const std::string& text) {
  const std::string option = "--free " + text;
  const Assignment a = NamingOption(option, "", [&] { return SplitAssignment(text); });
  const std::string_view range = a.value;
  const size_t colon = range.find(':');
  FreeInput in{a.info->name, {}, {}, text};
  if (!a.info->real) return in;  // refused by name first
  if (colon == std::string_view::npos || range.find(':', colon + 1) != std::string_view::npos) {
    throw InputError(option, "expected NAME=LO:HI");
  }
  in.lo = std::string(range.substr(0, colon));
  in.hi = std::string(range.substr(colon + 1));
  return in;
}

TargetInput TargetFromText(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    throw InputError("--target " + text, "expected STAT=VALUE[@WEIGHT]");
  }
  TargetInput in;
  in.stat = text.substr(0, eq);
  in.shown = text;
  const std::string rest = text.substr(eq + 1);
  const size_t at = rest.find('@');
  in.value = rest.substr(0, at);
  if (at != std::string::npos) in.weight = ParamValue(rest.substr(at + 1));
  return in;
}

Problem MakeProblem(const CalibrationInput& input) {
  Problem problem;
  problem.base = input.model.Checked();
  problem.mode = input.model.mode;
  if (input.free.empty()) throw InputError("--free", "at least one parameter to calibrate");
  for (const FreeInput& f : input.free) {
    const FreeParam fp = MakeFree(f, input.model);
    for (const FreeParam& other : problem.free) {
      if (other.info == fp.info) {
        throw InputError("--free " + Shown(f), fp.info->name + std::string(" is free twice"));
      }
    }
    problem.free.push_back(fp);
  }
  if (input.targets) {
    for (const TargetInput& t : *input.targets) {
      problem.targets.push_back(MakeTarget(t, problem.mode));
    }
    if (problem.targets.empty()) throw InputError("--target", "no targets");
  } else {
    for (const ReportTarget& t : kReportTargets) {
      problem.targets.push_back({FindStat(t.stat), t.value, 1.0});
    }
  }
  if (input.max_evals < 1 || input.max_evals > kMaxEvals) {
    throw InputError("--max-evals", "must be 1 to " + std::to_string(kMaxEvals));
  }
  problem.max_evals = input.max_evals;
  problem.jobs = input.jobs;
  problem.seed = input.seed;
  return problem;
}

double Deviation(double model, double target) {
  return target == 0.0 ? model - target : (model - target) / target;
}

Bound BoundOf(const FreeParam& f, double value) {
  return value <= f.lo ? Bound::kLower : value >= f.hi ? Bound::kUpper : Bound::kNo;
}

const char* BoundName(Bound b) {
  switch (b) {
    case Bound::kLower:
      return "lower";
    case Bound::kUpper:
      return "upper";
    case Bound::kNo:
      break;
  }
  return "no";
}

}  // namespace firm::calibrate
