// stats/stat_fields.cc - the table of named statistics.
#include "stats/stat_fields.h"

namespace firm {
namespace {

using Opt = std::optional<double>;
// Ties each statistic's record name to a small function that reads it from a Statistics, so that
// callers can list, look up or read statistics by name. StatFields hands out the whole table,
// FindStat one entry of it, and the entry's get then does the reading. Nothing is computed here
// beyond one product and the viable flag as 1 or 0, so the record must be filled first. Getters of
// statistics tied to one mode test the record's mode and return an empty optional in the other,
// which ModeHasStat relies on.
bool Wage(const Statistics& st) { return st.mode == Mode::kWage; }

// The order here is the order of the record's columns, so moving an entry moves its column. A
// getter must decide whether it has a value from st.mode alone, not from a computed number,
// because ModeHasStat calls it on a record with nothing else set. The entrant shares are named
// from 1 but stored from 0, so entrant_share4 reads share[3]. MM and entry_mass are two names for
// one value.
constexpr StatField kStats[] = {
    {"firms", [](const Statistics& st) -> Opt { return st.NFirm; }},
    {"exitrate", [](const Statistics& st) -> Opt { return st.ExitRate; }},
    {"avgemp", [](const Statistics& st) -> Opt { return st.AvgEmp; }},
    {"avgemp_incumbents", [](const Statistics& st) -> Opt { return st.AvgEmpSurv; }},
    {"avgemp_exiters", [](const Statistics& st) -> Opt { return st.AvgEmpExit; }},
    {"coworker_mean", [](const Statistics& st) -> Opt { return st.CoworkerMean; }},
    {"VarG", [](const Statistics& st) -> Opt { return st.VarG; }},
    {"Correlation", [](const Statistics& st) -> Opt { return st.Correlation; }},
    {"JC", [](const Statistics& st) -> Opt { return st.JC; }},
    {"JD", [](const Statistics& st) -> Opt { return st.JD; }},
    {"entrant_share1", [](const Statistics& st) -> Opt { return st.share[0]; }},
    {"entrant_share2", [](const Statistics& st) -> Opt { return st.share[1]; }},
    {"entrant_share3", [](const Statistics& st) -> Opt { return st.share[2]; }},
    {"entrant_share4", [](const Statistics& st) -> Opt { return st.share[3]; }},
    {"NewFirmSize", [](const Statistics& st) -> Opt { return st.NewFirmSize; }},
    {"Y", [](const Statistics& st) -> Opt { return st.Y; }},
    {"L", [](const Statistics& st) -> Opt { return st.L; }},
    {"final_wage", [](const Statistics& st) -> Opt { return Wage(st) ? Opt(st.wage) : Opt(); }},
    {"MM", [](const Statistics& st) -> Opt { return Wage(st) ? Opt(st.MM) : Opt(); }},
    {"output", [](const Statistics& st) -> Opt { return st.output; }},
    {"labor", [](const Statistics& st) -> Opt { return Wage(st) ? Opt(st.labor) : Opt(); }},
    {"Y_L", [](const Statistics& st) -> Opt { return st.Y_L; }},
    {"ce", [](const Statistics& st) -> Opt { return Wage(st) ? Opt() : Opt(st.ce); }},
    {"AA", [](const Statistics& st) -> Opt { return Wage(st) ? Opt() : Opt(st.AA); }},
    {"top_share", [](const Statistics& st) -> Opt { return st.TopShare; }},
    {"viable", [](const Statistics& st) -> Opt { return st.viable ? 1.0 : 0.0; }, true},
    {"adjust_cost", [](const Statistics& st) -> Opt { return st.AdjustCost; }},
    {"tax_revenue", [](const Statistics& st) -> Opt { return st.TaxRevenue; }},
    {"inaction", [](const Statistics& st) -> Opt { return st.Inaction; }},
    // Wage mode's economy-wide entrant mass and number of firms (firms, Y,
    // L, adjust_cost and tax_revenue are per unit mass of entrants).
    {"entry_mass", [](const Statistics& st) -> Opt { return Wage(st) ? Opt(st.MM) : Opt(); }},
    {"firm_count",
     [](const Statistics& st) -> Opt { return Wage(st) ? Opt(st.NFirm * st.MM) : Opt(); }},
    {"productivity", [](const Statistics& st) -> Opt { return st.Productivity; }},
    {"op_cov", [](const Statistics& st) -> Opt { return st.OpCov; }},
    {"exit_young", [](const Statistics& st) -> Opt { return st.ExitYoung; }},
    {"emp_share_young", [](const Statistics& st) -> Opt { return st.EmpShareYoung; }},
    {"avgemp_young", [](const Statistics& st) -> Opt { return st.AvgEmpYoung; }},
    {"jc_young_share", [](const Statistics& st) -> Opt { return st.JCYoungShare; }},
    // Wage mode's household with its consumption counted right: under its
    // own closure (labour supplied at wage = disutility * C) and with the
    // labour force fixed at labor.
    {"consumption_household",
     [](const Statistics& st) -> Opt { return Wage(st) ? Opt(st.ConsumptionHousehold) : Opt(); }},
    {"labor_household",
     [](const Statistics& st) -> Opt { return Wage(st) ? Opt(st.LaborHousehold) : Opt(); }},
    {"consumption_fixed_labor",
     [](const Statistics& st) -> Opt { return Wage(st) ? Opt(st.ConsumptionFixedLabor) : Opt(); }},
    {"op_cov_tfp_emp", [](const Statistics& st) -> Opt { return st.OpCovTfpEmp; }},
    {"op_cov_tfp_output", [](const Statistics& st) -> Opt { return st.OpCovTfpOutput; }},
    {"tfp", [](const Statistics& st) -> Opt { return st.Tfp; }},
    {"tfp_firms", [](const Statistics& st) -> Opt { return st.TfpFirms; }},
    {"alloc_eff", [](const Statistics& st) -> Opt { return st.AllocEff; }},
    {"rel_size_entrants", [](const Statistics& st) -> Opt { return st.RelSizeEntrants; }},
    {"rel_size_exiters", [](const Statistics& st) -> Opt { return st.RelSizeExiters; }},
};
// The array takes its length from its entries, so adding or dropping one without changing
// kStatCount in the header stops the build.
static_assert(std::size(kStats) == kStatCount, "kStatCount is the table's length");

}  // namespace

// The span views the constant table, which lasts as long as the program; callers may keep it and
// own nothing.
std::span<const StatField> StatFields() { return kStats; }

// Compares whole names, case included: "tfp" does not find tfp_firms, nor "y" the entry Y. An
// unknown name gives nullptr, which the caller must test before using the entry.
const StatField* FindStat(std::string_view name) {
  for (const StatField& f : kStats) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// Asks the getter itself, on a record with only its mode set, so the modes need no second list.
// For MM in Mode::kFixed, Wage is false, the getter returns an empty optional and the answer is
// false; for ce it is true. The number read is thrown away.
bool ModeHasStat(const StatField& field, Mode mode) {
  Statistics probe;
  probe.mode = mode;
  return field.get(probe).has_value();
}

}  // namespace firm
