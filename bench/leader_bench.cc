// bench/leader_bench.cc - the leader's cost per row of a sweep under MPI.
//
// What rank 0's main thread does for each row the other ranks solve: a batch
// received (copied, as the network's receive does), taken apart, and each
// row put into the sweep file in point order, written and synced as a
// sweep writes it. 36,000 rows of a fixed-mode sweep arrive as four ranks
// send them: blocks of 281 points, four at a time, in batches of up to
// 64 KiB taken from the four in turn.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cluster/messages.h"
#include "core/float_mode.h"
#include "program/flows.h"
#include "program/record.h"
#include "program/rows_file.h"
#include "sweep/sweep_file.h"

namespace firm::bench {
namespace {

constexpr int64_t kRows = 36000, kBlock = 281, kRanks = 4;
constexpr size_t kBatch = 64 << 10;

// The batches in the order the leader receives them.
std::vector<std::string> Batches() {
  // 120 distinct rows of real models, repeated.
  const FlushToZeroScope flush_to_zero;
  std::unique_ptr<Run> run;
  std::vector<std::string> rows;
  for (int i = 0; i < 120; ++i) {
    Parameters p;
    p.cf = 10.0 + 20.0 * i / 119;
    SolveQuietly(Mode::kFixed, Resolved(p), run);
    rows.push_back(RecordRow(RecordOf(*run)));
  }
  const auto row = [&](int64_t j) {
    return std::to_string(j) + "," + rows[static_cast<size_t>(j) % rows.size()];
  };
  std::vector<std::string> batches;
  for (int64_t group = 0; group < kRows; group += kBlock * kRanks) {
    std::vector<int64_t> next(kRanks), end(kRanks);
    for (int64_t r = 0; r < kRanks; ++r) {
      next[r] = std::min(kRows, group + r * kBlock);
      end[r] = std::min(kRows, next[r] + kBlock);
    }
    for (bool any = true; any;) {
      any = false;
      for (int64_t r = 0; r < kRanks; ++r) {
        std::string batch;
        while (next[r] < end[r] && batch.size() < kBatch) {
          cluster::AppendResult(batch, next[r], row(next[r]));
          ++next[r];
        }
        if (!batch.empty()) batches.push_back(std::move(batch));
        any |= next[r] < end[r];
      }
    }
  }
  return batches;
}

void BM_LeaderRows(benchmark::State& state) {
  const std::vector<std::string> batches = Batches();
  size_t bytes = 0;  // of the rows alone
  for (const std::string& b : batches) {
    cluster::ForEachResult(b, [&](int64_t, std::string_view row) { bytes += row.size(); });
  }
  char path[] = "/tmp/leader_bench_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("cannot make a temporary file");
    return;
  }
  ::unlink(path);
  std::string received;
  for (auto _ : state) {
    state.PauseTiming();
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) state.SkipWithError("truncate");
    state.ResumeTiming();
    OrderedRows out(fd, "leader_bench", 0);
    for (const std::string& batch : batches) {
      received.assign(batch);
      cluster::ForEachResult(
          received, [&](int64_t j, std::string_view row) { out.Put(j, std::string(row)); });
    }
    out.Flush();
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["bytes_per_row"] = static_cast<double>(bytes) / kRows;
}
BENCHMARK(BM_LeaderRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace firm::bench
