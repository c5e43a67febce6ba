// tests/tasks/start_test.cc - the start of a command on every process, against a scripted job.
#include "tasks/start.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace firm::tasks {
namespace {

// One process's view of a job of two: what the other rank gathers (when
// this one leads) or the leader's words (when it follows) are scripted;
// every call is logged in order. A start that ends before its go still
// shares once more (the word stop), as every process does.
class ScriptedJob final : public Job {
 public:
  ScriptedJob(int rank, std::vector<std::string>& log) : rank_(rank), log_(log) {}
  std::string other_gathers;        // the other rank's bytes, for a leader
  std::vector<std::string> words;   // the leader's shared bytes, for a follower
  std::vector<std::string> shared;  // what this process shared

  int64_t Map(int64_t, int64_t, int, const Produce&, const Take&,
              const std::function<bool()>&) override {
    log_.push_back("map");
    return 0;
  }
  void Share(std::string& bytes) override {
    log_.push_back("share");
    if (!Leads()) bytes = words.at(next_word_++);
    shared.push_back(bytes);
  }
  std::vector<std::string> Gather(const std::string& mine) override {
    log_.push_back("gather");
    gathered = mine;
    if (!Leads()) return {};
    return {mine, other_gathers};
  }
  bool Leads() const override { return rank_ == 0; }
  int Rank() const override { return rank_; }
  int Size() const override { return 2; }
  std::string gathered;  // this process's own bytes

 private:
  int rank_;
  std::vector<std::string>& log_;
  size_t next_word_ = 0;
};

std::string Word(int32_t w) { return std::string(reinterpret_cast<const char*>(&w), sizeof w); }

// What rank 1 gathers for `plan`, or when it fails before having one.
std::string FollowerBytes(const std::string& plan, int fail_status = 0,
                          const std::string& reason = "") {
  std::vector<std::string> log;
  ScriptedJob job(1, log);
  job.words = {Word(2), Word(2)};
  {
    StartTogether start(job);
    start.Arm("firmdyn sweep");
    if (fail_status != 0) {
      start.Fail(fail_status, reason);
    } else {
      start.Begin({plan, 0, 0, {}, {}});
    }
  }
  return job.gathered;
}

constexpr int64_t kHuge = std::numeric_limits<int64_t>::max() / 4;  // fits nowhere

TEST(StartTogetherTest, StepsInOneOrderAndEachOutcome) {
  struct Case {
    const char* name;
    int rank;
    std::string other;               // leader: rank 1's bytes
    std::vector<std::string> words;  // follower: the leader's words
    int64_t bytes;
    bool go;
    int status;
    std::vector<std::string> log;
    const char* stderr_has;
  };
  const std::vector<Case> cases = {
      {"leader, plans agree",
       0,
       FollowerBytes("plan"),
       {},
       1000,
       true,
       0,
       {"gather", "share", "agreed", "open", "share"},
       ""},
      {"leader, rank 1's plan differs",
       0,
       FollowerBytes("other plan"),
       {},
       1000,
       false,
       2,
       {"gather", "share", "share"},
       "firmdyn sweep: rank 1 of 2: its plan differs from rank 0's"},
      {"leader, rank 1 failed",
       0,
       FollowerBytes("", 2, "--config m.conf: cannot open"),
       {},
       1000,
       false,
       2,
       {"gather", "share", "share"},
       "firmdyn sweep: rank 1 of 2: --config m.conf: cannot open"},
      {"follower, the leader stops at the plans",
       1,
       "",
       {Word(2), Word(2)},
       1000,
       false,
       0,
       {"gather", "share", "share"},
       ""},
      {"follower, the leader stops before go",
       1,
       "",
       {Word(0), Word(2)},
       1000,
       false,
       0,
       {"gather", "share", "agreed", "share"},
       ""},
      {"follower, no worker fits: it declines",
       1,
       "",
       {Word(0), Word(0)},
       kHuge,
       false,
       41,
       {"gather", "share", "agreed", "share", "map"},
       ""},
      {"follower, go",
       1,
       "",
       {Word(0), Word(0)},
       1000,
       true,
       0,
       {"gather", "share", "agreed", "share"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    ScriptedJob job(c.rank, log);
    job.other_gathers = c.other;
    job.words = c.words;
    testing::internal::CaptureStderr();
    Started s;
    {
      StartTogether start(job);
      start.Arm("firmdyn sweep");
      s = start.Begin(
          {"plan", 2, c.bytes, [&] { log.push_back("agreed"); }, [&] { log.push_back("open"); }});
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.go, c.go);
    EXPECT_EQ(s.status, c.status);
    if (c.go) {
      EXPECT_EQ(s.workers, 2);
    }
    EXPECT_EQ(log, c.log);
    EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
  }
}

// A leader that leaves the start by an exception (no worker fits, a file it
// cannot open) tells the others to stop; an unarmed start is this process's alone.
TEST(StartTogetherTest, ALeaderThatThrowsSaysStop) {
  for (const bool unfit : {true, false}) {
    SCOPED_TRACE(unfit);
    std::vector<std::string> log;
    ScriptedJob job(0, log);
    job.other_gathers = FollowerBytes("plan");
    try {
      StartTogether start(job);
      start.Arm("firmdyn sweep");
      start.Begin({"plan", 2, unfit ? kHuge : 1000, {}, [] {
                     throw RunError(kExitNotFound, "cannot open out.csv");
                   }});
      ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
      EXPECT_EQ(e.status(), unfit ? kExitNoMemory : kExitNotFound);
    }
    ASSERT_EQ(job.shared.size(), 2u);
    EXPECT_EQ(job.shared.back().substr(0, 4), Word(kExitUsage));
  }
  std::vector<std::string> log;
  ScriptedJob job(0, log);
  StartTogether start(job);
  const Started s = start.Begin({"plan", 0, 0, {}, {}});
  EXPECT_TRUE(s.go);
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace firm::tasks
