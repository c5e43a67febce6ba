// cli/record.cc - record columns and their text.
#include "cli/record.h"

#include <charconv>  // std::to_chars
#include <cmath>

#include "cli/param_text.h"

namespace firm::cli {
namespace {

using Opt = std::optional<double>;
bool Wage(const Statistics& st) { return st.mode == Mode::kWage; }

// The single list behind the header, the rows and the lookups, so a new entry gains its column in
// both header and rows, at its place here. Each getter returns nothing when the run's mode lacks
// the statistic: final_wage, MM and labor need wage mode, ce and AA the other.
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
};

}  // namespace

std::span<const StatField> StatFields() { return kStats; }

// Matches the exact name, case included, and gives nullptr for an unknown one. The result points
// into the static table, so it stays valid and is not the caller's to free.
const StatField* FindStat(std::string_view name) {
  for (const StatField& f : kStats) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// Asks the getter itself, so the rule for each mode stays in the table alone. Only has_value() is
// used; the numbers in probe do not matter.
bool ModeHasStat(const StatField& field, Mode mode) {
  Statistics probe;
  probe.mode = mode;
  return field.get(probe).has_value();
}

std::string RealText(double x) {
  // to_chars may write a NaN with a sign, so every NaN is given one spelling here.
  if (std::isnan(x)) return "nan";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);  // "inf", "-inf"
  return std::string(buf, r.ptr);
}

// The order of columns must match RecordRow: mode, parameters, four run counts, statistics.
// RecordRow writes no point, so with_point suits only rows that have one put in front.
std::string RecordHeader(bool with_point) {
  std::string h = with_point ? "point,mode" : "mode";
  for (const ParamInfo& info : ParameterTable()) h += std::string(",") + info.name;
  h += ",converged,wage_iterations,value_sweeps,dist_steps";
  for (const StatField& f : kStats) h += std::string(",") + f.name;
  return h + "\n";
}

std::string RecordRow(Mode mode, const Run& run) {
  std::string row = ModeName(mode);
  for (const ParamInfo& info : ParameterTable()) row += "," + ValueText(info, run.s.p);
  const RunCounts& c = run.counts;
  row += c.converged ? ",1," : ",0,";
  row += std::to_string(c.wage_iterations) + "," + std::to_string(c.value_sweeps) + "," +
         std::to_string(c.dist_steps);
  for (const StatField& f : kStats) {
    // The comma is written even when the value is absent. A fixed-mode row thus has an empty field
    // under final_wage and keeps the same number of fields as a wage-mode row, while a NaN shows
    // as "nan".
    row += ",";
    if (const Opt v = f.get(run.st)) row += RealText(*v);
  }
  return row + "\n";
}

}  // namespace firm::cli
