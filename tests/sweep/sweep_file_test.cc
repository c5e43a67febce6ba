// tests/sweep/sweep_file_test.cc - unit tests for sweep/sweep_file.cc
#include "sweep/sweep_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/record.h"
#include "stats/stat_fields.h"

namespace firm::sweep {
namespace {

namespace fs = std::filesystem;

class SweepFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("sweep_file_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ModelSpec model;
    model.mode = Mode::kFixed;
    plan_ = MakeSweepPlan(model, {AxisFromText("cf=10:20:5")}, Shard{}, 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // A row of the record's shape; its statistics are made up.
  std::string FakeRow(int64_t j, const std::string& last = "0.5") const {
    std::string row = plan_.RowStart(j) + "1,0,64,117,3.5e-07";
    for (size_t k = 0; k + 1 < StatFields().size(); ++k) row += k % 7 == 3 ? "," : ",0.25";
    return row + "," + last + ",converged\n";
  }

  fs::path dir_;
  SweepPlan plan_;
};

// Rows given out of order reach the file in order, after the header.
TEST_F(SweepFileTest, RowsAreWrittenInPointOrder) {
  const std::string path = Path("s.csv");
  RowsFile file = OpenSweepFile(path, false, plan_);
  OrderedRows rows(file.fd.get(), path, file.rows);
  for (const int64_t j : {2, 0, 4, 1}) rows.Put(j, FakeRow(j));
  rows.Put(3, FakeRow(3));
  rows.Flush();
  EXPECT_EQ(rows.written(), 5);
  file.fd.Close();
  std::string want = RecordHeader(true);
  for (int64_t j = 0; j < 5; ++j) want += FakeRow(j);
  EXPECT_EQ(Read(path), want);
  EXPECT_THROW(OpenSweepFile(path, false, plan_), InputError);  // never overwritten
}

// Rows from many threads at once, enough for many writes while others put
// rows: the file holds every row once, in order.
TEST_F(SweepFileTest, RowsFromManyThreadsReachTheFileInOrder) {
  const std::string path = Path("t.csv");
  RowsFile file = OpenSweepFile(path, false, plan_);
  OrderedRows rows(file.fd.get(), path, file.rows);
  constexpr int kThreads = 8, kRows = 4000;
  const auto row = [](int64_t j) { return std::to_string(j) + std::string(90, 'x') + "\n"; };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int64_t j = t; j < kRows; j += kThreads) rows.Put(j, row(j));
    });
  }
  for (std::thread& t : threads) t.join();
  rows.Flush();
  EXPECT_EQ(rows.written(), kRows);
  file.fd.Close();
  std::string want = RecordHeader(true);
  for (int64_t j = 0; j < kRows; ++j) want += row(j);
  EXPECT_EQ(Read(path), want);
}

// A complete row waits for no later one: the poll writes it once it has
// waited 20 ms, though no row comes after it.
TEST_F(SweepFileTest, PollWritesARowThatNoOtherFollows) {
  const std::string path = Path("p.csv");
  RowsFile file = OpenSweepFile(path, false, plan_);
  OrderedRows rows(file.fd.get(), path, file.rows);
  rows.Put(0, FakeRow(0));  // may be written at once (20 ms since the rows began)
  rows.Put(2, FakeRow(2));  // not complete: row 1 is missing
  rows.Put(1, FakeRow(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  rows.Poll();
  EXPECT_EQ(rows.written(), 3);
  EXPECT_EQ(Read(path), RecordHeader(true) + FakeRow(0) + FakeRow(1) + FakeRow(2));
  file.fd.Close();
}

// Resuming keeps the complete rows that match and cuts a partial last line;
// a row of another sweep leaves the file untouched.
TEST_F(SweepFileTest, ResumeKeepsCompleteMatchingRows) {
  const std::string path = Path("r.csv");
  const std::string kept = RecordHeader(true) + FakeRow(0) + FakeRow(1);
  Write(path, kept + FakeRow(2).substr(0, 7));
  RowsFile file = OpenSweepFile(path, true, plan_);
  file.fd.Close();
  EXPECT_EQ(file.rows, 2);
  EXPECT_EQ(Read(path), kept);

  const std::string header_cut = RecordHeader(true).substr(0, 30);
  Write(path, header_cut);
  RowsFile fresh = OpenSweepFile(path, true, plan_);
  fresh.fd.Close();
  EXPECT_EQ(fresh.rows, 0);
  EXPECT_EQ(Read(path), RecordHeader(true));

  const std::string foreign = RecordHeader(true) + FakeRow(0) + "1,fixed,0.8,x\n";
  Write(path, foreign);
  EXPECT_THROW(OpenSweepFile(path, true, plan_), InputError);
  EXPECT_EQ(Read(path), foreign);
  const std::string other_header = "point,mode,beta\n";
  Write(path, other_header);
  EXPECT_THROW(OpenSweepFile(path, true, plan_), InputError);
  EXPECT_EQ(Read(path), other_header);
}

// A kept row must have the record's shape: a row cut short, a field too
// many, a word where a number stands, a stray CR, an empty count, a
// distribution stop that is none of the four.
TEST_F(SweepFileTest, ResumeAndMergeRefuseMalformedRows) {
  const std::string good = FakeRow(1);
  const std::string cases[] = {
      good.substr(0, good.rfind(',', good.size() - 10)) + "\n",
      good.substr(0, good.size() - 1) + ",0.5\n",
      FakeRow(1, "hello"),
      FakeRow(1, "0.5\r"),
      FakeRow(1, "inf").replace(plan_.RowStart(1).size(), 1, ""),
      good.substr(0, good.rfind(',')) + ",stopped\n",
  };
  for (const std::string& bad : cases) {
    SCOPED_TRACE(bad);
    const std::string text = RecordHeader(true) + FakeRow(0) + bad;
    Write(Path("bad.csv"), text);
    try {
      OpenSweepFile(Path("bad.csv"), true, plan_);
      ADD_FAILURE() << "kept";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find("line 3: "), std::string::npos) << e.what();
    }
    EXPECT_EQ(Read(Path("bad.csv")), text);
    EXPECT_THROW(ReadShards({Path("bad.csv")}, nullptr), InputError);
  }
  Write(Path("ok.csv"), RecordHeader(true) + FakeRow(0) + FakeRow(1, "nan") + FakeRow(2, "-inf"));
  EXPECT_EQ(ReadShards({Path("ok.csv")}, nullptr).rows.size(), 3u);
}

TEST_F(SweepFileTest, MergeChecksTheShards) {
  const std::string h = RecordHeader(true);
  Write(Path("a.csv"), h + FakeRow(0) + FakeRow(2) + FakeRow(4));
  Write(Path("b.csv"), h + FakeRow(1) + FakeRow(3));
  Write(Path("c.csv"), h + FakeRow(1));
  Write(Path("cut.csv"), h + FakeRow(1) + FakeRow(3).substr(0, 5));
  const ShardRows rows = ReadShards({Path("a.csv"), Path("b.csv")}, &plan_);
  WriteMerged(Path("m.csv"), rows);
  std::string want = h;
  for (int64_t j = 0; j < 5; ++j) want += FakeRow(j);
  EXPECT_EQ(Read(Path("m.csv")), want);

  struct Case {
    std::vector<std::string> shards;
    std::string message;
  };
  const Case cases[] = {
      {{"a.csv"}, "point 1 is missing"},
      {{"a.csv", "b.csv", "c.csv"}, "point 1 is in both"},
      {{"a.csv", "cut.csv"}, "incomplete row"},
      {{"a.csv", "none.csv"}, "none.csv: cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> paths;
    for (const std::string& s : c.shards) paths.push_back(Path(s));
    try {
      ReadShards(paths, &plan_);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Checked against another sweep, the same shards are foreign.
  ModelSpec model;
  model.mode = Mode::kFixed;
  const SweepPlan other = MakeSweepPlan(model, {AxisFromText("cf=10:30:5")}, Shard{}, 1);
  EXPECT_THROW(ReadShards({Path("a.csv"), Path("b.csv")}, &other), InputError);
  EXPECT_THROW(WriteMerged(Path("m.csv"), rows), InputError);  // never overwritten
}

}  // namespace
}  // namespace firm::sweep
