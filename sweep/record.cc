// sweep/record.cc - record columns and their text.
#include "sweep/record.h"

#include <charconv>  // std::from_chars
#include <cstdint>
#include <vector>

#include "input/param_text.h"
#include "sweep/points.h"

namespace firm::sweep {

using Opt = std::optional<double>;

// The column order here must stay in step with RecordRow, which writes the fields, and
// CheckSweepRow, which finds them by position.
std::string RecordHeader(bool with_point) {
  std::string h = with_point ? "point,mode" : "mode";
  for (const ParamInfo& info : ParameterTable()) h += std::string(",") + info.name;
  h += ",converged,wage_iterations,value_sweeps,dist_steps,dist_change_total";
  for (const StatField& f : StatFields()) h += std::string(",") + f.name;
  return h + ",dist_stop\n";
}

// Writes no point: SweepPlan::Row puts it in front for a sweep, and the single-solve file has no
// such column.
std::string RecordRow(const Run& run) {
  std::string row;
  row.reserve(1024);  // one allocation for the whole row
  row += ModeName(run.st.mode);
  for (const ParamInfo& info : ParameterTable()) {
    row += ',';
    AppendValueText(row, info, run.s.p);
  }
  const RunCounts& c = run.counts;
  // The first comma ends the last parameter and the second opens wage_iterations, so the loop
  // above adds no comma after its values.
  row += c.converged ? ",1," : ",0,";
  row += std::to_string(c.wage_iterations);
  row += ',';
  row += std::to_string(c.bellman_steps);
  row += ',';
  row += std::to_string(c.dist_steps);
  row += ',';
  AppendRealText(row, c.dist_change_total);
  for (const StatField& f : StatFields()) {
    row += ',';
    // The comma is already written, so a statistic without a value leaves an empty field and the
    // later columns keep their places.
    if (const Opt v = f.get(run.st)) AppendRealText(row, *v);
  }
  row += ',';
  row += DistStopName(c.dist_stop);
  row += '\n';
  return row;
}

void CheckSweepRow(std::string_view row) {
  const std::vector<std::string_view> fields = SplitFields(row);
  const auto params = ParameterTable();
  const auto stats = StatFields();
  // Point and mode, the parameters, five counts, the statistics, dist_stop. With 10 parameters and
  // 20 statistics that is 2 + 10 + 5 + 20 + 1 = 38 fields; `counts` is then 12 and `stop` 37, the
  // last index.
  const size_t want = 2 + params.size() + 5 + stats.size() + 1;
  if (fields.size() != want) {
    throw InputError(
        "", std::to_string(fields.size()) + " fields where a row has " + std::to_string(want));
  }
  const auto bad = [&](size_t i, const std::string& column) {
    // Messages number fields from 1, the code from 0.
    return InputError("", "field " + std::to_string(i + 1) + " (" + column + ") is '" +
                              std::string(fields[i]) + "'");
  };
  const auto whole_count = [&](size_t i, const char* column, long long most) {
    long long v = -1;
    const auto r = std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), v);
    // The number must fill the whole field: for "12x" from_chars stops at the x, so the field is
    // refused, as an empty one is.
    if (r.ec != std::errc() || r.ptr != fields[i].data() + fields[i].size() || v < 0 || v > most) {
      throw bad(i, column);
    }
  };
  whole_count(0, "point", kMaxPoints);
  if (fields[1] != "wage" && fields[1] != "fixed") throw bad(1, "mode");
  for (size_t j = 0; j < params.size(); ++j) {
    try {
      // Called only for its exception; the held value is dropped. The catch replaces the message
      // with one that names the field by number and column.
      HeldValue(params[j], ParamValue(std::string(fields[2 + j])));
    } catch (const InputError&) {
      throw bad(2 + j, params[j].name);
    }
  }
  const size_t counts = 2 + params.size();
  whole_count(counts, "converged", 1);
  whole_count(counts + 1, "wage_iterations", INT64_MAX);
  whole_count(counts + 2, "value_sweeps", INT64_MAX);
  whole_count(counts + 3, "dist_steps", INT64_MAX);
  const auto real = [&](size_t i, const char* column) {
    double x = 0;
    const auto r = std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), x);
    if (r.ec != std::errc() || r.ptr != fields[i].data() + fields[i].size()) throw bad(i, column);
  };  // nan and inf are reals here
  real(counts + 4, "dist_change_total");
  for (size_t j = 0; j < stats.size(); ++j) {
    const std::string_view f = fields[counts + 5 + j];
    if (!f.empty()) real(counts + 5 + j, stats[j].name);  // empty: not of the row's mode
  }
  const size_t stop = counts + 5 + stats.size();
  bool named = false;
  for (DistStop d : {DistStop::kConverged, DistStop::kCap, DistStop::kNoExit, DistStop::kNaN}) {
    named |= fields[stop] == DistStopName(d);
  }
  // The text must equal the name of one of the four stop reasons listed above.
  if (!named) throw bad(stop, "dist_stop");
}

}  // namespace firm::sweep
