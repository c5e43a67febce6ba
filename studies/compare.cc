// studies/compare.cc - two solves and the table of their differences.
#include "studies/compare.h"

#include <algorithm>
#include <cmath>

#include "core/real_text.h"
#include "studies/refine.h"
#include "studies/solved_models.h"

namespace firm::studies {

namespace {

// The baseline, ready for the policy's values: a policy value may replace a
// --set one.
ModelSpec Start(const ModelSpec& baseline, bool empty) {
  // With no value to set, the pair would be one model solved twice, so this is refused before
  // anything runs.
  if (empty) throw InputError("--policy", "at least one NAME=VALUE");
  ModelSpec with = baseline;
  // Clearing the names here means the policy's spec no longer tells what was given for the
  // baseline. Tight therefore looks in both specs when it asks what the user set.
  with.given.clear();
  return with;
}

// A policy model that breaks a relation (na*nl over the limit) is the
// policy's fault: its message names --policy.
ModelSpec Checked(ModelSpec with) {
  NamingOption("--policy", "", [&] { with.Checked(); });
  return with;
}

}  // namespace

ModelSpec PolicyModel(const ModelSpec& baseline, const std::vector<std::string>& policy) {
  ModelSpec with = Start(baseline, policy.empty());
  for (const std::string& p : policy) with.SetAs("--policy", p);
  // The relations are checked once, on the final combination, so values that are valid only
  // together are judged as a whole and not one at a time.
  return Checked(std::move(with));
}

ModelSpec PolicyModel(const ModelSpec& baseline,
                      const std::vector<std::pair<std::string, ParamValue>>& policy) {
  ModelSpec with = Start(baseline, policy.empty());
  for (const auto& [name, value] : policy) with.SetAs("--policy", name, value);
  return Checked(std::move(with));
}

// A rule or tolerance set in the baseline holds for both models, because the baseline is looked up
// on either call. One set only in the policy leaves the baseline model tightened as usual.
ModelSpec Tight(const ModelSpec& spec, const ModelSpec& baseline) {
  const auto user = [&](const char* name) {
    return baseline.given.count(name) || baseline.from_file.count(name) || spec.given.count(name) ||
           spec.from_file.count(name);
  };
  ModelSpec tight = spec;
  if (!user("dist_rule")) tight.p.dist_rule = DistRule::kTotal;
  // The minimum only ever tightens: a tolMu of 1e-9 becomes 1e-13, while 1e-14 stays as it is.
  if (!user("tolMu")) tight.p.tolMu = std::min(tight.p.tolMu, kTightTolMu);
  return tight;
}

double ConsumptionEquivalent(const Statistics& b, const Parameters& pb, const Statistics& p,
                             const Parameters& pp) {
  // Each side is valued with its own disutility, so a policy that changes disutility changes the
  // utility function as well as the household's consumption and labour.
  return WelfareChange(b.ConsumptionHousehold, b.LaborHousehold, pb.disutility,
                       p.ConsumptionHousehold, p.LaborHousehold, pp.disutility);
}

ProductionParts Decompose(const Statistics& b, const Parameters& pb, const Statistics& p,
                          const Parameters& pp) {
  // 100 log of production and of its factors, E (S / N)^(1 - alpha)
  // N^(1 - alpha) L^alpha, at the scale of the mode.
  const auto parts = [](const Statistics& st, const Parameters& m) {
    // In wage mode the production, firms and labour of the record are multiplied by MM. The
    // factors still multiply to production, because the exponents on firms and labour add to one;
    // alloc_eff and S / N are ratios and take no scale.
    const double scale = st.mode == Mode::kWage ? st.MM : 1.0, alpha = m.alpha;
    return ProductionParts{100.0 * std::log(st.Production * scale), 100.0 * std::log(st.AllocEff),
                           100.0 * ((1.0 - alpha) * std::log(st.Frictionless / st.NFirm)),
                           100.0 * ((1.0 - alpha) * std::log(st.NFirm * scale)),
                           100.0 * (alpha * std::log(st.L * scale))};
  };
  const ProductionParts x = parts(b, pb), y = parts(p, pp);
  // Differences of logs are what let the parts add up. They are not percents: a doubling of
  // production reads as about 69.3, not 100.
  return {y.production - x.production, y.allocation - x.allocation, y.selection - x.selection,
          y.firms - x.firms, y.labour - x.labour};
}

std::optional<CompareTable> Compare(const ModelSpec& baseline, const ModelSpec& policy, int workers,
                                    const std::function<bool()>& poll, tasks::Job& job,
                                    tasks::DoneCount* solved) {
  // The order of this list fixes the meaning of every index below: 0 is the baseline and 1 the
  // policy.
  const std::optional<std::vector<SolvedModel>> pair =
      SolveModels({Tight(baseline, baseline), Tight(policy, baseline)}, workers, poll, job, solved);
  if (!pair) return std::nullopt;
  const SolvedModel &b = (*pair)[0], &p = (*pair)[1];
  CompareTable t;
  for (int i = 0; i < 2; ++i) {
    t.solved[i] = (*pair)[i].params;
    t.records[i] = (*pair)[i].record;
    t.warnings[i] = (*pair)[i].warning_bits;
  }
  for (const StatField& f : StatFields()) {
    if (!ModeHasStat(f, baseline.mode)) continue;
    // A statistic that a record does not have becomes NaN, and so do its change and percent. The
    // line stays in the table, so the rows depend on the mode alone.
    const double x = f.get(b.st).value_or(std::nan("")), y = f.get(p.st).value_or(std::nan(""));
    // The line keeps a pointer to the field, not a copy, so the StatFields entries must outlive
    // the table.
    t.lines.push_back({&f, x, y, y - x, PercentChange(x, y)});
  }
  if (baseline.mode == Mode::kWage) {
    t.welfare = ConsumptionEquivalent(b.st, b.params, p.st, p.params);
  }
  t.production = Decompose(b.st, b.params, p.st, p.params);
  return t;
}

double PercentChange(double baseline, double policy) {
  // The division keeps the baseline's sign: 50 to 45 gives -10, but -2 to -1 gives -50 although
  // the value rose.
  if (baseline == 0.0 || std::isnan(baseline)) return std::nan("");
  return 100.0 * ((policy - baseline) / baseline);
}

double WelfareChange(double consumption0, double labor0, double disutility0, double consumption1,
                     double labor1, double disutility1) {
  // At equal labour and disutility the result is the plain ratio of consumption less one: 1 to 1.1
  // gives 0.1. At equal consumption and a disutility of 2, 0.01 more labour gives exp(-0.02) - 1,
  // about -0.0198.
  const auto utility = [](double consumption, double labor, double disutility) {
    return std::log(consumption) - disutility * labor;
  };
  return std::exp(utility(consumption1, labor1, disutility1) -
                  utility(consumption0, labor0, disutility0)) -
         1.0;
}

const char* const kWelfareText =
    "exp(U1 - U0) - 1, U = log(consumption_household) - disutility * labor_household";

std::string ProductionText(const ProductionParts& d) {
  return "production " + RealText(d.production) + " = allocation " + RealText(d.allocation) +
         " + selection " + RealText(d.selection) + " + firms " + RealText(d.firms) + " + labour " +
         RealText(d.labour) +
         " (100 x change of log; allocation: alloc_eff, selection: which firms operate)";
}

const char* const kFixedModeNote =
    "fixed mode: output and AA move with the implied entry cost ce (output = (Y - ce) * 0.6 / L), "
    "not only with production; productivity is production per worker";

int ComparePlans::BusyWorkers() const {
  const sweep::SweepPlan::Grid b = baseline.LargestGrid(), p = policy.LargestGrid();
  // The largest na and nl are taken separately over the two plans, so the grid passed on bounds
  // every model of either plan.
  return tasks::BusyWorkers(baseline.count + policy.count, baseline.workers, std::max(b.na, p.na),
                            std::max(b.nl, p.nl));
}

int64_t ComparePlans::WorkerBytes() const {
  // A worker may take a task of either plan, so it needs room for the larger of the two.
  return std::max(baseline.LargestRunBytes(), policy.LargestRunBytes());
}

ComparePlans MakeComparePlans(const ModelSpec& baseline, const ModelSpec& policy,
                              const sweep::AxisInput& na_levels, const sweep::AxisInput* nl_levels,
                              int workers) {
  // Both plans get the same levels and workers. RefineTogether relies on this, since it reads the
  // count and the workers from the first plan only.
  return {MakeRefinePlan(Tight(baseline, baseline), na_levels, nl_levels, workers),
          MakeRefinePlan(Tight(policy, baseline), na_levels, nl_levels, workers)};
}

bool EffectMoved(double before, double last) {
  if (std::isnan(before) && std::isnan(last)) return false;
  // The negated comparison makes a NaN on one side count as moved. From 5.0 to 5.4 is within the
  // limit of 0.54; from 5.0 to 6.0 exceeds 0.6. With a last value of 0 any other earlier value
  // counts as moved.
  return !(std::fabs(last - before) <= kEffectTolerance * std::fabs(last));
}

std::vector<const StatField*> CompareLevelsTable::Moved() const {
  std::vector<const StatField*> out;
  for (const Line& l : lines) {
    if (l.moved) out.push_back(l.stat);
  }
  return out;
}

std::optional<CompareLevelsTable> CompareLevels(const ComparePlans& plans,
                                                const std::function<bool()>& poll, tasks::Job& job,
                                                tasks::DoneCount* solved) {
  std::vector<RefineTable> both =
      RefineTogether({&plans.baseline, &plans.policy}, poll, job, solved);
  const size_t levels = static_cast<size_t>(plans.baseline.count);
  const RefineTable &b = both[0], &p = both[1];
  // RefineTogether fills a table's lines only when all its levels are solved, so past this check
  // the lines and every level of both tables can be indexed.
  if (!job.Leads() || b.records.size() < levels || p.records.size() < levels) return std::nullopt;
  CompareLevelsTable t;
  t.na = b.na;
  t.nl = b.nl;
  for (size_t j = 0; j < levels; ++j) {
    t.records.push_back(b.records[j]);
    t.records.push_back(p.records[j]);
    t.warnings.push_back(b.warnings[j]);
    t.warnings.push_back(p.warnings[j]);
  }
  const RefineTable::Line *consumption[2] = {}, *labor[2] = {};
  for (size_t k = 0; k < b.lines.size(); ++k) {
    // Index k names the same statistic in both tables, because each lists the fields of its mode
    // in StatFields order. This needs both plans to be of one mode.
    CompareLevelsTable::Line line{b.lines[k].stat, b.lines[k].values, p.lines[k].values, {}, false};
    for (size_t j = 0; j < levels; ++j)
      line.percent.push_back(PercentChange(line.baseline[j], line.policy[j]));
    // Reading the last two levels needs at least two, which the plan's level check ensures.
    line.moved = EffectMoved(line.percent[levels - 2], line.percent[levels - 1]);
    t.lines.push_back(std::move(line));
    const std::string_view name = b.lines[k].stat->name;
    // These point into the refine tables, which no longer change, and not into t.lines, whose
    // elements may move as it grows.
    if (name == "consumption_household") consumption[0] = &b.lines[k], consumption[1] = &p.lines[k];
    if (name == "labor_household") labor[0] = &b.lines[k], labor[1] = &p.lines[k];
  }
  if (plans.baseline.model.mode == Mode::kWage && consumption[0] && labor[0]) {
    for (size_t j = 0; j < levels; ++j) {
      t.welfare.push_back(WelfareChange(
          consumption[0]->values[j], labor[0]->values[j], plans.baseline.PointParams(j).disutility,
          consumption[1]->values[j], labor[1]->values[j], plans.policy.PointParams(j).disutility));
    }
    t.welfare_moved = EffectMoved(t.welfare[levels - 2], t.welfare[levels - 1]);
  }
  return t;
}

}  // namespace firm::studies
