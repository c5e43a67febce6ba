// tests/program/record_test.cc - the record of a solve: its columns typed as
// a CSV reader reads their text, and its row read back to the same values.
#include "program/record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "input/param_text.h"
#include "program/flows.h"

namespace firm {
namespace {

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

// Solved runs whose records differ in every way a column can: both modes,
// statistics that a mode lacks, a distribution stopped at its cap, an exit
// shock, a word parameter off its default, singles and doubles set.
std::vector<Record> Solved() {
  struct Case {
    Mode mode;
    Parameters p;
  };
  std::vector<Case> cases(4);
  cases[0].mode = Mode::kWage;
  cases[1].mode = Mode::kFixed;
  cases[1].p.na = 16;
  cases[1].p.cf = 12.5;
  cases[1].p.sigma = Widen(0.3f);
  cases[2].mode = Mode::kFixed;
  cases[2].p.maxitMu = 3;  // stops at its cap: converged 0, dist_stop cap
  cases[2].p.wage_method = WageMethod::kBracket;
  cases[3].mode = Mode::kWage;
  cases[3].p.exit_shock = 0.5;
  cases[3].p.hire_cost = 0.25;
  cases[3].p.dist_rule = DistRule::kTotal;
  std::vector<Record> out;
  std::unique_ptr<Run> run;
  for (const Case& c : cases) {
    SolveQuietly(c.mode, Resolved(c.p), run);
    out.push_back(RecordOf(*run));
  }
  return out;
}

TEST(RecordRowTest, ColumnsAreTheHeadersInOrderWithTheirKinds) {
  const std::span<const RecordColumn> columns = RecordColumns();
  ASSERT_EQ(columns.size(), 1 + ParameterTable().size() + 5 + kStatCount + 1);
  std::string header = "point";
  for (const RecordColumn& c : columns) header += std::string(",") + c.name;
  EXPECT_EQ(RecordHeader(true), header + "\n");
  EXPECT_EQ(RecordHeader(false), header.substr(6) + "\n");
  const auto kind = [&](std::string_view name) {
    for (const RecordColumn& c : columns) {
      if (name == c.name) return c.kind;
    }
    ADD_FAILURE() << name;
    return ColumnKind::kReal;
  };
  const struct {
    const char* name;
    ColumnKind kind;
  } cases[] = {
      {"mode", ColumnKind::kWord},
      {"beta", ColumnKind::kReal},
      {"cf", ColumnKind::kReal},
      {"na", ColumnKind::kInteger},
      {"wage_method", ColumnKind::kWord},
      {"converged", ColumnKind::kInteger},
      {"value_sweeps", ColumnKind::kInteger},
      {"dist_change_total", ColumnKind::kReal},
      {"final_wage", ColumnKind::kReal},
      {"viable", ColumnKind::kInteger},
      {"dist_stop", ColumnKind::kWord},
  };
  for (const auto& c : cases) EXPECT_EQ(kind(c.name), c.kind) << c.name;
}

// Every column's value is what its field's text says: a real the double
// that strtod reads (none for an empty field), an integer or a word its
// text. Read back, the row gives the same values and the same text.
TEST(RecordRowTest, ValuesAreTheTextsAndReadBackTheSame) {
  const std::span<const RecordColumn> columns = RecordColumns();
  int64_t point = 0;
  bool saw_none = false, saw_cap = false;
  for (const Record& r : Solved()) {
    SCOPED_TRACE(point);
    const std::string row = RecordRow(r, point);
    ASSERT_EQ(row.back(), '\n');
    const std::string line = row.substr(0, row.size() - 1);
    const std::vector<std::string_view> fields = SplitFields(line);
    ASSERT_EQ(fields.size(), 1 + columns.size());
    EXPECT_EQ(fields[0], std::to_string(point));
    const PointRecord back = ReadSweepRow(line, 1000);
    EXPECT_EQ(back.point, point);
    EXPECT_EQ(RecordRow(back.record, point), row);
    for (size_t c = 0; c < columns.size(); ++c) {
      SCOPED_TRACE(columns[c].name);
      const std::string text(fields[1 + c]);
      switch (columns[c].kind) {
        case ColumnKind::kWord:
          EXPECT_EQ(r.Word(c), text);
          EXPECT_EQ(back.record.Word(c), text);
          break;
        case ColumnKind::kInteger:
          EXPECT_EQ(std::to_string(r.Integer(c)), text);
          EXPECT_EQ(back.record.Integer(c), r.Integer(c));
          break;
        case ColumnKind::kReal: {
          const std::optional<double> v = r.Real(c), w = back.record.Real(c);
          ASSERT_EQ(v.has_value(), !text.empty());
          ASSERT_EQ(w.has_value(), v.has_value());
          saw_none |= !v;
          if (!v) break;
          const double read = std::strtod(text.c_str(), nullptr);
          if (std::isnan(read)) {
            EXPECT_TRUE(std::isnan(*v) && std::isnan(*w));
          } else {
            EXPECT_EQ(Bits(*v), Bits(read));
            EXPECT_EQ(Bits(*w), Bits(read));
          }
          break;
        }
      }
    }
    saw_cap |= r.dist_stop == DistStop::kCap && !r.converged;
    ++point;
  }
  EXPECT_TRUE(saw_none && saw_cap);
}

// The parameters read back are the held ones, bit for bit (a single's
// column shows its decimal, 0.8, while the model holds 0.800000011920929).
TEST(RecordRowTest, ParametersReadBackAsHeld) {
  for (const Record& r : Solved()) {
    const std::string row = RecordRow(r, 7);
    const Record back = ReadSweepRow(row.substr(0, row.size() - 1), 7).record;
    EXPECT_EQ(back.mode, r.mode);
    for (const ParamInfo& info : ParameterTable()) {
      SCOPED_TRACE(info.name);
      if (info.real) {
        EXPECT_EQ(Bits(back.params.*info.real), Bits(r.params.*info.real));
      }
      if (info.integer) {
        EXPECT_EQ(back.params.*info.integer, r.params.*info.integer);
      }
      if (info.get_word) {
        EXPECT_EQ(info.get_word(back.params), info.get_word(r.params));
      }
    }
  }
  const Record r = Solved().front();
  EXPECT_EQ(r.params.beta, Widen(0.8f));
  EXPECT_EQ(r.Real(1), 0.8);  // beta, the first parameter
  EXPECT_EQ(RecordsCsv(std::vector<Record>{r, r}),
            RecordHeader(true) + RecordRow(r, 0) + RecordRow(r, 1));
}

}  // namespace
}  // namespace firm
