// tests/program/flows_test.cc - unit tests for program/flows.cc and
// program/run.cc: which progress lines the two flows write, in which order,
// with lowered caps; quiet solves and reused runs.
#include "program/flows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/float_mode.h"
#include "tests/solver/solver_fixture.h"
#include "tests/support/run_program.h"

namespace firm {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t eol; (eol = text.find("\r\n", start)) != std::string::npos; start = eol + 2) {
    lines.push_back(text.substr(start, eol - start));
  }
  EXPECT_EQ(start, text.size()) << "text does not end in CR LF";
  return lines;
}

// Runs a flow into a scratch folder with the console and stderr captured.
class FlowsTest : public ::testing::Test {
 protected:
  void Run(Mode mode, const Parameters& p) {
    testing::ScratchDir dir;
    const std::string folder = dir.MakeOutput();
    const int console_fd = ::open((dir / "console.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const int saved_err = ::dup(STDERR_FILENO);
    const int err_fd = ::open((dir / "stderr.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ::dup2(err_fd, STDERR_FILENO);
    {
      auto run = std::make_unique<firm::Run>(p);
      auto files = std::make_unique<RunFiles>(folder);
      files->console.Attach(console_fd);
      files->log.Open(files->log.name());
      Flow flow{*run, files.get(), "prog"};
      RunFlow(mode, flow);
      files->CloseAll();
      counts = run->counts;
    }
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_err);
    ::close(err_fd);
    ::close(console_fd);
    console = Lines(testing::ReadFile(dir / "console.txt"));
    log = Lines(testing::MaskStamps(testing::ReadFile(folder + "/" + kLogName)));
    err = testing::ReadFile(dir / "stderr.txt");
  }
  std::vector<std::string> console, log;
  std::string err;
  RunCounts counts;
};

const std::regex kLogError(R"(error = (\*{10}|[-0-9. ]{10}))");
const std::regex kConsoleNumber(R"( *-?[0-9.]+(E[+-][0-9]{3})? *)");

// A value loop that never converges: every Bellman step has a stamp and an error
// line, numbers from 100 on show "**", no stamp follows the capped step.
TEST_F(FlowsTest, FixedWageLinesAtTheCaps) {
  Parameters p;
  p.tolV = -1.0;  // every error exceeds it
  p.maxitV = 101;
  p.tolMu = -1.0;
  p.maxitMu = 2;
  Run(Mode::kFixed, p);
  size_t i = 0;
  for (int k = 1; k <= 101; ++k) {
    SCOPED_TRACE(k);
    const std::string number = k < 100 ? std::string(k < 10, ' ') + std::to_string(k) : "**";
    ASSERT_EQ(log.at(i++), "");
    ASSERT_EQ(log.at(i++), "");
    ASSERT_EQ(log.at(i++), "Iteration " + number + " started at <date> <time>");
    ASSERT_EQ(log.at(i++), "");
    ASSERT_TRUE(std::regex_match(log.at(i++), kLogError)) << log[i - 1];
  }
  for (int j = 1; j <= 2; ++j) {
    ASSERT_EQ(log.at(i++), "");
    ASSERT_TRUE(std::regex_match(log.at(i++), kLogError));
  }
  EXPECT_EQ(log.at(i + 1).substr(0, 7), "output=");
  EXPECT_EQ(log.at(i + 3).substr(0, 4), "Y/L=");
  EXPECT_EQ(log.size(), i + 4);

  ASSERT_EQ(console.size(), 101u + 2u + 19u);
  for (int j = 0; j < 103; ++j) {
    ASSERT_EQ(console[j].size(), 24u);
    ASSERT_TRUE(std::regex_match(console[j], kConsoleNumber)) << console[j];
  }
  EXPECT_EQ(console[103].substr(0, 17), " number of firms=");
  EXPECT_EQ(console.back().substr(0, 4), " AA=");
  // Both loops stopped at their caps: one warning each, then the model's
  // (its output after two steps is not positive).
  EXPECT_EQ(
      err.rfind("prog: warning: value function iteration stopped at its cap of 101 Bellman steps "
                "without converging; last error ",
                0),
      0u)
      << err;
  EXPECT_NE(err.find("prog: warning: distribution iteration stopped at its cap of 2 steps"),
            std::string::npos);
  EXPECT_NE(err.find("prog: warning: the economy is not viable: output "), std::string::npos);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3);
  EXPECT_EQ(counts.bellman_steps, 101);
  EXPECT_EQ(counts.dist_steps, 2);
  EXPECT_EQ(counts.wage_iterations, 0);
  EXPECT_FALSE(counts.converged);
}

TEST_F(FlowsTest, WageEquilibriumLinesAtTheCap) {
  Parameters p;
  p.maxitWage = 2;
  Run(Mode::kWage, p);
  const std::vector<std::string> labels = {"error ce= ", "wage = "};
  size_t i = 0;
  for (int w = 1; w <= 2; ++w) {
    SCOPED_TRACE(w);
    ASSERT_EQ(log.at(i++), "");
    ASSERT_EQ(log.at(i++), "");
    ASSERT_EQ(log.at(i++), "Wage Iteration  " + std::to_string(w) + " started at <date> <time>");
    for (const std::string& label : labels) {
      ASSERT_EQ(log.at(i++), "");
      ASSERT_EQ(log.at(i).substr(0, label.size()), label);
      ASSERT_EQ(log.at(i++).size(), label.size() + 10);
    }
  }
  // Console: pairs of "error ce" and "converged wage", the same wage as the log.
  for (int w = 0; w < 2; ++w) {
    ASSERT_EQ(console.at(2 * w).substr(0, 9), " error ce");
    ASSERT_EQ(console.at(2 * w + 1).substr(0, 15), " converged wage");
  }
  const double logged = std::stod(log.at(6).substr(7));
  const double shown = std::stod(console.at(1).substr(15));
  EXPECT_NEAR(logged, shown, 5e-7);
  EXPECT_LT(shown, 1.0);  // the first error is negative: the wage falls
  EXPECT_NE(err.find("prog: warning: wage iteration stopped at its cap of 2 wage iterations"),
            std::string::npos);
  EXPECT_EQ(console.back().substr(0, 4), " JD=");
  EXPECT_EQ(counts.wage_iterations, 2);
  EXPECT_FALSE(counts.converged);
}

TEST_F(FlowsTest, WageConvergedAtOnce) {
  Parameters p;
  p.tolWage = 1e9;
  Run(Mode::kWage, p);
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[2], "Wage Iteration  1 started at <date> <time>");
  EXPECT_EQ(log[4], "converged wage=   1.000000");
  EXPECT_EQ(console.at(0), " converged wage   1.00000000000000     ");
  EXPECT_EQ(console.at(1).size(), 24u);  // then the distribution's errors
  EXPECT_EQ(err, "");
  EXPECT_EQ(counts.wage_iterations, 1);
  EXPECT_TRUE(counts.converged);
}

// Everything a solve leaves in a run, bit for bit.
void ExpectSameRun(const firm::Run& x, const firm::Run& y) {
  using testing::BitsEqual;
  EXPECT_TRUE(BitsEqual("W", x.s.W, y.s.W));
  EXPECT_TRUE(BitsEqual("DecN", x.s.DecN, y.s.DecN));
  EXPECT_TRUE(BitsEqual("Mu", x.s.Mu, y.s.Mu));
  EXPECT_TRUE(BitsEqual("wage", x.s.wage, y.s.wage));
  EXPECT_TRUE(BitsEqual("NormMuSurv", x.st.NormMuSurv, y.st.NormMuSurv));
  EXPECT_TRUE(BitsEqual("output", x.st.output, y.st.output));
  EXPECT_EQ(x.counts.bellman_steps, y.counts.bellman_steps);
  EXPECT_EQ(x.counts.wage_iterations, y.counts.wage_iterations);
  EXPECT_EQ(x.counts.dist_steps, y.counts.dist_steps);
  EXPECT_EQ(x.counts.converged, y.counts.converged);
}

// A flow without destinations solves exactly what the writing flow solves.
TEST(SolveFlowTest, QuietSolveEqualsTheWritingRun) {
  for (const Mode mode : {Mode::kFixed, Mode::kWage}) {
    SCOPED_TRACE(ModeName(mode));
    testing::ScratchDir dir;
    const std::string folder = dir.MakeOutput();
    auto quiet = std::make_unique<firm::Run>(Parameters{});
    Flow quiet_flow{*quiet, nullptr, "prog"};
    SolveFlow(mode, quiet_flow);
    EXPECT_FALSE(quiet->st.has_distribution_arrays());  // made when asked for
    MakeDistributionArrays(*quiet);

    auto writing = std::make_unique<firm::Run>(Parameters{});
    auto files = std::make_unique<RunFiles>(folder);
    files->console.Open(dir / "console.txt");
    files->log.Open(files->log.name());
    Flow flow{*writing, files.get(), "prog"};
    RunFlow(mode, flow);
    files->CloseAll();
    EXPECT_TRUE(quiet->counts.converged);
    ExpectSameRun(*quiet, *writing);
  }
}

// A run reset for a larger model and back gives the bits of a fresh run:
// nothing of the other grid is left in the state, the scratch or the record.
TEST(SolveFlowTest, ResetRunEqualsFreshRun) {
  Parameters other;
  other.na = 31;
  other.nl = 400;
  other.cf = 5.0;
  Parameters p;
  p.wage_method = WageMethod::kBracket;
  auto fresh = std::make_unique<firm::Run>(p);
  Flow fresh_flow{*fresh, nullptr, "prog"};
  SolveFlow(Mode::kWage, fresh_flow);

  auto reused = std::make_unique<firm::Run>(p);
  Flow flow{*reused, nullptr, "prog"};
  SolveFlow(Mode::kWage, flow);
  reused->Reset(other);
  SolveFlow(Mode::kFixed, flow);
  reused->Reset(p);
  SolveFlow(Mode::kWage, flow);
  MakeDistributionArrays(*fresh);
  MakeDistributionArrays(*reused);
  ExpectSameRun(*reused, *fresh);
}

// FNV-1a over the bytes of W, Mu and the wage.
uint64_t Fingerprint(const firm::Run& run) {
  uint64_t h = 14695981039346656037ull;
  const auto add = [&h](const void* data, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
      h = (h ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
    }
  };
  add(run.s.W.data(), run.s.W.size() * sizeof(double));
  add(run.s.Mu.data(), run.s.Mu.size() * sizeof(double));
  add(&run.s.wage, sizeof run.s.wage);
  return h;
}

struct NoWageLines : WageObserver {
  void BeforeWageIteration(int) override {}
  void AfterValueSolve(int, const LoopOutcome&) override {}
  void NotConverged(double, const ModelState&) override {}
  void Converged(const ModelState&) override {}
};

// The flow's solve by the solver's routines alone, in the calling thread's
// floating-point mode: what SolveFlow would give if it left the mode alone.
void SolveInTheCallersMode(Mode mode, firm::Run& run) {
  run.s.wage = run.s.p.wage;
  if (mode == Mode::kFixed) {
    SolveValueFunction(run.s, run.ws);
  } else {
    NoWageLines none;
    SolveWage(run.s, run.ws, none);
  }
  SolveDistribution(run.s, run.ws);
}

bool FlushesToZero() {
  volatile double smallest_normal = std::numeric_limits<double>::min();
  return smallest_normal * 0.5 == 0.0;
}

// Models whose bits depend on flush-to-zero, solved quietly on a new thread
// whose mode is the process's default (no flushing). The solve must switch
// the mode on itself and give the thread its own mode back.
//  - rho = 0.995 on 39 points: tra holds probabilities near 1e-300 between
//    far productivity points, and the distribution's products of them with
//    small masses are subnormal; flushed or not, three masses of Mu end on
//    different bits.
//  - abar = -1 with the bracket: entrants never hire, the free-entry error
//    stays below zero and the wage is halved until it leaves the normal
//    numbers: 1023 wage iterations ending at 2^-1022 with flush-to-zero,
//    1075 ending at 2^-1074 without.
// The fingerprints were worked out once from these solves with the mode on;
// solved with it off each model gives another.
TEST(SolveFlowTest, QuietSolveOnAPlainThreadFlushesToZero) {
  struct Case {
    const char* name;
    Mode mode;
    void (*change)(Parameters&);
    uint64_t fingerprint;  // with flush-to-zero
    int wage_iterations;
    double wage;
  };
  const Case cases[] = {
      {"rho 0.995, na 39", Mode::kFixed,
       [](Parameters& p) {
         p.na = 39;
         p.rho = Widen(0.995f);
         p.abar = Widen(0.0054f);
       },
       0xbc82c8df0a239a86ull, 0, 1.0},
      {"abar -1, bracket", Mode::kWage,
       [](Parameters& p) {
         p.abar = Widen(-1.0f);
         p.wage_method = WageMethod::kBracket;
         p.maxitWage = 2000;
       },
       0x7610c21096fde125ull, 1023, 0x1p-1022},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parameters p;
    c.change(p);
    bool flushing_before = true, flushing_after = true;
    uint64_t quiet = 0, flushed = 0, unflushed = 0;
    std::unique_ptr<firm::Run> run;
    std::thread([&] {
      flushing_before = FlushesToZero();
      SolveQuietly(c.mode, p, run);
      flushing_after = FlushesToZero();
      quiet = Fingerprint(*run);
      firm::Run plain(p);
      SolveInTheCallersMode(c.mode, plain);
      unflushed = Fingerprint(plain);
      firm::Run in_mode(p);
      const FlushToZeroScope flush_to_zero;
      SolveInTheCallersMode(c.mode, in_mode);
      flushed = Fingerprint(in_mode);
    }).join();
    ASSERT_FALSE(flushing_before);  // a new thread starts without flushing
    EXPECT_FALSE(flushing_after);   // and gets its mode back
    EXPECT_NE(unflushed, flushed) << "the model no longer depends on the mode";
    EXPECT_EQ(flushed, c.fingerprint) << std::hex << flushed;
    EXPECT_EQ(quiet, c.fingerprint) << std::hex << quiet;
    EXPECT_EQ(run->counts.wage_iterations, c.wage_iterations);
    EXPECT_EQ(run->s.wage, c.wage);
  }
}

}  // namespace
}  // namespace firm

namespace firm {
namespace {

// A reused run keeps a grid only while every input of it is the previous
// model's: each model here changes one input, and the reused run must give
// the grids, tra and solution of a fresh one.
TEST(RunResetTest, AReusedRunRebuildsWhatAnInputChanges) {
  const std::vector<void (*)(Parameters&)> changes = {
      [](Parameters&) {},
      [](Parameters& p) { p.cf = 15.0; },  // no grid input
      [](Parameters& p) { p.sigma = Widen(0.3f); },
      [](Parameters& p) { p.rho = Widen(0.9f); },
      [](Parameters& p) { p.abar = Widen(0.1f); },
      [](Parameters& p) { p.tauchen_m = 2.5; },
      [](Parameters& p) { p.grid_method = GridMethod::kRouwenhorst; },
      [](Parameters& p) { p.alpha = Widen(0.7f); },
      [](Parameters& p) { p.ell_max = 4000.0; },
      [](Parameters& p) { p.na = 21; },
      [](Parameters& p) { p.nl = 200; },
  };
  std::unique_ptr<firm::Run> reused;
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    Parameters p;
    changes[i](p);
    p = Resolved(p);
    SolveQuietly(Mode::kFixed, p, reused);
    std::unique_ptr<firm::Run> fresh;
    SolveQuietly(Mode::kFixed, p, fresh);
    EXPECT_EQ(reused->s.agrid, fresh->s.agrid);
    EXPECT_EQ(reused->s.expagrid, fresh->s.expagrid);
    EXPECT_EQ(reused->s.tra, fresh->s.tra);
    EXPECT_EQ(reused->s.ellgrid, fresh->s.ellgrid);
    EXPECT_EQ(reused->s.ellpow, fresh->s.ellpow);
    EXPECT_EQ(reused->s.W, fresh->s.W);
    EXPECT_EQ(reused->s.Mu, fresh->s.Mu);
  }
}

}  // namespace
}  // namespace firm
