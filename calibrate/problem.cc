// calibrate/problem.cc - free parameters and targets, from text or values, checked.
#include "calibrate/problem.h"

#include <algorithm>
#include <charconv>  // std::from_chars
#include <cmath>
#include <set>

#include "calibrate/inference.h"
#include "program/run.h"
#include "stats/reference_values.h"

namespace firm::calibrate {
namespace {

// Builds the Problem a calibration runs on. FreeFromText and TargetFromText split command-line
// text into inputs, and MakeProblem turns inputs into checked parameters, targets and weights,
// throwing InputError that names the option at fault. The parameter set problem.base is shared
// along the way: each MakeFree call may write a start into it. Order matters in MakeProblem: the
// targets come before the covariance, which is rearranged to their order, and the covariance
// before the level weights.
std::string Shown(const FreeInput& f) {
  if (!f.shown.empty()) return f.shown;
  return f.name + "=" + ValueShown(f.lo) + ":" + ValueShown(f.hi) +
         (f.start ? ":" + ValueShown(*f.start) : "");
}

// Inputs given as values carry no text, so the option's STAT=VALUE~SE@WEIGHT form is rebuilt for
// messages, leaving out the parts that are absent.
std::string Shown(const TargetInput& t) {
  if (!t.shown.empty()) return t.shown;
  return t.stat + "=" + ValueShown(t.value) + (t.se ? "~" + ValueShown(*t.se) : "") +
         (t.weight ? "@" + ValueShown(*t.weight) : "");
}

// The free parameter, and its start held in `base`.
FreeParam MakeFree(const FreeInput& in, const ModelSpec& model, Parameters& base) {
  const std::string option = "--free " + Shown(in);
  // Without the spelled-out return type the lambda would return a copy, but the address of info is
  // kept in the FreeParam and later compared to find duplicates.
  const ParamInfo& info =
      NamingOption(option, "", [&]() -> const ParamInfo& { return FindParameterOrThrow(in.name); });
  if (!info.real) throw InputError(option, info.name + std::string(" is not a real parameter"));
  if (in.start && model.given.count(info.name)) {
    throw InputError(option, info.name + std::string(" is also given as a parameter: its start "
                                                     "is given twice"));
  }
  const double lo = NamingOption(option, "LO: ", [&] { return HeldValue(info, in.lo); });
  const double hi = NamingOption(option, "HI: ", [&] { return HeldValue(info, in.hi); });
  // Written as a negation so that NaN is refused as well as equal or reversed bounds.
  if (!(lo < hi)) throw InputError(option, "LO must be below HI");
  // Must come before the range test: afterwards base holds the start, whether it was given here or
  // comes from the model, and one test covers both.
  if (in.start) {
    base.*info.real = NamingOption(option, "START: ", [&] { return HeldValue(info, *in.start); });
  }
  const double start = base.*info.real;
  // A start exactly on a bound is accepted.
  if (start < lo || start > hi) {
    throw InputError(option, "the start " + ValueText(info, base) + " lies outside the bounds");
  }
  return {&info, lo, hi};
}

// The loss weighs a level deviation by 1 / SE^2: outside this range that
// weight overflows or is not a normal double, and the loss is infinite or 0.
constexpr double kLeastSe = 1e-154, kLargestSe = 1e153;

// At the lower limit 1/SE^2 is 1e308, just under the largest double of about 1.8e308; at the upper
// it is 1e-306, still above the smallest normal one of about 2.2e-308. The negated test refuses
// NaN too.
void CheckSeRange(const std::string& option, const std::string& what, double se) {
  if (!(se >= kLeastSe && se <= kLargestSe)) {
    throw InputError(option, what + " must be " + RealText(kLeastSe) + " to " +
                                 RealText(kLargestSe) + " (its weight 1/SE^2 a normal double)");
  }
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
  // The weight is 1 unless one is given, which the optimal weighting in MakeProblem relies on to
  // detect a weight.
  CalibrationTarget t{stat, NamingOption(option, "VALUE: ", [&] { return ReadReal(in.value); }),
                      1.0};
  if (in.weight) {
    t.weight = NamingOption(option, "WEIGHT: ", [&] { return ReadReal(*in.weight); });
    if (!(t.weight > 0)) throw InputError(option, "the weight must be > 0");
  }
  // Without an SE the field is left as constructed; MakeProblem takes NaN there to mean that none
  // was given.
  if (in.se) {
    t.se = NamingOption(option, "SE: ", [&] { return ReadReal(*in.se); });
    if (!(t.se > 0) || !std::isfinite(t.se)) {
      throw InputError(option, "the standard error must be > 0 and finite");
    }
    CheckSeRange(option, "the standard error", t.se);
  }
  return t;
}

// The covariance in the targets' order, checked: every statistic known and a
// target, every target in it, symmetric, positive definite, its diagonal
// agreeing with the targets' own standard errors where they have them.
Eigen::MatrixXd CheckedCovariance(const CovarianceInput& in,
                                  const std::vector<CalibrationTarget>& targets) {
  const std::string& option = in.shown;
  const size_t m = in.names.size();
  if (in.matrix.size() != m * m) throw InputError(option, "the matrix is not square");
  // row_of[i] is the input row that belongs to target i; m, one past the last row, marks a target
  // with no row yet.
  std::vector<size_t> row_of(targets.size(), m);
  for (size_t r = 0; r < m; ++r) {
    const std::string& name = in.names[r];
    if (!FindStat(name)) {
      std::set<std::string> names;
      for (const StatField& f : StatFields()) names.insert(f.name);
      throw InputError(option, UnknownName("statistic", name, names));
    }
    size_t i = 0;
    while (i < targets.size() && targets[i].stat->name != name) ++i;
    if (i == targets.size()) throw InputError(option, name + " is not a target");
    if (row_of[i] != m) throw InputError(option, name + " is named twice");
    row_of[i] = r;
  }
  // Together with the checks above, this makes names and targets match one to one, so row_of is a
  // permutation and m equals the number of targets.
  for (size_t i = 0; i < targets.size(); ++i) {
    if (row_of[i] == m) {
      throw InputError(option, std::string("no row for the target ") + targets[i].stat->name);
    }
  }
  const size_t k = targets.size();
  Eigen::MatrixXd cov(k, k);
  for (size_t i = 0; i < k; ++i) {
    for (size_t j = 0; j < k; ++j) {
      // Reorders rows and columns together. For targets A, B and input order B, A, row_of is {1,
      // 0}, so entry (0, 1) reads element 1 * 2 + 0 = 2: the input's row A, column B.
      const double a = in.matrix[row_of[i] * m + row_of[j]];
      const double b = in.matrix[row_of[j] * m + row_of[i]];
      // Comes before the symmetry test because a comparison with NaN is false and would let it
      // through. The mirrored value b gets its own turn as a.
      if (!std::isfinite(a)) throw InputError(option, "a value is not finite");
      // Printed matrices round: allow the last digits to differ.
      if (std::abs(a - b) > 1e-12 * std::max(std::abs(a), std::abs(b))) {
        throw InputError(option, "not symmetric (" + std::string(targets[i].stat->name) + ", " +
                                     targets[j].stat->name + ")");
      }
      cov(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = a;
    }
  }
  // Also guarantees a positive diagonal, so the square roots below are real.
  if (!PositiveDefinite(cov)) throw InputError(option, "not positive definite");
  for (size_t i = 0; i < k; ++i) {
    const double root = std::sqrt(cov(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)));
    CheckSeRange(option, std::string("the root of the variance of ") + targets[i].stat->name, root);
    const double se = targets[i].se;
    // The tolerance is relative: a standard error of 0.5 agrees with roots from about 0.4999995 to
    // 0.5000005. Targets without their own standard error skip the comparison.
    if (!std::isnan(se) && std::abs(root - se) > 1e-6 * se) {
      throw InputError(option, std::string("the standard error of ") + targets[i].stat->name +
                                   " differs from the root of its variance");
    }
  }
  return cov;
}

}  // namespace

FreeInput FreeFromText(const std::string& text) {
  const std::string option = "--free " + text;
  const Assignment a = NamingOption(option, "", [&] { return SplitAssignment(text); });
  const std::string_view range = a.value;
  const size_t colon = range.find(':');
  // For a parameter that is not real, the bounds stay empty and the input is returned early;
  // MakeFree throws on the parameter's type before it reads them.
  FreeInput in{a.info->name, {}, {}, text, std::nullopt};
  if (!a.info->real) return in;  // refused by name first
  // With no colon at all, second is npos too, and the next test refuses the text; a third colon is
  // refused there as well.
  const size_t second = colon == std::string_view::npos ? colon : range.find(':', colon + 1);
  if (colon == std::string_view::npos ||
      (second != std::string_view::npos && range.find(':', second + 1) != std::string_view::npos)) {
    throw InputError(option, "expected NAME=LO:HI[:START]");
  }
  in.lo = std::string(range.substr(0, colon));
  // In 1:5:2 the colons are at 1 and 3, so the length is 1 and HI is 5. With a single colon second
  // is npos, the length is huge, and substr cuts it to the rest of the text.
  in.hi = std::string(range.substr(colon + 1, second - colon - 1));
  if (second != std::string_view::npos) in.start = std::string(range.substr(second + 1));
  return in;
}

// Splits off the weight at the first @ and only then looks for ~ in what precedes it: x=2~0.1@3
// gives value 2, SE 0.1 and weight 3. A missing mark gives npos, and substr(0, npos) keeps the
// whole text. The name and numbers are not checked until MakeTarget.
TargetInput TargetFromText(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    throw InputError("--target " + text, "expected STAT=VALUE[~SE][@WEIGHT]");
  }
  TargetInput in;
  in.stat = text.substr(0, eq);
  in.shown = text;
  const std::string rest = text.substr(eq + 1);
  const size_t at = rest.find('@');
  const std::string value = rest.substr(0, at);
  if (at != std::string::npos) in.weight = ParamValue(rest.substr(at + 1));
  const size_t tilde = value.find('~');
  in.value = value.substr(0, tilde);
  if (tilde != std::string::npos) in.se = ParamValue(value.substr(tilde + 1));
  return in;
}

// The base model's run, or the grid's largest when the exit shock is free
// (its array is sized only when the shock is on).
int64_t Problem::WorkerBytes() const {
  // The base model may have the shock off while the search turns it on, so a size taken from the
  // base alone could be too small.
  for (const FreeParam& f : free) {
    if (f.info->real == &Parameters::exit_shock) return RunBytes(base.na, base.nl);
  }
  return RunBytes(base);
}

Problem MakeProblem(const CalibrationInput& input) {
  Problem problem;
  // The base must be complete before the loop over free parameters, since MakeFree takes a start
  // that was not given from it.
  problem.base = input.model.Checked();
  problem.mode = input.model.mode;
  if (input.free.empty()) throw InputError("--free", "at least one parameter to calibrate");
  for (const FreeInput& f : input.free) {
    const FreeParam fp = MakeFree(f, input.model, problem.base);
    for (const FreeParam& other : problem.free) {
      // Comparing pointers is enough, as info points at the entry found by name. A repeated
      // parameter may already have overwritten its start in base, but the throw discards the whole
      // problem.
      if (other.info == fp.info) {
        throw InputError("--free " + Shown(f), fp.info->name + std::string(" is free twice"));
      }
    }
    problem.free.push_back(fp);
  }
  // An absent list selects the report's targets, whereas a list that is present but empty is an
  // error.
  if (input.targets) {
    for (const TargetInput& t : *input.targets) {
      const CalibrationTarget target = MakeTarget(t, problem.mode);
      for (const CalibrationTarget& other : problem.targets) {
        if (other.stat == target.stat) {
          throw InputError("--target " + Shown(t),
                           std::string(target.stat->name) + " is a target twice");
        }
      }
      problem.targets.push_back(target);
    }
    if (problem.targets.empty()) throw InputError("--target", "no targets");
  } else {
    for (const ReportTarget& t : kReportTargets) {
      // These carry no standard error of their own, so inference on them gets a covariance only if
      // the input supplies one.
      problem.targets.push_back({FindStat(t.stat), t.value, 1.0});
    }
  }
  if (input.max_evals < 1 || input.max_evals > kMaxEvals) {
    throw InputError("--max-evals", "must be 1 to " + std::to_string(kMaxEvals));
  }
  problem.max_evals = input.max_evals;
  problem.workers = input.workers;
  problem.seed = input.seed;

  problem.weighting = input.weighting;
  const size_t m = problem.targets.size();
  const auto has_se = [](const CalibrationTarget& t) { return !std::isnan(t.se); };
  // Standard errors must be given for all targets or for none. A covariance lifts the rule,
  // because its diagonal supplies every one of them below.
  if (!input.covariance && std::any_of(problem.targets.begin(), problem.targets.end(), has_se) &&
      !std::all_of(problem.targets.begin(), problem.targets.end(), has_se)) {
    std::string missing;
    for (const CalibrationTarget& t : problem.targets) {
      if (!has_se(t)) missing += (missing.empty() ? "" : ", ") + std::string(t.stat->name);
    }
    throw InputError("--target", "no standard error for " + missing +
                                     " while other targets have one (inference needs every "
                                     "target's)");
  }
  if (input.covariance) {
    problem.covariance = CheckedCovariance(*input.covariance, problem.targets);
    for (size_t i = 0; i < m; ++i) {
      const auto d = static_cast<Eigen::Index>(i);
      // CheckedCovariance has already compared any given standard error with this root, so
      // overwriting it changes it by rounding at most and fills in the missing ones.
      problem.targets[i].se = std::sqrt(problem.covariance(d, d));
    }
  } else if (std::all_of(problem.targets.begin(), problem.targets.end(), has_se)) {
    // Separate standard errors carry no correlations, so only the diagonal is filled: an SE of 0.5
    // becomes a variance of 0.25.
    problem.covariance =
        Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
    for (size_t i = 0; i < m; ++i) {
      const auto d = static_cast<Eigen::Index>(i);
      problem.covariance(d, d) = problem.targets[i].se * problem.targets[i].se;
    }
  }
  const std::string weighting = std::string("--weighting ") + WeightingName(input.weighting);
  // An empty matrix means that neither a covariance nor standard errors were given. Identity
  // weighting can do without them.
  if (input.weighting != Weighting::kIdentity && problem.covariance.size() == 0) {
    throw InputError(weighting,
                     "needs the standard error of every target (STAT=VALUE~SE, --moments or "
                     "--moments-cov)");
  }
  if (input.weighting == Weighting::kOptimal) {
    for (const CalibrationTarget& t : problem.targets) {
      // A weight given explicitly as 1 passes, being the same as none.
      if (t.weight != 1.0) {
        throw InputError(weighting, std::string("weighs by the covariance: the target ") +
                                        t.stat->name + " may not carry a weight");
      }
    }
  }
  // LevelWeights is handed the whole problem, so the weighting, targets and covariance have to be
  // set before this call.
  if (input.weighting != Weighting::kIdentity) problem.level_weights = LevelWeights(problem);
  // Having a covariance turns inference on even when it was not asked for.
  problem.inference = input.inference || problem.covariance.size() != 0;
  problem.step = NamingOption("--step", "", [&] { return ReadReal(input.step); });
  // The step is a share of the width: with bounds 0 and 4, the largest step of 0.5 moves a
  // parameter by 2. NaN fails the negated test as well.
  if (!(problem.step > 0 && problem.step <= 0.5)) {
    throw InputError("--step", "must be > 0 and at most 0.5 (a share of the bounds' width)");
  }
  problem.tol_dev = NamingOption("--tol-dev", "", [&] { return ReadReal(input.tol_dev); });
  // The first test catches negative values and NaN, the second infinity; zero is allowed.
  if (!(problem.tol_dev >= 0) || !std::isfinite(problem.tol_dev)) {
    throw InputError("--tol-dev", "must be >= 0 and finite");
  }
  return problem;
}

Weighting WeightingFromText(std::string_view text) {
  if (text == "identity") return Weighting::kIdentity;
  if (text == "diagonal") return Weighting::kDiagonal;
  if (text == "optimal") return Weighting::kOptimal;
  throw InputError("--weighting " + std::string(text), "expected identity, diagonal or optimal");
}

const char* WeightingName(Weighting w) {
  // There is no default case: kIdentity leaves the switch and reaches the final return.
  switch (w) {
    case Weighting::kDiagonal:
      return "diagonal";
    case Weighting::kOptimal:
      return "optimal";
    case Weighting::kIdentity:
      break;
  }
  return "identity";
}

// Relative to the target, except at a target of 0, where the division would give infinity or NaN.
// The divisor keeps its sign, so a model value of -1 against a target of -2 gives -0.5 although it
// lies above.
double Deviation(double model, double target) {
  return target == 0.0 ? model - target : (model - target) / target;
}

// A value exactly on a bound counts as at it. NaN fails both comparisons and comes out as kNo.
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
