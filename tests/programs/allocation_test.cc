// tests/programs/allocation_test.cc - a run allocates on the heap only at
// start-up: global operator new and delete are replaced in this binary by
// counting versions, and the solve, report and file phases must call none.
//
// Only C++ allocations are seen; the C library's internal use of malloc
// (time zone set-up at the first stamp, for one) is not counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>  // malloc_usable_size
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "core/float_mode.h"
#include "program/flows.h"
#include "program/frame.h"
#include "tests/support/run_program.h"

namespace {

std::atomic<long> g_news{0};
std::atomic<long> g_new_bytes{0};
// The bytes held now and the most held at once since it was last set.
std::atomic<long> g_live{0};
std::atomic<long> g_peak{0};

void* Counted(std::size_t n, std::size_t align) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  g_new_bytes.fetch_add(static_cast<long>(n), std::memory_order_relaxed);
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (n + align - 1) / align * align)
                : std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  const long size = static_cast<long>(malloc_usable_size(p));
  const long live = g_live.fetch_add(size) + size;
  long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Free(void* p) noexcept {
  if (p) g_live.fetch_sub(static_cast<long>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return Counted(n, 0); }
void* operator new[](std::size_t n) { return Counted(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return Counted(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return Counted(n, std::size_t(a)); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }

namespace firm {
namespace {

struct Count {
  long news, bytes;
};
Count Now() { return {g_news.load(), g_new_bytes.load()}; }

// A scratch folder with "Output" as the working directory, standard output
// sent to /dev/null, for the scope of the object (so test results are
// checked after it ends, where gtest's messages can be seen).
class InScratch {
 public:
  InScratch() : cwd_(std::filesystem::current_path()) {
    dir_.MakeOutput();
    EXPECT_EQ(::chdir(dir_.path().c_str()), 0);
    std::fflush(stdout);
    saved_stdout_ = ::dup(STDOUT_FILENO);
    null_ = ::open("/dev/null", O_WRONLY);
    ::dup2(null_, STDOUT_FILENO);
  }
  ~InScratch() {
    ::dup2(saved_stdout_, STDOUT_FILENO);
    ::close(saved_stdout_);
    ::close(null_);
    EXPECT_EQ(::chdir(cwd_.c_str()), 0);
  }
  bool HasAllFiles() const {
    for (int f = 0; f < kResultFileCount; ++f) {
      if (!testing::Exists(dir_ / (std::string("Output/") + ResultFileName(ResultFile(f))))) {
        return false;
      }
    }
    return testing::Exists(dir_ / (std::string("Output/") + kLogName));
  }

 private:
  std::string cwd_;
  testing::ScratchDir dir_;
  int saved_stdout_ = -1;
  int null_ = -1;
};

struct Counted {
  Count count;
  bool all_files = false;  // the log and the twelve result files were made
};

// Start-up as the frame does it, then the program's flow and the closing of
// every file, counted from the end of start-up.
Counted FlowAllocations(Mode mode, const Parameters& p = {}) {
  Counted r;
  InScratch scratch;
  const FlushToZeroScope flush_to_zero;
  auto run = std::make_unique<Run>(p);
  auto files = std::make_unique<RunFiles>("Output");
  files->console.Attach(STDOUT_FILENO);
  files->log.Open(files->log.name());
  Flow flow{*run, files.get(), "allocation_test"};

  const Count before = Now();
  RunFlow(mode, flow);
  files->CloseAll();
  const Count after = Now();
  r.count = {after.news - before.news, after.bytes - before.bytes};
  r.all_files = scratch.HasAllFiles();
  return r;
}

// A worker that moves to a larger grid holds no more at once than a run of
// that grid: the memory check counts one model per worker.
TEST(AllocationTest, MovingToALargerGridHoldsNoMoreThanTheLargerRun) {
  Parameters small, large;
  small.na = 199;
  small.nl = 3000;
  large.na = 200;
  large.nl = 3000;
  const long none = g_live.load();
  g_peak = none;
  auto run = std::make_unique<firm::Run>(large);
  const long fresh = g_peak.load() - none;
  run = nullptr;
  run = std::make_unique<firm::Run>(small);
  g_peak = g_live.load();
  run->Reset(large);
  const long moved = g_peak.load() - none;
  EXPECT_LE(moved, fresh + (64 << 10)) << "a fresh run of the larger grid peaks at " << fresh;
}

TEST(AllocationTest, FixedWageAllocatesNothingAfterStartUp) {
  const Counted c = FlowAllocations(Mode::kFixed);
  EXPECT_TRUE(c.all_files);
  EXPECT_EQ(c.count.news, 0) << c.count.bytes << " bytes";
}

TEST(AllocationTest, WageEquilibriumAllocatesNothingAfterStartUp) {
  const Counted c = FlowAllocations(Mode::kWage);
  EXPECT_TRUE(c.all_files);
  EXPECT_EQ(c.count.news, 0) << c.count.bytes << " bytes";
}

// The bracket method and another grid allocate nothing either.
TEST(AllocationTest, BracketWageOnAnotherGridAllocatesNothingAfterStartUp) {
  Parameters p;
  p.na = 31;
  p.nl = 400;
  p.wage_method = WageMethod::kBracket;
  const Counted c = FlowAllocations(Mode::kWage, p);
  EXPECT_TRUE(c.all_files);
  EXPECT_EQ(c.count.news, 0) << c.count.bytes << " bytes";
}

// The most a run and its destinations hold at once, from before they are
// made until they are let go, while the flow of `mode` solves and writes.
long RunPeak(Mode mode, const Parameters& p) {
  InScratch scratch;
  const long none = g_live.load();
  g_peak = none;
  {
    auto run = std::make_unique<Run>(p);
    auto files = std::make_unique<RunFiles>("Output");
    files->console.Attach(STDOUT_FILENO);
    files->log.Open(files->log.name());
    Flow flow{*run, files.get(), "allocation_test"};
    RunFlow(mode, flow);
    files->CloseAll();
  }
  return g_peak.load() - none;
}

struct BytesCase {
  const char* name;
  Mode mode;
  int na, nl;
  double hire_cost = 0, fire_cost = 0, exit_shock = 0;
};

// RunBytes is what a run really holds at its peak, or a little more: never
// less (a worker would not fit where it was counted to), at most 5 % or
// 64 KiB above (more workers would fit than start).
TEST(AllocationTest, RunBytesBoundsWhatARunHolds) {
  const BytesCase cases[] = {
      {"default", Mode::kFixed, 20, 250},
      {"100 x 2000", Mode::kFixed, 100, 2000},           // arrays mapped on their own
      {"costs", Mode::kFixed, 30, 600, 0.2, 0.3},        // the Bellman step with costs
      {"exit shock", Mode::kFixed, 30, 600, 0, 0, 0.5},  // ExitProb sized
      {"wage mode", Mode::kWage, 25, 500},
  };
  for (const BytesCase& c : cases) {
    Parameters p;
    p.na = c.na;
    p.nl = c.nl;
    p.hire_cost = c.hire_cost;
    p.fire_cost = c.fire_cost;
    p.exit_shock = c.exit_shock;
    const long peak = RunPeak(c.mode, p);
    const int64_t estimate = RunBytes(p);
    EXPECT_GE(estimate, peak) << c.name;
    EXPECT_LE(estimate, std::max(peak + peak / 20, peak + (64L << 10)))
        << c.name << ": the real peak is " << peak;
    // The grid's bound holds for every model of it.
    EXPECT_GE(RunBytes(c.na, c.nl), estimate) << c.name;
  }
}

// The whole program in this process allocates exactly what making its run
// and its destinations does (arrays, names and reserved buffers), and
// nothing more.
TEST(AllocationTest, WholeProgramAllocatesOnlyItsRunAndDestinations) {
  Count start_up;
  {
    const Count before = Now();
    auto run = std::make_unique<firm::Run>(Parameters{});
    auto files = std::make_unique<RunFiles>("Output");
    start_up = {Now().news - before.news, Now().bytes - before.bytes};
  }
  ASSERT_GT(start_up.news, 0);

  int status = -1;
  bool all_files = false;
  Count run;
  {
    InScratch scratch;
    const Count before = Now();
    status = RunBuiltInProgram(Mode::kWage, "wage_equilibrium");
    const Count after = Now();
    run = {after.news - before.news, after.bytes - before.bytes};
    all_files = scratch.HasAllFiles();
  }
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(all_files);
  EXPECT_EQ(run.news, start_up.news);
  EXPECT_EQ(run.bytes, start_up.bytes);
}

}  // namespace
}  // namespace firm
