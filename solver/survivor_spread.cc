// solver/survivor_spread.cc - runs of surviving sources added in vector lanes.
//
// The vectors are those of core/lanes.h, W the width of one native register
// of the kernel's instruction set (2 for the SSE2 baseline, 4 for AVX2, 8 for
// AVX-512): a block of up to five accumulators and their five rows of tra
// stays in registers in every kernel.
#include "solver/survivor_spread.h"

#include <algorithm>
#include <cstddef>

#include "core/held_bytes.h"
#include "core/lanes.h"

namespace firm {
namespace {

using namespace lanes;

// Elements [c0, c0 + NV W) of the run's target and, with kTail, its last W
// elements [na - W, na), which overlap the last full vector: both hold the
// same starting values and get the same terms in the same order, so the
// shared elements are stored twice with the same bits.
template <int W, int NV, bool kTail>
[[gnu::always_inline]] inline void RunBlock(double* target, const double* tra_row,
                                            const double* old, const int32_t* at, int count, int c0,
                                            int na) {
  using V = Doubles<W>;
  constexpr int kVecs = NV + (kTail ? 1 : 0);
  int offset[kVecs];
#pragma GCC unroll 8
  for (int v = 0; v < NV; ++v) offset[v] = c0 + v * W;
  if constexpr (kTail) offset[NV] = na - W;
  V acc[kVecs], t[kVecs];
#pragma GCC unroll 8
  for (int v = 0; v < kVecs; ++v) {
    Load(acc[v], target + offset[v]);
    Load(t[v], tra_row + offset[v]);
  }
  for (int j = 0; j < count; ++j) {
    const double m = old[at[j]];
#pragma GCC unroll 8
    for (int v = 0; v < kVecs; ++v) acc[v] = (t[v] * m) + acc[v];
  }
#pragma GCC unroll 8
  for (int v = 0; v < kVecs; ++v) Store(target + offset[v], acc[v]);
}

// A run of `count` sources (offsets `at`) of one row into one target column,
// na >= W: blocks of four vectors, the last block with the tail.
template <int W>
[[gnu::always_inline]] inline void AddRun(double* target, const double* tra_row, const double* old,
                                          const int32_t* at, int count, int na) {
  const int full = na / W;
  const bool tail = na % W != 0;
  const int blocks = (full + 3) / 4;
  int c0 = 0;
  for (int b = 1; b < blocks; ++b, c0 += 4 * W) {
    RunBlock<W, 4, false>(target, tra_row, old, at, count, c0, na);
  }
  switch (2 * (full - 4 * (blocks - 1)) + tail) {
    case 2:
      return RunBlock<W, 1, false>(target, tra_row, old, at, count, c0, na);
    case 3:
      return RunBlock<W, 1, true>(target, tra_row, old, at, count, c0, na);
    case 4:
      return RunBlock<W, 2, false>(target, tra_row, old, at, count, c0, na);
    case 5:
      return RunBlock<W, 2, true>(target, tra_row, old, at, count, c0, na);
    case 6:
      return RunBlock<W, 3, false>(target, tra_row, old, at, count, c0, na);
    case 7:
      return RunBlock<W, 3, true>(target, tra_row, old, at, count, c0, na);
    case 8:
      return RunBlock<W, 4, false>(target, tra_row, old, at, count, c0, na);
    default:
      return RunBlock<W, 4, true>(target, tra_row, old, at, count, c0, na);
  }
}

// Columns shorter than a vector take narrower ones, down to single doubles.
template <int W>
[[gnu::always_inline]] inline void AddRunAnyLength(double* target, const double* tra_row,
                                                   const double* old, const int32_t* at, int count,
                                                   int na) {
  if constexpr (W > 1) {
    if (na < W) return AddRunAnyLength<W / 2>(target, tra_row, old, at, count, na);
  }
  AddRun<W>(target, tra_row, old, at, count, na);
}

template <int W>
[[gnu::always_inline]] inline void Spread(const SurvivorList& list, const double* old, double* mu) {
  const int na = list.na;
  const int32_t* survivors = list.survivors;
  const int32_t* decn = list.decn;
  for (int a = 1, i = 0; a <= na; ++a) {
    const double* tra_row = list.tra_rows + static_cast<size_t>(a - 1) * na;
    const int end = list.row_end[a - 1];
    while (i < end) {
      const int k = decn[survivors[i]];
      int j = i + 1;
      while (j < end && decn[survivors[j]] == k) ++j;
      double* target = mu + static_cast<size_t>(na) * (k - 1);
      AddRunAnyLength<W>(target, tra_row, old, survivors + i, j - i, na);
      i = j;
    }
  }
}

// The runs of block b's columns, each column's in list order.
template <int W>
[[gnu::always_inline]] inline void SpreadRuns(const SurvivorList& list, const TargetRuns& runs,
                                              int b, const double* old, double* mu) {
  const int na = list.na;
  for (int k = runs.bounds[b] + 1; k <= runs.bounds[b + 1]; ++k) {
    double* target = mu + static_cast<size_t>(na) * (k - 1);
    for (int r = runs.column_start[k - 1]; r < runs.column_start[k]; ++r) {
      // The run: the row's survivors from its first on that choose k.
      const int i = runs.first[r], a = list.survivors[i] % na, end = list.row_end[a];
      int j = i + 1;
      while (j < end && list.decn[list.survivors[j]] == k) ++j;
      const double* tra_row = list.tra_rows + static_cast<size_t>(a) * na;
      AddRunAnyLength<W>(target, tra_row, old, list.survivors + i, j - i, na);
    }
  }
}

struct SpreadKernel {
  template <int W>
  [[gnu::always_inline]] static void Run(const SurvivorList& list, const double* old, double* mu) {
    Spread<W>(list, old, mu);
  }
};

struct RunsKernel {
  template <int W>
  [[gnu::always_inline]] static void Run(const SurvivorList& list, const TargetRuns& runs, int b,
                                         const double* old, double* mu) {
    SpreadRuns<W>(list, runs, b, old, mu);
  }
};

}  // namespace

void SpreadSurvivors(const SurvivorList& list, const double* mu_old, double* mu) {
  lanes::WidestCompiled<SpreadKernel>()(list, mu_old, mu);
}

void SpreadSurvivors(lanes::Isa isa, const SurvivorList& list, const double* mu_old, double* mu) {
  lanes::Compiled<SpreadKernel>(isa)(list, mu_old, mu);
}

void TargetRuns::Reset(int na, int nl) {
  if (!StepsSplit(na, nl)) return;
  first.resize(static_cast<size_t>(na) * static_cast<size_t>(nl));
  column_start.resize(static_cast<size_t>(nl) + 1);
  cursor.resize(static_cast<size_t>(nl) + 1);
  cost.resize(static_cast<size_t>(nl) + 1);
}

int64_t TargetRuns::Bytes(int64_t na, int64_t nl) {
  if (!StepsSplit(na, nl)) return 0;
  // first; column_start, cursor; cost; bounds (a few per worker).
  return HeldBytes(na * nl, 4) + 2 * HeldBytes(nl + 1, 4) + HeldBytes(nl + 1, 8) +
         HeldBytes(1024, 4);
}

void GroupRuns(const SurvivorList& list, int nl, int blocks, TargetRuns& runs) {
  const int na = list.na;
  const int32_t* survivors = list.survivors;
  const int32_t* decn = list.decn;
  int32_t* start = runs.column_start.data();
  int32_t* cursor = runs.cursor.data();
  std::fill_n(cursor, nl + 1, 0);
  // The runs as Spread finds them: counted per target, then placed.
  const auto each_run = [&](auto visit) {
    for (int a = 1, i = 0; a <= na; ++a) {
      const int end = list.row_end[a - 1];
      while (i < end) {
        const int k = decn[survivors[i]];
        int j = i + 1;
        while (j < end && decn[survivors[j]] == k) ++j;
        visit(k, i, j - i);
        i = j;
      }
    }
  };
  int64_t* cost = runs.cost.data();
  std::fill_n(cost, nl + 1, 0);
  each_run([&](int k, int, int n) {
    ++cursor[k];
    cost[k] += n + 1;
  });
  int64_t total = 0;
  start[0] = 0;
  for (int k = 1; k <= nl; ++k) {
    start[k] = start[k - 1] + cursor[k];
    cursor[k] = start[k - 1];
    total += cost[k];
  }
  each_run([&](int k, int i, int) { runs.first[cursor[k]++] = i; });
  // Block b ends at the first column where the work so far reaches
  // (b + 1) / blocks of the whole.
  runs.blocks = std::max(1, blocks);
  runs.bounds.assign(static_cast<size_t>(runs.blocks) + 1, nl);
  runs.bounds[0] = 0;
  int64_t so_far = 0;
  for (int k = 1, b = 0; k <= nl && b + 1 < runs.blocks; ++k) {
    so_far += cost[k];
    while (b + 1 < runs.blocks && so_far * runs.blocks >= (b + 1) * total) runs.bounds[++b] = k;
  }
}

void SpreadBlock(const SurvivorList& list, const TargetRuns& runs, int b, const double* mu_old,
                 double* mu) {
  lanes::WidestCompiled<RunsKernel>()(list, runs, b, mu_old, mu);
}

}  // namespace firm
