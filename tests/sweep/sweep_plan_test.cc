// tests/sweep/sweep_plan_test.cc - unit tests for sweep/sweep_plan.cc and sweep/points.cc
#include "sweep/sweep_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "program/flows.h"
#include "program/record.h"

namespace firm::sweep {
namespace {

SweepPlan PlanOf(const std::vector<std::string>& vary, const std::string& shard = "",
                 Mode mode = Mode::kFixed) {
  ModelSpec model;
  model.mode = mode;
  std::vector<AxisInput> axes;
  for (const std::string& v : vary) axes.push_back(AxisFromText(v));
  return MakeSweepPlan(model, axes, ParseShard(shard), 1);
}

// A row's printed parameters, read back as --set reads them, are the point's
// model to the bit: a range of a single-precision parameter is held as a
// float, so the row says exactly what was solved.
TEST(SweepPlanTest, RowsSayExactlyWhatWasSolved) {
  const SweepPlan plan = PlanOf({"sigma=0.2:0.3:7", "cf=10:20:3", "na=16,20"});
  ASSERT_EQ(plan.count, 42);
  std::unique_ptr<firm::Run> run, again;
  for (int64_t j = 0; j < plan.count; ++j) {
    SCOPED_TRACE(j);
    const Parameters p = plan.PointParams(j);
    ModelSpec back;
    back.mode = Mode::kFixed;
    for (const ParamInfo& info : ParameterTable()) back.Set(info.name, ValueText(info, p));
    const Parameters q = back.Checked();
    for (const ParamInfo& info : ParameterTable()) {
      if (info.real) {
        EXPECT_EQ(q.*info.real, p.*info.real) << info.name;
      }
      if (info.integer) {
        EXPECT_EQ(q.*info.integer, p.*info.integer) << info.name;
      }
    }
    if (j % 13 == 0) {  // and it solves to the same row
      SolveQuietly(Mode::kFixed, p, run);
      SolveQuietly(Mode::kFixed, q, again);
      EXPECT_EQ(RecordRow(RecordOf(*run), j),
                std::to_string(j) + "," + RecordRow(RecordOf(*again)));
    }
  }
  // The last axis varies fastest; a shard takes every n-th point.
  EXPECT_EQ(plan.PointParams(1).na, 20);
  EXPECT_EQ(plan.PointParams(2).cf, 15.0);
  const SweepPlan shard = PlanOf({"sigma=0.2:0.3:7", "cf=10:20:3", "na=16,20"}, "2/5");
  EXPECT_EQ(shard.count, 9);
  EXPECT_EQ(shard.RowStart(1).substr(0, 2), "6,");
}

// Typed axes give the plan of their text.
TEST(SweepPlanTest, TypedAxesAreTheirText) {
  AxisInput range{"cf", true, {}, 10LL, 20.0, 3LL, "", {}};
  AxisInput list{"sigma", false, {0.25, std::string("0.3")}, {}, {}, {}, "", {}};
  const SweepPlan typed = MakeSweepPlan(ModelSpec{}, {range, list}, Shard{}, 1);
  const SweepPlan text = PlanOf({"cf=10:20:3", "sigma=0.25,0.3"}, "", Mode::kWage);
  ASSERT_EQ(typed.count, text.count);
  for (int64_t j = 0; j < text.count; ++j) EXPECT_EQ(typed.RowStart(j), text.RowStart(j));
}

// A worker is sized for the largest grid of the plan, for the exit shock's
// array only when some point may have one, and for the scratch it helps
// other workers' steps in when that grid's steps split.
TEST(SweepPlanTest, WorkersAreSizedForTheLargestPoint) {
  Parameters large;
  large.na = 40;
  large.nl = 700;
  ASSERT_TRUE(StepsSplit(large.na, large.nl));
  const int64_t helping = StepScratch::Bytes(large.nl);
  EXPECT_EQ(PlanOf({"na=10,40", "nl=300:700:3"}).LargestRunBytes(), RunBytes(large) + helping);
  EXPECT_EQ(PlanOf({"na=10,40", "nl=700", "exit_shock=0,0.5"}).LargestRunBytes(),
            RunBytes(40, 700) + helping);
  Parameters small;  // its steps stay on one worker
  small.na = 20;
  small.nl = 300;
  EXPECT_EQ(PlanOf({"na=10,20", "nl=300"}).LargestRunBytes(), RunBytes(small));
  EXPECT_LT(RunBytes(large), RunBytes(40, 700));
}

TEST(SweepPlanTest, BadAxesNameTheOption) {
  struct Case {
    std::vector<std::string> vary;
    std::string message;
  };
  const Case cases[] = {
      {{}, "--vary: at least one parameter to vary"},
      {{"cf=1:2"}, "--vary cf=1:2: malformed range (FROM:TO:COUNT)"},
      {{"cf=1:2:x"}, "--vary cf=1:2:x: malformed COUNT 'x'"},
      {{"cf=1:2:0"}, "--vary cf=1:2:0: COUNT must be at least 1"},
      {{"cf=x:2:3"}, "--vary cf=x:2:3: malformed FROM 'x'"},
      {{"cf=-1:2:3"}, "--vary cf=-1:2:3: cf value 0: must be >= 0"},
      {{"na=10:20:4"},
       "--vary na=10:20:4: na is an integer: (TO - FROM) / (COUNT - 1) must be an integer"},
      {{"wage_method=1:2:2"},
       "--vary wage_method=1:2:2: wage_method takes a list (step or bracket)"},
      {{"cf=1,x"}, "--vary cf=1,x: cf: 'x': malformed value 'x'"},
      {{"cf=1,2", "cf=3,4"}, "--vary cf=3,4: cf is varied twice"},
      {{"sigmaa=1,2"}, "--vary sigmaa=1,2: unknown parameter 'sigmaa' (did you mean 'sigma'?)"},
      {{"na=10000", "nl=10000"}, "point 0: nl: na*nl = 100000000 states, more than 50000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      PlanOf(c.vary);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  ModelSpec given;
  given.Set("cf=3");
  EXPECT_THROW(MakeSweepPlan(given, {AxisFromText("cf=1,2")}, Shard{}, 1), InputError);
  for (const char* shard : {"0/3", "4/3", "1", "a/b", "1/3x"}) {
    EXPECT_THROW(ParseShard(shard), InputError) << shard;
  }
  EXPECT_THROW(WorkerCount(0), InputError);
  EXPECT_EQ(WorkerCount(1LL << 40), 1 << 20);
  EXPECT_GE(WorkerCount(std::nullopt), 1);
}

// Point 0 takes seconds (its wage search runs to a high cap), the others
// a millisecond: the workers wait rather than start points kRowsAhead or
// more past it, so the rows that wait for it stay bounded.
// A point's result decodes to what was encoded, every value as its bits (a
// NaN, -0, a subnormal, a statistic with none, the largest counts), each
// warning bit; other bytes are refused naming the result.
TEST(PointResultTest, DecodesToWhatWasEncoded) {
  Record r;
  r.mode = Mode::kFixed;
  r.params.cf = 12.5;
  r.params.na = 31;
  r.params.grid_method = GridMethod::kRouwenhorst;
  r.converged = false;
  r.value_sweeps = INT64_MAX;
  r.dist_change_total = std::nan("");
  r.stats[0] = -0.0;
  r.stats[1] = 1e-310;
  r.stats[2] = -std::numeric_limits<double>::infinity();
  r.dist_stop = DistStop::kNoExit;
  for (const PointResult& sent : {PointResult{r, 0xff}, PointResult{Record{}, 0}}) {
    const PointResult back = PointResult::Decode(sent.Encode());
    EXPECT_EQ(back.warnings, sent.warnings);
    EXPECT_EQ(RecordRow(back.record), RecordRow(sent.record));
    for (size_t k = 0; k < kStatCount; ++k) {
      ASSERT_EQ(back.record.stats[k].has_value(), sent.record.stats[k].has_value()) << k;
      if (sent.record.stats[k]) {
        EXPECT_EQ(std::bit_cast<uint64_t>(*back.record.stats[k]),
                  std::bit_cast<uint64_t>(*sent.record.stats[k]))
            << k;
      }
    }
  }
  const std::string bytes = PointResult{r, 5}.Encode();
  for (const std::string& bad : {bytes.substr(0, bytes.size() - 1), bytes + '\0', std::string()}) {
    try {
      PointResult::Decode(bad);
      ADD_FAILURE() << "accepted " << bad.size() << " bytes";
    } catch (const RunError& e) {
      EXPECT_STREQ(e.what(), "a malformed point result");
    }
  }
}

TEST(SolvePointsTest, NoPointStartsFarPastTheOldestRowNotTaken) {
  ModelSpec model;
  model.Set("maxitWage=1000000");
  const SweepPlan plan = MakeSweepPlan(
      model, {AxisFromText("cf=5:5e8:" + std::to_string(2 * kRowsAhead))}, Shard{}, 4);
  int64_t before_first = -1;  // the largest point taken before point 0
  bool first_taken = false;
  std::mutex m;
  SolvePoints(
      plan, 0,
      [&](int64_t j, const Record&, bool, bool, uint8_t) {
        std::lock_guard<std::mutex> lock(m);
        if (j == 0) first_taken = true;
        if (!first_taken) before_first = std::max(before_first, j);
      },
      [] { return true; });
  EXPECT_TRUE(first_taken);
  EXPECT_LT(before_first, kRowsAhead);
}

}  // namespace
}  // namespace firm::sweep
