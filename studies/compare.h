// studies/compare.h - a model without and with a policy: every statistic's change, and welfare.
//
// The policy is a set of parameters (hire_cost, fire_cost, output_tax, or
// any other) given on top of the baseline model. Both models are solved as
// sweep points are, with the distribution converged tightly (Tight). For
// every statistic of the mode: the baseline value, the policy value, the
// change and the change in percent of the baseline. In wage mode also the
// welfare change as a consumption equivalent,
//   lambda = exp(U1 - U0) - 1,  U = log(C) - disutility * L_h,
// the utility of the household of the free-entry economy, which supplies
// labour at wage = disutility * C: with C1 the consumption per unit mass of
// entrants (HouseholdConsumption), C = wage / disutility and L_h = L wage /
// (disutility C1), so U = log(wage / disutility) - wage L / C1 (the record's
// consumption_household and labor_household). Production's change splits
// into allocation, selection and inputs (Decompose). The percent is NaN
// where the baseline is 0. At levels of the grid (CompareLevels) the same
// pair is solved at each level, as refine solves one model.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program/record.h"
#include "stats/stat_fields.h"
#include "sweep/sweep_plan.h"
#include "tasks/job.h"

namespace firm::studies {

// A change of production in its parts, each 100 times a change of logs,
// production = allocation + selection + firms + labour to rounding: with P
// the production (before the tax), E = alloc_eff, N the firms, L the labour
// (economy-wide in wage mode, per unit mass of entrants in fixed mode) and S
// = sum of Mu e^(1 / (1 - alpha)),
//   log P = log E + (1 - alpha) log(S / N) + (1 - alpha) log N + alpha log L.
// allocation is how labour is spread among the firms, selection which firms
// operate (their productivity were labour spread without frictions).
struct ProductionParts {
  double production, allocation, selection, firms, labour;
};

struct CompareTable {
  struct Line {
    const StatField* stat;
    double baseline, policy, change, percent;
  };
  std::vector<Line> lines;
  std::optional<double> welfare;  // wage mode only
  ProductionParts production{};   // the change of production in its parts
  Parameters solved[2];           // the models solved, baseline and policy
  Record records[2];              // their records, points 0 and 1
  uint8_t warnings[2] = {};       // their warnings, as WarningBits
};

// The policy model: the baseline with each "NAME=VALUE" of `policy` set
// (--policy), as text or as typed values; throws InputError.
ModelSpec PolicyModel(const ModelSpec& baseline, const std::vector<std::string>& policy);
ModelSpec PolicyModel(const ModelSpec& baseline,
                      const std::vector<std::pair<std::string, ParamValue>>& policy);

// The model as compare and transition solve it: the distribution converged
// tightly (dist_rule total, tolMu at most kTightTolMu) unless the user set
// the rule or the tolerance in it or in the baseline, so that a welfare
// change is the models' and not the distribution's error (at a calibrated
// model the default tolerance moved compare's lambda from -0.899 % to
// -0.850 %).
inline constexpr double kTightTolMu = 1e-13;
ModelSpec Tight(const ModelSpec& spec, const ModelSpec& baseline);

// The welfare change from the record b (parameters pb) to p (pp) as a
// consumption equivalent, exp(U1 - U0) - 1 with U = log(consumption_household)
// - disutility * labor_household: the household of the free-entry economy
// (wage mode).
double ConsumptionEquivalent(const Statistics& b, const Parameters& pb, const Statistics& p,
                             const Parameters& pp);

// The change of production from the record b (parameters pb) to p (pp) in
// its parts.
ProductionParts Decompose(const Statistics& b, const Parameters& pb, const Statistics& p,
                          const Parameters& pp);

// Solves both with SolveModels (kPairWorkers: both at once); `poll` as
// there, each model solved adding one to `solved`. Returns nullopt when
// stopped, and on a process of the job that does not lead.
inline constexpr int kPairWorkers = 2;
std::optional<CompareTable> Compare(const ModelSpec& baseline, const ModelSpec& policy, int workers,
                                    const std::function<bool()>& poll,
                                    tasks::Job& job = tasks::Alone(),
                                    tasks::DoneCount* solved = nullptr);

// The change in percent of the baseline, 100 ((policy - baseline) /
// baseline); NaN when the baseline is 0 (no percent to take) or NaN.
double PercentChange(double baseline, double policy);
// ConsumptionEquivalent from the two households' consumption and labour.
double WelfareChange(double consumption0, double labor0, double disutility0, double consumption1,
                     double labor1, double disutility1);

// The line printed under a fixed-mode table: what moves output and AA there.
extern const char* const kFixedModeNote;
// The welfare change's definition as the tables print it.
extern const char* const kWelfareText;
// The production decomposition as the table prints it, one line.
std::string ProductionText(const ProductionParts& parts);

// The pair at a sequence of grids (refine's levels): the policy's effect, in
// percent, at each level, and the statistics whose effect moved by more than
// kEffectTolerance of itself between the last two levels.
inline constexpr double kEffectTolerance = 0.1;

struct ComparePlans {
  sweep::SweepPlan baseline, policy;
  // The workers wanted (no more than the solves of both plans) and the
  // memory of each one's largest model.
  int BusyWorkers() const;
  int64_t WorkerBytes() const;
};
// Both models at the levels, as refine makes them; throws InputError.
ComparePlans MakeComparePlans(const ModelSpec& baseline, const ModelSpec& policy,
                              const sweep::AxisInput& na_levels, const sweep::AxisInput* nl_levels,
                              int workers);

struct CompareLevelsTable {
  std::vector<int> na, nl;  // each level's grid
  struct Line {
    const StatField* stat;
    std::vector<double> baseline, policy, percent;  // per level
    bool moved;
  };
  std::vector<Line> lines;      // the statistics of the mode
  std::vector<double> welfare;  // per level, wage mode only
  bool welfare_moved = false;
  // The records, level by level: baseline (point 2j) and policy (2j + 1).
  std::vector<Record> records;
  std::vector<uint8_t> warnings;  // the records' warnings, as WarningBits
  std::vector<const StatField*> Moved() const;
};

// True when an effect moved by more than kEffectTolerance of its last value
// between two levels (or became or stopped being a number); not when it is
// NaN at both.
bool EffectMoved(double before, double last);

// Solves every level of both on the plans' workers of the job, the pair of
// a level side by side; `poll` as in Job::Map. Returns nullopt when stopped
// (and on a process of the job that does not lead).
std::optional<CompareLevelsTable> CompareLevels(const ComparePlans& plans,
                                                const std::function<bool()>& poll,
                                                tasks::Job& job = tasks::Alone(),
                                                tasks::DoneCount* solved = nullptr);

}  // namespace firm::studies
