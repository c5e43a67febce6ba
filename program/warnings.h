// program/warnings.h - what a solved run's numbers need said: one rule for
// every command and both front ends.
//
// A run's warnings: each loop that did not converge (stopped at its cap, on
// a NaN error or for a reason of its own), a distribution that the cell rule
// stopped with a total change above 1000 tolMu, an economy that is not
// viable (every failed condition named), a binding employment ceiling. The
// model's warnings are given also after a loop stopped short: the record
// carries viable and top_share either way. The command line writes each
// after "PROGRAM: warning: "; Python warns with firmdyn.ConvergenceWarning
// (the loops) or firmdyn.ModelWarning (the rest). A command over many points
// says one summary line per kind instead (WarningTally).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program/run.h"

namespace firm {

enum class WarningKind : uint8_t {
  kValueLoop,
  kWageLoop,
  kDistributionLoop,
  kLooseDistribution,
  kNotViable,
  kCeiling,
};
inline constexpr int kWarningKinds = 6;

// True for the loops' kinds (a ConvergenceWarning), false for the model's.
inline bool IsConvergence(WarningKind k) { return k <= WarningKind::kDistributionLoop; }

struct RunWarning {
  WarningKind kind;
  std::string text;  // without the program's name, without a line end
};

// The warnings of a solved run, in the order of the kinds.
std::vector<RunWarning> RunWarnings(const Run& run);
// Their kinds as bits, 1 << kind, without allocating: a point's in a sweep.
uint8_t WarningBits(const Run& run);

// The stderr text of a loop that did not converge; empty when it did.
std::string LoopWarningText(const char* loop, const char* unit, const LoopOutcome& outcome);

// The kinds met over the points of a command, with how many points and the
// first few point numbers of each.
class WarningTally {
 public:
  void Add(int64_t point, uint8_t bits);
  // One line per kind met: "K of TOTAL points: WHAT: points 3, 8, 9, ...".
  std::vector<RunWarning> Summary(int64_t total) const;

 private:
  static constexpr int kShown = 5;
  int64_t count_[kWarningKinds] = {};
  std::vector<int64_t> first_[kWarningKinds];
};

}  // namespace firm
