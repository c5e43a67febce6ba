// tests/programs/failure_test.cc - failure cases of the programs fixed_wage
// and wage_equilibrium (program/frame.cc, program/result_files.cc, io/text_sink.cc).
//
// Every case arranges the folder "Output" (or standard output), runs the
// program and checks the exit status, the single line on stderr, and what
// each destination holds afterwards: nothing written before the failure may
// be lost, and nothing after it may appear.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "tests/support/run_program.h"

namespace firm::testing {
namespace {

constexpr int kResultCount = 12;
// In the order the programs open them.
constexpr const char* kResultNames[kResultCount] = {
    "W.txt",       "DecN.txt",  "DecX.txt", "Mu.txt",         "tra.txt",          "sizedist.txt",
    "ellgrid.txt", "agrid.txt", "Mu1.txt",  "NormMuSurv.txt", "NormMuSurvN1.txt", "MuEnt1st.txt"};
enum : int {
  kW,
  kDecN,
  kDecX,
  kMu,
  kTra,
  kSizedist,
  kEllgrid,
  kAgrid,
  kMu1,
  kNormMuSurv,
  kNormMuSurvN1,
  kMuEnt1st
};

const std::string kOldContent = "old content\r\n";

struct ProgramUnderTest {
  const char* name;
  const char* binary;
  bool stored_reference;  // tests/data holds the outputs of a whole run
};
const ProgramUnderTest kPrograms[] = {{"FixedWage", kFixedWageBin, true},
                                      {"WageEquilibrium", kWageEquilibriumBin, false}};

// What a destination must hold after the run.
enum class Want {
  kAny,        // not checked (a folder, a device, a redirected stream)
  kAbsent,     // never created
  kEmpty,      // created, nothing written
  kOld,        // kOldContent, as arranged
  kFirstLine,  // exactly the first line of the reference
  kStarted,    // a prefix of the reference holding at least its first text line
  kPrefix,     // a prefix of the reference, possibly empty
  kComplete,   // the whole reference
};

enum class Stdout { kCaptured, kFull, kClosed, kBrokenPipe };

using ResultWants = std::array<Want, kResultCount>;

ResultWants Results(Want others, std::initializer_list<std::pair<int, Want>> except = {}) {
  ResultWants w;
  w.fill(others);
  for (const auto& [file, want] : except) w[file] = want;
  return w;
}

// A process reading a result file that the case made a FIFO.
struct FifoRead {
  int file = -1;            // the result file; -1: no reader
  size_t limit = SIZE_MAX;  // it closes the FIFO after this many bytes
};

struct Case {
  const char* name;
  void (*arrange)(const ScratchDir& dir);
  Stdout out;
  bool as_nobody;  // access rights matter: root ignores them
  int status;
  const char* names;   // the stderr line names this destination...
  std::string reason;  // ...and gives this reason
  Want console, log;
  ResultWants results;
  FifoRead reader = {};  // must get the first `limit` bytes of the file's reference
  rlim_t file_size_limit = RLIM_INFINITY;
};

std::string OutputPath(const ScratchDir& dir, const std::string& rel) {
  return dir / ("Output/" + rel);
}

// A file holding kOldContent, with `mode` (0666: writable by the run's user).
void Existing(const std::string& path, mode_t mode = 0666) {
  WriteFile(path, kOldContent);
  ::chmod(path.c_str(), mode);
}

// A FIFO with `mode`, not restricted by the umask.
void Fifo(const std::string& path, mode_t mode = 0666) {
  ::mkfifo(path.c_str(), mode);
  ::chmod(path.c_str(), mode);
}

// A failure when W's 64 KiB buffer first goes out: the files whose first
// lines were written before hold at least those; the others may be empty.
ResultWants FailedAsWFills(Want w) {
  return Results(Want::kPrefix, {{kAgrid, Want::kStarted},
                                 {kNormMuSurvN1, Want::kStarted},
                                 {kW, w},
                                 {kDecN, Want::kStarted},
                                 {kDecX, Want::kStarted},
                                 {kMu, Want::kStarted},
                                 {kNormMuSurv, Want::kStarted}});
}

const Case kCases[] = {
    {"OutputFolderMissing", [](const ScratchDir&) {}, Stdout::kCaptured, false, 29,
     "Output/Logfile.txt", std::strerror(ENOENT), Want::kEmpty, Want::kAbsent,
     Results(Want::kAbsent)},
    {"LogReadOnly",
     [](const ScratchDir& d) {
       d.MakeOutput();
       Existing(OutputPath(d, "Logfile.txt"), 0444);
     },
     Stdout::kCaptured, true, 47, "Output/Logfile.txt", "the file is read-only", Want::kEmpty,
     Want::kOld, Results(Want::kAbsent)},
    {"LogAccessDenied",
     [](const ScratchDir& d) {
       d.MakeOutput();
       Existing(OutputPath(d, "Logfile.txt"), 0);
     },
     Stdout::kCaptured, true, 9, "Output/Logfile.txt", std::strerror(EACCES), Want::kEmpty,
     Want::kOld, Results(Want::kAbsent)},
    // The third file refused: the two opened before it stay as they were
    // (an existing one unchanged, a new one empty); no later one is created.
    {"ResultFileAccessDenied",
     [](const ScratchDir& d) {
       d.MakeOutput();
       Existing(OutputPath(d, "W.txt"));
       Existing(OutputPath(d, "DecX.txt"), 0);
     },
     Stdout::kCaptured, true, 9, "Output/DecX.txt", std::strerror(EACCES), Want::kComplete,
     Want::kComplete,
     Results(Want::kAbsent, {{kW, Want::kOld}, {kDecN, Want::kEmpty}, {kDecX, Want::kOld}})},
    {"ResultFileIsAFolder",
     [](const ScratchDir& d) {
       d.MakeOutput();
       ::mkdir(OutputPath(d, "W.txt").c_str(), 0777);
     },
     Stdout::kCaptured, false, 30, "Output/W.txt", std::strerror(EISDIR), Want::kComplete,
     Want::kComplete, Results(Want::kAbsent, {{kW, Want::kAny}})},
    // All twelve open; the first lines of agrid and NormMuSurvN1 are written
    // before W's first line meets the read-only file.
    {"ResultFileReadOnly",
     [](const ScratchDir& d) {
       d.MakeOutput();
       Existing(OutputPath(d, "W.txt"), 0444);
       Existing(OutputPath(d, "tra.txt"));
     },
     Stdout::kCaptured, true, 47, "Output/W.txt", "the file is read-only", Want::kComplete,
     Want::kComplete,
     Results(Want::kEmpty, {{kW, Want::kOld},
                            {kTra, Want::kOld},
                            {kAgrid, Want::kFirstLine},
                            {kNormMuSurvN1, Want::kFirstLine}})},
    // Mu's first line fails; the files written before it keep their lines.
    {"ResultFileOnFullDevice",
     [](const ScratchDir& d) {
       d.MakeOutput();
       ::symlink("/dev/full", OutputPath(d, "Mu.txt").c_str());
     },
     Stdout::kCaptured, false, 38, "Output/Mu.txt", std::strerror(ENOSPC), Want::kComplete,
     Want::kComplete,
     Results(Want::kPrefix, {{kAgrid, Want::kStarted},
                             {kNormMuSurvN1, Want::kStarted},
                             {kW, Want::kStarted},
                             {kDecN, Want::kStarted},
                             {kDecX, Want::kStarted},
                             {kMu, Want::kAny}})},
    // tra is written last: the lines the other files still hold in their
    // buffers go out at the error exit, so all of them are complete.
    {"LastResultFileOnFullDevice",
     [](const ScratchDir& d) {
       d.MakeOutput();
       ::symlink("/dev/full", OutputPath(d, "tra.txt").c_str());
     },
     Stdout::kCaptured, false, 38, "Output/tra.txt", std::strerror(ENOSPC), Want::kComplete,
     Want::kComplete, Results(Want::kComplete, {{kTra, Want::kAny}})},
    {"StdoutOnFullDevice", [](const ScratchDir& d) { d.MakeOutput(); }, Stdout::kFull, false, 38,
     "standard output", std::strerror(ENOSPC), Want::kAny, Want::kStarted,
     Results(Want::kAbsent)},
    {"StdoutClosed", [](const ScratchDir& d) { d.MakeOutput(); }, Stdout::kClosed, false, 38,
     "standard output", std::strerror(EBADF), Want::kAny, Want::kStarted,
     Results(Want::kAbsent)},
    // The pipe's reader is gone: a failed write, not death by SIGPIPE.
    {"StdoutPipeWithoutReader", [](const ScratchDir& d) { d.MakeOutput(); }, Stdout::kBrokenPipe,
     false, 38, "standard output", std::strerror(EPIPE), Want::kAny, Want::kStarted,
     Results(Want::kAbsent)},
    // W is a FIFO that another process reads: it gets every line.
    {"ResultFifoWithReader",
     [](const ScratchDir& d) {
       d.MakeOutput();
       Fifo(OutputPath(d, "W.txt"));
     },
     Stdout::kCaptured, false, 0, "", "", Want::kComplete, Want::kComplete,
     Results(Want::kComplete, {{kW, Want::kAny}}), {kW}},
    // A FIFO nobody reads fails at its open: it would otherwise take the
    // lines and lose them, or block the run once its pipe is full.
    {"ResultFifoWithoutReader",
     [](const ScratchDir& d) {
       d.MakeOutput();
       Fifo(OutputPath(d, "W.txt"));
     },
     Stdout::kCaptured, false, 30, "Output/W.txt", "the FIFO has no reader", Want::kComplete,
     Want::kComplete, Results(Want::kAbsent, {{kW, Want::kAny}})},
    {"LogFifoWithoutReader",
     [](const ScratchDir& d) {
       d.MakeOutput();
       Fifo(OutputPath(d, "Logfile.txt"));
     },
     Stdout::kCaptured, false, 30, "Output/Logfile.txt", "the FIFO has no reader", Want::kEmpty,
     Want::kAny, Results(Want::kAbsent)},
    // The reader takes 10 bytes and goes: W's next write fails.
    {"ResultFifoReaderQuitsEarly",
     [](const ScratchDir& d) {
       d.MakeOutput();
       Fifo(OutputPath(d, "W.txt"));
     },
     Stdout::kCaptured, false, 38, "Output/W.txt", std::strerror(EPIPE), Want::kComplete,
     Want::kComplete, FailedAsWFills(Want::kAny), {kW, 10}},
    // Opened read-only, a FIFO must not wait for a writer.
    {"ResultFifoReadOnly",
     [](const ScratchDir& d) {
       d.MakeOutput();
       Fifo(OutputPath(d, "W.txt"), 0444);
     },
     Stdout::kCaptured, true, 47, "Output/W.txt", "the file is read-only", Want::kComplete,
     Want::kComplete,
     Results(Want::kEmpty,
             {{kW, Want::kAny}, {kAgrid, Want::kFirstLine}, {kNormMuSurvN1, Want::kFirstLine}})},
    // W is the first file to pass 50000 bytes; what the others hold in
    // their buffers still goes out, up to the limit.
    {"FileSizeLimit", [](const ScratchDir& d) { d.MakeOutput(); }, Stdout::kCaptured, false, 38,
     "Output/W.txt", std::strerror(EFBIG), Want::kComplete, Want::kComplete,
     FailedAsWFills(Want::kStarted), {}, 50000},
    // Every file is longer than what the run writes: each ends up holding
    // only the run's lines.
    {"SecondRunOverLongerFiles",
     [](const ScratchDir& d) {
       d.MakeOutput();
       const std::string junk(200000, 'J');
       WriteFile(OutputPath(d, "Logfile.txt"), junk);
       for (const char* name : kResultNames) WriteFile(OutputPath(d, name), junk);
     },
     Stdout::kCaptured, false, 0, "", "", Want::kComplete, Want::kComplete,
     Results(Want::kComplete)},
};

// Outputs of a whole correct run: the stored one of fixed_wage, a fresh one
// of wage_equilibrium. The log's stamps are masked.
struct Reference {
  std::string out, log;
  std::array<std::string, kResultCount> results;
};

const Reference& ReferenceFor(const ProgramUnderTest& program) {
  static std::map<std::string, Reference> cache;
  auto it = cache.find(program.name);
  if (it != cache.end()) return it->second;
  Reference ref;
  if (program.stored_reference) {
    const std::string data = std::string(kTestDataDir) + "/fixed_wage/";
    ref.out = ReadFile(data + "stdout.txt");
    ref.log = MaskStamps(ReadFile(data + "Output/Logfile.txt"));
    for (int i = 0; i < kResultCount; ++i)
      ref.results[i] = ReadFile(data + "Output/" + kResultNames[i]);
  } else {
    ScratchDir dir;
    dir.MakeOutput();
    const RunResult r = firm::testing::Run(program.binary, dir.path());
    EXPECT_EQ(r.status, 0) << "reference run: " << r.err;
    ref.out = r.out;
    ref.log = MaskStamps(ReadFile(OutputPath(dir, "Logfile.txt")));
    for (int i = 0; i < kResultCount; ++i)
      ref.results[i] = ReadFile(OutputPath(dir, kResultNames[i]));
  }
  return cache.emplace(program.name, std::move(ref)).first->second;
}

// End of the first line that holds text (the log starts with empty lines).
size_t FirstTextLineEnd(const std::string& text) {
  const size_t start = text.find_first_not_of("\r\n");
  if (start == std::string::npos) return text.size();
  const size_t end = text.find("\r\n", start);
  return end == std::string::npos ? text.size() : end + 2;
}

// Checks what `path` holds against `want`; `reference` is what a whole run
// writes there, `masked` tells that stamps are compared masked.
void ExpectHolds(const std::string& path, Want want, const std::string& reference, bool masked) {
  if (want == Want::kAny) return;
  SCOPED_TRACE(path);
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (want == Want::kAbsent) {
    EXPECT_FALSE(exists) << "must not be created";
    return;
  }
  ASSERT_TRUE(exists);
  ASSERT_TRUE(S_ISREG(st.st_mode));
  ::chmod(path.c_str(), 0644);  // a file the case locked must be readable here
  std::string got = ReadFile(path);
  if (masked) got = MaskStamps(got);
  const size_t first_line = reference.find("\r\n") + 2;
  switch (want) {
    case Want::kEmpty:
      EXPECT_EQ(got, "");
      break;
    case Want::kOld:
      EXPECT_EQ(got, kOldContent) << "old content must stay unchanged";
      break;
    case Want::kFirstLine:
      EXPECT_EQ(got, reference.substr(0, first_line));
      break;
    case Want::kStarted:
      EXPECT_GE(got.size(), FirstTextLineEnd(reference)) << got;
      [[fallthrough]];
    case Want::kPrefix:
      EXPECT_TRUE(reference.compare(0, got.size(), got) == 0 && got.size() <= reference.size())
          << "not a prefix of the reference; " << got.size() << " bytes";
      break;
    case Want::kComplete:
      EXPECT_TRUE(got == reference) << got.size() << " bytes, reference " << reference.size();
      break;
    default:
      break;
  }
}

void PrintTo(const ProgramUnderTest& p, std::ostream* os) { *os << p.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FailureTest : public ::testing::TestWithParam<std::tuple<ProgramUnderTest, Case>> {};

TEST_P(FailureTest, StatusMessageAndWhatIsLeft) {
  const auto& [program, c] = GetParam();
  const Reference& ref = ReferenceFor(program);
  ASSERT_FALSE(ref.out.empty());
  if (c.as_nobody && !NobodyUnavailable().empty()) GTEST_SKIP() << NobodyUnavailable();

  ScratchDir dir;
  c.arrange(dir);
  const bool had_output = Exists(dir / "Output");
  RunOptions options;
  options.as_nobody = c.as_nobody;
  options.close_stdout = c.out == Stdout::kClosed;
  options.broken_stdout = c.out == Stdout::kBrokenPipe;
  if (c.out == Stdout::kFull) options.stdout_path = "/dev/full";
  options.file_size_limit = c.file_size_limit;
  std::optional<FifoReader> reader;
  if (c.reader.file >= 0) {
    reader.emplace(OutputPath(dir, kResultNames[c.reader.file]), c.reader.limit);
  }
  const RunResult r = firm::testing::Run(program.binary, dir.path(), options);
  if (reader) {
    const std::string& whole = ref.results[c.reader.file];
    EXPECT_TRUE(reader->Finish() == whole.substr(0, std::min(c.reader.limit, whole.size())))
        << "the FIFO's reader must get the lines as they are in the reference";
  }

  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.status == 0) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_TRUE(!r.err.empty() && r.err.find('\n') == r.err.size() - 1)
        << "stderr must be one line: " << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  EXPECT_EQ(Exists(dir / "Output"), had_output) << "the folder Output is never created";

  if (c.out == Stdout::kCaptured) {
    if (c.console == Want::kEmpty) {
      EXPECT_EQ(r.out, "");
    } else if (c.console == Want::kComplete) {
      EXPECT_TRUE(r.out == ref.out) << r.out;
    }
  }
  ExpectHolds(OutputPath(dir, "Logfile.txt"), c.log, ref.log, true);
  for (int i = 0; i < kResultCount; ++i) {
    ExpectHolds(OutputPath(dir, kResultNames[i]), c.results[i], ref.results[i], false);
  }
}

// What the files hold before a run that is stopped: other lines, or a whole
// run's lines followed by other lines (the cut then keeps the lines both
// begin with). Either way longer than the first write, so that old content
// after new lines would show.
enum class OldFiles { kOtherLines, kSameFirstLines };

void PrintTo(OldFiles o, std::ostream* os) {
  *os << (o == OldFiles::kOtherLines ? "OtherLines" : "SameFirstLines");
}

class StoppedRunTest : public ::testing::TestWithParam<std::tuple<ProgramUnderTest, OldFiles>> {};

// A run stopped by a signal right after any of its writes and cuts leaves
// each file with its old content, the first of the run's lines, or all of
// them: never the run's first lines followed by old ones, nor a cut line.
TEST_P(StoppedRunTest, EveryFileIsOldOrAPrefixOfTheRun) {
  const auto& [program, old_files] = GetParam();
  const Reference& ref = ReferenceFor(program);
  std::string other;
  for (int i = 0; i < 2000; ++i) other += kOldContent;
  const auto old_for = [&](const std::string& reference) {
    return old_files == OldFiles::kOtherLines ? other : reference + other;
  };
  const auto expect_old_or_prefix = [&](const std::string& path, const std::string& reference,
                                        bool masked) {
    std::string got = ReadFile(path);
    if (masked) got = MaskStamps(got);
    const bool whole_lines = got.empty() || got.ends_with("\r\n");
    EXPECT_TRUE(got == old_for(reference) || (whole_lines && got.size() <= reference.size() &&
                                              reference.compare(0, got.size(), got) == 0))
        << path << ": neither the old content nor whole lines that begin the run's; " << got.size()
        << " bytes";
  };
  constexpr int kSignals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
  for (int calls = 1;; ++calls) {
    ASSERT_LT(calls, 1000) << "the run never got to its end";
    ScratchDir dir;
    dir.MakeOutput();
    WriteFile(OutputPath(dir, "Logfile.txt"), old_for(ref.log));
    for (int i = 0; i < kResultCount; ++i) {
      WriteFile(OutputPath(dir, kResultNames[i]), old_for(ref.results[i]));
    }
    RunOptions options;
    options.kill_after = calls;
    options.kill_signal = kSignals[calls % std::size(kSignals)];
    const RunResult r = firm::testing::Run(program.binary, dir.path(), options);
    SCOPED_TRACE("stopped by " + std::string(strsignal(options.kill_signal)) + " after " +
                 std::to_string(calls) + " writes and cuts");
    expect_old_or_prefix(OutputPath(dir, "Logfile.txt"), ref.log, true);
    for (int i = 0; i < kResultCount; ++i) {
      expect_old_or_prefix(OutputPath(dir, kResultNames[i]), ref.results[i], false);
    }
    if (r.status == 0) {
      // Fewer calls than that: the run ended as usual.
      ASSERT_GT(calls, 1) << "the run was never stopped";
      ExpectHolds(OutputPath(dir, "Logfile.txt"), Want::kComplete, ref.log, true);
      for (int i = 0; i < kResultCount; ++i) {
        ExpectHolds(OutputPath(dir, kResultNames[i]), Want::kComplete, ref.results[i], false);
      }
      break;
    }
    ASSERT_EQ(r.status, 128 + options.kill_signal) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, StoppedRunTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms),
                                            ::testing::Values(OldFiles::kOtherLines,
                                                              OldFiles::kSameFirstLines)),
                         [](const ::testing::TestParamInfo<StoppedRunTest::ParamType>& test) {
                           std::ostringstream name;
                           name << std::get<0>(test.param).name << "_";
                           PrintTo(std::get<1>(test.param), &name);
                           return name.str();
                         });

INSTANTIATE_TEST_SUITE_P(Cases, FailureTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms),
                                            ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<FailureTest::ParamType>& test) {
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  std::get<1>(test.param).name;
                         });

}  // namespace
}  // namespace firm::testing
