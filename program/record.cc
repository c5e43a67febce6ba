// program/record.cc - the record's columns, its values and their text.
#include "program/record.h"

#include <charconv>  // std::from_chars
#include <cstdint>
#include <vector>

#include "input/param_text.h"

namespace firm {
namespace {

// Where the columns after the parameters start.
size_t Params() { return ParameterTable().size(); }
// With 20 parameters the mode is column 0, the parameters are 1 to 20, the counts 21 to 24,
// dist_change_total 25, and the statistics start at 26. These offsets must follow the order in
// which RecordColumns() pushes its columns.
size_t Counts() { return 1 + Params(); }  // converged, wage_iterations, value_sweeps, dist_steps
size_t Change() { return Counts() + 4; }  // dist_change_total
size_t Stats() { return Change() + 1; }
size_t Stop() { return Stats() + kStatCount; }

// A class that is neither word nor integer counts as real.
ColumnKind KindOf(ParamClass c) {
  if (c == ParamClass::kWord) return ColumnKind::kWord;
  return c == ParamClass::kInteger ? ColumnKind::kInteger : ColumnKind::kReal;
}

// The stops that ReadSweepRow can match by name; a value missing from this list would be written
// but refused when read back.
constexpr DistStop kStops[] = {DistStop::kConverged, DistStop::kCap, DistStop::kNoExit,
                               DistStop::kNaN};

}  // namespace

std::span<const RecordColumn> RecordColumns() {
  // Built once, on the first call, and kept until the program ends, so the returned span stays
  // valid. AppendRecordRow and ReadSweepRow walk the same order on their own, so a new column has
  // to be added in all three and in the offsets above.
  static const std::vector<RecordColumn> columns = [] {
    std::vector<RecordColumn> c{{"mode", ColumnKind::kWord}};
    for (const ParamInfo& info : ParameterTable()) c.push_back({info.name, KindOf(info.cls)});
    for (const char* name : {"converged", "wage_iterations", "value_sweeps", "dist_steps"})
      c.push_back({name, ColumnKind::kInteger});
    c.push_back({"dist_change_total", ColumnKind::kReal});
    for (const StatField& f : StatFields())
      c.push_back({f.name, f.flag ? ColumnKind::kInteger : ColumnKind::kReal});
    c.push_back({"dist_stop", ColumnKind::kWord});
    return c;
  }();
  return columns;
}

// `c` must be a real column. What is left after the two tests is taken as a parameter, whose table
// index is c - 1 because the mode holds column 0.
std::optional<double> Record::Real(size_t c) const {
  if (c == Change()) return dist_change_total;
  if (c >= Stats() && c < Stop()) return stats[c - Stats()];
  return WrittenReal(ParameterTable()[c - 1], params);
}

int64_t Record::Integer(size_t c) const {
  // The test for Stats() comes first, as the integer columns from there on are flags held among
  // the statistics as doubles.
  if (c >= Stats()) return static_cast<int64_t>(*stats[c - Stats()]);  // a flag
  if (c == Counts()) return converged ? 1 : 0;
  if (c == Counts() + 1) return wage_iterations;
  if (c == Counts() + 2) return value_sweeps;
  if (c == Counts() + 3) return dist_steps;
  return params.*ParameterTable()[c - 1].integer;
}

const char* Record::Word(size_t c) const {
  if (c == 0) return ModeName(mode);
  if (c == Stop()) return DistStopName(dist_stop);
  return WordOf(ParameterTable()[c - 1], params);
}

Record RecordOf(const Run& run) {
  Record r;
  r.mode = run.st.mode;
  r.params = run.s.p;
  const RunCounts& c = run.counts;
  r.converged = c.converged;
  r.wage_iterations = c.wage_iterations;
  r.value_sweeps = c.bellman_steps;
  r.dist_steps = c.dist_steps;
  r.dist_change_total = c.dist_change_total;
  const std::span<const StatField> fields = StatFields();
  // `stats` takes the order of StatFields(), which Real, Integer and the CSV code rely on when
  // they index it by c - Stats() or by position.
  for (size_t k = 0; k < kStatCount; ++k) r.stats[k] = fields[k].get(run.st);
  r.dist_stop = c.dist_stop;
  return r;
}

bool Sound(const Record& record) {
  // The position of the flag is looked up once and reused by later calls.
  static const size_t viable = static_cast<size_t>(FindStat("viable") - StatFields().data());
  // An optional without a value compares unequal to 1.0, so a record lacking the flag is not
  // sound.
  return record.converged && record.stats[viable] == 1.0;
}

std::string RecordHeader(bool with_point) {
  std::string h = with_point ? "point" : "";
  for (const RecordColumn& c : RecordColumns()) {
    // Without `point` the text is still empty at the first column, which keeps a leading comma
    // out.
    if (!h.empty()) h += ',';
    h += c.name;
  }
  return h + "\n";
}

void AppendRecordRow(std::string& row, const Record& r, int64_t point) {
  // Point 0 is a real number and is written; a negative one means that the row has no point field.
  if (point >= 0) {
    row += std::to_string(point);
    row += ',';
  }
  row += ModeName(r.mode);
  for (const ParamInfo& info : ParameterTable()) {
    row += ',';
    AppendValueText(row, info, r.params);
  }
  // The literal carries the comma on both sides of the flag, so wage_iterations follows directly.
  row += r.converged ? ",1," : ",0,";
  row += std::to_string(r.wage_iterations);
  row += ',';
  row += std::to_string(r.value_sweeps);
  row += ',';
  row += std::to_string(r.dist_steps);
  row += ',';
  AppendRealText(row, r.dist_change_total);
  // The comma is written even when the statistic has no value, so the row keeps its number of
  // fields and ReadSweepRow can go by position.
  for (const std::optional<double>& v : r.stats) {
    row += ',';
    if (v) AppendRealText(row, *v);
  }
  row += ',';
  row += DistStopName(r.dist_stop);
  row += '\n';
}

std::string RecordRow(const Record& record, int64_t point) {
  std::string row;
  row.reserve(1024);  // one allocation for the whole row
  AppendRecordRow(row, record, point);
  return row;
}

std::string RecordsCsv(std::span<const Record> records) {
  std::string out = RecordHeader(true);
  // Rows are appended straight to the one text, numbered from 0.
  for (size_t j = 0; j < records.size(); ++j)
    AppendRecordRow(out, records[j], static_cast<int64_t>(j));
  return out;
}

PointRecord ReadSweepRow(std::string_view row, int64_t most_point) {
  const std::vector<std::string_view> fields = SplitFields(row);
  const auto params = ParameterTable();
  const auto stats = StatFields();
  // One more than the record's columns, for the leading point. Once this check has passed, the
  // fixed positions used below are within `fields`.
  const size_t want = 1 + RecordColumns().size();
  if (fields.size() != want) {
    throw InputError(
        "", std::to_string(fields.size()) + " fields where a row has " + std::to_string(want));
  }
  // Fields are numbered from 1 in the message: index 0 holding 'x' gives "field 1 (point) is 'x'".
  const auto bad = [&](size_t i, const std::string& column) {
    return InputError("", "field " + std::to_string(i + 1) + " (" + column + ") is '" +
                              std::string(fields[i]) + "'");
  };
  const auto whole_count = [&](size_t i, const char* column, long long most) {
    long long v = -1;
    const auto r = std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), v);
    // The number must fill the whole field: "12x" stops early at 'x' and is refused, as are an
    // empty field, a negative number and one above `most`.
    if (r.ec != std::errc() || r.ptr != fields[i].data() + fields[i].size() || v < 0 || v > most) {
      throw bad(i, column);
    }
    return static_cast<int64_t>(v);
  };
  const auto real = [&](size_t i, const char* column) {
    double x = 0;
    const auto r = std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), x);
    // Trailing characters are refused here too, and so is a number outside the range of a double,
    // such as 1e999.
    if (r.ec != std::errc() || r.ptr != fields[i].data() + fields[i].size()) throw bad(i, column);
    return x;
  };  // nan and inf are reals here
  PointRecord out;
  Record& rec = out.record;
  out.point = whole_count(0, "point", most_point);
  if (fields[1] == "wage") {
    rec.mode = Mode::kWage;
  } else if (fields[1] == "fixed") {
    rec.mode = Mode::kFixed;
  } else {
    throw bad(1, "mode");
  }
  // Parameter j sits at field 2 + j, after the point and the mode. An InputError from parsing or
  // setting the value is replaced by one that names the field of the row.
  for (size_t j = 0; j < params.size(); ++j) {
    try {
      SetHeld(params[j], HeldValue(params[j], ParamValue(std::string(fields[2 + j]))), rec.params);
    } catch (const InputError&) {
      throw bad(2 + j, params[j].name);
    }
  }
  // With 20 parameters Counts() is 21, so converged is at index 22 of the row, which a message
  // calls field 23.
  const size_t counts = 1 + Counts();  // after the point
  // The limit of 1 leaves 0 and 1 as the accepted values.
  rec.converged = whole_count(counts, "converged", 1) == 1;
  rec.wage_iterations = whole_count(counts + 1, "wage_iterations", INT64_MAX);
  rec.value_sweeps = whole_count(counts + 2, "value_sweeps", INT64_MAX);
  rec.dist_steps = whole_count(counts + 3, "dist_steps", INT64_MAX);
  rec.dist_change_total = real(counts + 4, "dist_change_total");
  for (size_t j = 0; j < stats.size(); ++j) {
    // The 5 skips the four counts and dist_change_total.
    const size_t i = counts + 5 + j;
    // The empty field leaves the optional without a value, which AppendRecordRow writes as an
    // empty field again.
    if (!fields[i].empty()) rec.stats[j] = real(i, stats[j].name);  // empty: not of the row's mode
  }
  const size_t stop = counts + 5 + stats.size();
  bool named = false;
  for (DistStop d : kStops) {
    if (fields[stop] == DistStopName(d)) {
      rec.dist_stop = d;
      named = true;
    }
  }
  // `rec.dist_stop` starts as kConverged, so without this check an unknown word would pass for a
  // converged distribution.
  if (!named) throw bad(stop, "dist_stop");
  return out;
}

}  // namespace firm
