// solver/distribution.cc - distribution steps over the columns that hold mass.
#include "solver/distribution.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/lanes.h"
#include "solver/survivor_spread.h"
#include "solver/umfpack_library.h"

namespace firm {
namespace {

struct Columns {
  int count = 0;
  const int32_t* n = nullptr;  // 1-based employment indices, ascending
  bool skip_zero = true;       // sources that add +0 may be skipped
  bool finite = true;          // every MuOld mass in the columns is finite
};

// The steps' inner loops and the scans of the start run in the widest vector lanes the processor
// has (core/lanes.h; each lane a product and a sum of its own, no FMA): the same bits in every
// instruction set. The functions ending in In are their bodies, inlined into each set's kernel.

// Marks active[k] = 1 for every level k in 1..nl that DecN chooses. A column
// of DecN equal to the one before (every column without costs of
// adjustment) chooses the same levels and is passed over.
[[gnu::always_inline]] inline void MarkChoicesIn(const int32_t* decn, int na, int nl,
                                                 uint8_t* active) {
  for (int n = 0; n < nl; ++n) {
    const int32_t* column = decn + static_cast<size_t>(n) * na;
    if (n > 0) {
      int32_t differ = 0;
      for (int a = 0; a < na; ++a) differ |= column[a] ^ column[a - na];
      if (differ == 0) continue;
    }
    for (int a = 0; a < na; ++a) {
      const int k = column[a];
      if (k >= 1 && k <= nl) active[k] = 1;
    }
  }
}

// The or of every bit of x[i] and y[i], i < count.
[[gnu::always_inline]] inline uint64_t BitsOfIn(const double* x, const double* y, size_t count) {
  uint64_t bits = 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t u, v;
    std::memcpy(&u, &x[i], sizeof u);
    std::memcpy(&v, &y[i], sizeof v);
    bits |= u | v;
  }
  return bits;
}

void MarkChoices(const int32_t* decn, int na, int nl, uint8_t* active) {
  lanes::WidestCompiled<lanes::Plain<MarkChoicesIn>>()(decn, na, nl, active);
}
uint64_t BitsOf(const double* x, const double* y, size_t count) {
  return lanes::WidestCompiled<lanes::Plain<BitsOfIn>>()(x, y, count);
}

// Column 1 and every column that DecN reaches. When the start breaks what the
// shortcuts rest on (mass elsewhere, a negative or -0 mass, a non-finite tra),
// all columns and all sources.
Columns ActiveColumns(const ModelState& s, SolverWorkspace& ws) {
  const int na = s.na, nl = s.nl;
  uint8_t* active = ws.active.data();
  std::fill(ws.active.begin(), ws.active.end(), 0);
  active[1] = 1;
  MarkChoices(s.DecN.data(), na, nl, active);
  bool general = false;
  for (double t : s.tra) general |= !std::isfinite(t);
  // On the bit patterns: a sign bit marks a negative mass or -0, and any
  // bit at all a mass in a column that no choice reaches. An empty start
  // (every bit 0, as a run starts) needs no look at the columns.
  const bool empty = BitsOf(s.Mu.data(), s.MuOld.data(), static_cast<size_t>(s.states())) == 0;
  uint64_t signs = 0, elsewhere = 0;
  for (int n = 1; n <= nl && !empty; ++n) {
    const size_t at = static_cast<size_t>(n - 1) * na;
    const uint64_t bits = BitsOf(&s.Mu[at], &s.MuOld[at], static_cast<size_t>(na));
    (active[n] ? signs : elsewhere) |= bits;
    if (bits != 0) active[n] |= 2;  // holds mass (or -0) at the start
  }
  general |= (signs >> 63) != 0 || elsewhere != 0;
  Columns c;
  c.skip_zero = !general;
  for (int n = 1; n <= nl; ++n) {
    if (general || active[n]) ws.columns[c.count++] = n;
  }
  c.n = ws.columns.data();
  for (int i = 0; i < c.count && !empty; ++i) {
    const double* old = &s.MuOld[(c.n[i] - 1) * na];
    for (int a = 0; a < na; ++a) c.finite &= std::isfinite(old[a]);
  }
  return c;
}

// Mu(., k) += (d * tra(a, .)) * m, element by element.
void AddSource(double* __restrict target, const double* __restrict tra_row, double d, double m,
               int na) {
#pragma GCC unroll 8
  for (int b = 0; b < na; ++b) target[b] = ((d * tra_row[b]) * m) + target[b];
}

// The surviving sources of the columns that reach a target, a and then n
// ascending: ws.survivors holds their offsets, those of row a ending at
// ws.row_end[a - 1]. While every mass is finite, an exiting source adds +0
// and the step needs only these. False when some DecX is neither 0 nor 1.
bool ListSurvivors(const ModelState& s, const Columns& c, SolverWorkspace& ws) {
  const int na = s.na, nl = s.nl;
  int count = 0;
  for (int a = 1; a <= na; ++a) {
    for (int i = 0; i < c.count; ++i) {
      const int at = s.Idx(a, c.n[i]);
      const int x = s.DecX[at], k = s.DecN[at];
      if (x != 0 && x != 1) return false;
      if (x == 0 && k >= 1 && k <= nl) ws.survivors[count++] = at;
    }
    ws.row_end[a - 1] = count;
  }
  return true;
}

// On the surviving-sources path only column 1, the columns with mass at the
// start and those that a surviving source chooses can ever hold mass: a
// column that only exiting sources choose stays 0. The list keeps those
// (a subsequence, still ascending), and the survivors' list those of its
// columns. Skipping columns of zeros changes no bit: their sources add nothing
// and their changes, all 0, neither raise the largest nor change the sum.
// Only while every mass is finite: an exiting source of infinite mass adds
// NaN to the column it chooses, so the general step widens the list again
// (ws.dist.wide_columns keeps it).
void NarrowColumns(const ModelState& s, Columns& c, SolverWorkspace& ws) {
  std::copy_n(ws.columns.data(), c.count, ws.dist.wide_columns.data());
  uint8_t* active = ws.active.data();
  const int survivors = ws.row_end[s.na - 1];
  for (int i = 0; i < survivors; ++i) active[s.DecN[ws.survivors[i]]] |= 4;
  int kept = 0;
  for (int i = 0; i < c.count; ++i) {
    const int n = c.n[i];
    if (n == 1 || (active[n] & 6) != 0) {
      ws.columns[kept++] = n;
      active[n] |= 8;
    }
  }
  c.count = kept;
  // The survivors of the kept columns, in their order.
  for (int a = 1, i = 0, count = 0; a <= s.na; ++a) {
    for (const int end = ws.row_end[a - 1]; i < end; ++i) {
      const int at = ws.survivors[i];
      if (active[at / s.na + 1] & 8) ws.survivors[count++] = at;
    }
    ws.row_end[a - 1] = count;
  }
}

// Mu(., k) += tra(a, .) * m, element by element: the general form with
// d = 1, whose product d * tra(a, a') is tra(a, a') itself.
[[gnu::always_inline]] inline void AddSurvivor(double* __restrict target,
                                               const double* __restrict tra_row, double m, int na) {
#pragma GCC unroll 8
  for (int b = 0; b < na; ++b) target[b] = (tra_row[b] * m) + target[b];
}

SurvivorList Survivors(const ModelState& s, const SolverWorkspace& ws) {
  return {ws.survivors.data(), ws.row_end.data(), s.DecN.data(), ws.tra_rows.data(), s.na};
}

// The work of a step over the listed survivors: na multiply-adds a source.
int64_t SurvivorWork(const ModelState& s, const SolverWorkspace& ws) {
  return static_cast<int64_t>(ws.row_end[s.na - 1]) * s.na;
}

// Once the survivors are listed: on a large grid with workers free to help,
// their runs grouped into blocks of target columns; otherwise none.
void PrepareSplit(const ModelState& s, SolverWorkspace& ws) {
  const int blocks = BlockCount(ws.split, SurvivorWork(s, ws), s.nl);
  ws.runs.blocks = 0;
  if (blocks > 1) GroupRuns(Survivors(s, ws), s.nl, blocks, ws.runs);
}

// The step over the listed survivors, for a start whose masses are finite
// and shortcuts that hold: the same terms in the same order as Step. In
// blocks of target columns when PrepareSplit made them: every element's
// terms keep their order.
void SurvivorStep(ModelState& s, SolverWorkspace& ws, double entrants) {
  double* mu = s.Mu.data();
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) mu[a - 1] = mu[a - 1] + entrants;
  const SurvivorList list = Survivors(s, ws);
  const double* old = s.MuOld.data();
  if (ws.runs.blocks > 1) {
    SplitBlocks(ws.split, SurvivorWork(s, ws), ws.runs.blocks, ws.step,
                [&](int b, StepScratch&) { SpreadBlock(list, ws.runs, b, old, mu); });
  } else {
    SpreadSurvivors(list, old, mu);
  }
}

void Step(ModelState& s, const Columns& c, const SolverWorkspace& ws, double entrants) {
  const int na = s.na, nl = s.nl;
  double* mu = s.Mu.data();
  const double* old = s.MuOld.data();
  const int32_t* decx = s.DecX.data();
  const int32_t* decn = s.DecN.data();
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) mu[a - 1] = mu[a - 1] + entrants;
  for (int a = 1; a <= na; ++a) {
    const double* tra_row = &ws.tra_rows[(a - 1) * na];
    for (int i = 0; i < c.count; ++i) {
      const int at = (a - 1) + na * (c.n[i] - 1);  // source (a, n)
      const double m = old[at];
      const int x = decx[at];
      if (c.skip_zero && (m == 0.0 || (x == 1 && std::isfinite(m)))) continue;  // adds +0
      const int k = decn[at];
      if (k < 1 || k > nl) continue;  // reaches no target
      AddSource(&mu[na * (k - 1)], tra_row, 1.0 - x, m, na);
    }
  }
}

// The step under an exit shock: each source keeps its chance of staying,
// 1 - ExitProb, in place of the 0/1 flag's 1 - DecX.
void ShockStep(ModelState& s, const Columns& c, const SolverWorkspace& ws, double entrants) {
  const int na = s.na, nl = s.nl;
  double* mu = s.Mu.data();
  const double* old = s.MuOld.data();
  const double* exit_share = s.ExitProb.data();
  const int32_t* decn = s.DecN.data();
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) mu[a - 1] = mu[a - 1] + entrants;
  for (int a = 1; a <= na; ++a) {
    const double* tra_row = &ws.tra_rows[(a - 1) * na];
    for (int i = 0; i < c.count; ++i) {
      const int at = (a - 1) + na * (c.n[i] - 1);
      const double m = old[at];
      if (m == 0.0) continue;
      const int k = decn[at];
      if (k < 1 || k > nl) continue;
      AddSource(&mu[na * (k - 1)], tra_row, 1.0 - exit_share[at], m, na);
    }
  }
}

// The largest |MuOld - Mu| over the columns, in the widest lanes: the
// largest of doubles without NaN does not depend on the order of comparison,
// so this is MaxAbsDiffColumns' value; with a NaN difference that function
// gives the NaN it finds first. Two accumulators of W lanes; a column's last
// elements are taken as its last W, the largest being the same when some are
// taken twice.
template <int W>
[[gnu::always_inline]] inline double LargestChangeIn(const ModelState& s, const Columns& c) {
  using Lanes = lanes::Doubles<W>;
  using Bits = typename lanes::Of<W>::M;
  constexpr int kWidth = W;
  const int na = s.na;
  if (na < kWidth) return MaxAbsDiffColumns(s.MuOld.data(), s.Mu.data(), c.n, c.count, na);
  const Bits magnitude = Bits{} + INT64_MAX;  // every bit but the sign
  Lanes largest[2] = {};
  Bits nan = {};
  const auto take = [&](const double* x, const double* y, Lanes& top) {
    Lanes u, v;
    std::memcpy(&u, x, sizeof u);
    std::memcpy(&v, y, sizeof v);
    const Lanes d = u - v;
    nan |= (Bits)(d != d);
    Bits bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits &= magnitude;
    Lanes size;
    std::memcpy(&size, &bits, sizeof size);
    top = size > top ? size : top;
  };
  for (int i = 0; i < c.count; ++i) {
    const double* x = &s.MuOld[s.Idx(1, c.n[i])];
    const double* y = &s.Mu[s.Idx(1, c.n[i])];
    int a = 0;
    for (; a + 2 * kWidth <= na; a += 2 * kWidth) {
      take(x + a, y + a, largest[0]);
      take(x + a + kWidth, y + a + kWidth, largest[1]);
    }
    if (a + kWidth <= na) {
      take(x + a, y + a, largest[0]);
      a += kWidth;
    }
    if (a < na) take(x + na - kWidth, y + na - kWidth, largest[1]);
  }
  bool any_nan = false;
  double top = 0.0;
  for (int l = 0; l < kWidth; ++l) {
    any_nan |= nan[l] != 0;
    for (const Lanes& acc : largest) top = acc[l] > top ? acc[l] : top;
  }
  if (any_nan) return MaxAbsDiffColumns(s.MuOld.data(), s.Mu.data(), c.n, c.count, na);
  return top;
}

// Four lanes in every set: eight, one AVX-512 register, took the default
// model's distribution solve from 21 to 38 us (BM_DistributionSolve).
struct LargestChangeKernel {
  template <int W>
  [[gnu::always_inline]] static double Run(const ModelState& s, const Columns& c) {
    return LargestChangeIn<4>(s, c);
  }
};
double LargestChange(const ModelState& s, const Columns& c) {
  return lanes::WidestCompiled<LargestChangeKernel>()(s, c);
}

// The sum of |MuOld - Mu| over the columns, a and then n ascending; the
// other columns hold no mass, so it is the sum over every state.
double ColumnsTotal(const ModelState& s, const Columns& c) {
  double total = 0.0;
  for (int i = 0; i < c.count; ++i) {
    const int n = c.n[i];
    for (int a = 1; a <= s.na; ++a) total += std::fabs(s.MuOld[s.Idx(a, n)] - s.Mu[s.Idx(a, n)]);
  }
  return total;
}

// Numbers the pairs of the listed survivors (row by row, levels in the
// order first reached) and sets every column state's source_pair.
void NumberPairs(const ModelState& s, const Columns& c, SolverWorkspace& ws) {
  const int na = s.na;
  DistributionScratch& d = ws.dist;
  const int32_t* decn = s.DecN.data();
  for (int i = 0; i < c.count; ++i) std::fill_n(&d.source_pair[s.Idx(1, c.n[i])], na, -1);
  int P = 0;
  d.pair_per_row = true;
  for (int a = 1, i = 0; a <= na; ++a) {
    const int first = P;
    for (const int end = ws.row_end[a - 1]; i < end; ++i) {
      const int at = ws.survivors[i], k = decn[at];
      if (d.level_pair[k] < 0) {
        d.level_pair[k] = P;
        d.pair_state[P++] = s.Idx(a, k);
      }
      d.source_pair[at] = d.level_pair[k];
    }
    for (int q = first; q < P; ++q) d.level_pair[d.pair_state[q] / na + 1] = -1;
    d.pair_per_row &= P - first <= 1;
    d.row_pair[a - 1] = P > first ? first : -1;
  }
  d.pairs = P;
}

// The grouped step: each pair's surviving mass g(b, k), the sum of MuOld(b, n)
// over its sources, n ascending; then the entrants, and tra(b, .) g(b, k)
// added into column k for the pairs in number order (b ascending). Every
// target gets its terms in a fixed order, so the bits are the same on every
// machine; they differ from Step's in the last places, since
// (m1 + m2) * t is not m1 * t + m2 * t.
[[gnu::always_inline]] inline void GroupedStepIn(ModelState& s, SolverWorkspace& ws,
                                                 const Columns& c) {
  const int na = s.na;
  DistributionScratch& d = ws.dist;
  double* mu = s.Mu.data();
  const double* old = s.MuOld.data();
  double* g = d.pair_mass.data();
  std::fill_n(g, d.pairs, 0.0);
  // Column by column, so that MuOld is read in memory order; each pair still
  // sums its sources n ascending. An exiting source (-1) adds nothing (or
  // +0, which leaves a sum of masses as it is).
  if (d.pair_per_row) {
    // One pair per row: the sums run in lanes over a.
    double* __restrict h = d.row_mass.data();
    std::fill_n(h, na, 0.0);
    for (int i = 0; i < c.count; ++i) {
      const int at0 = s.Idx(1, c.n[i]);
      const int32_t* __restrict pair = &d.source_pair[at0];
      const double* __restrict m = &old[at0];
      for (int a = 0; a < na; ++a) h[a] += pair[a] >= 0 ? m[a] : 0.0;
    }
    for (int a = 0; a < na; ++a) {
      if (d.row_pair[a] >= 0) g[d.row_pair[a]] = h[a];
    }
  } else {
    for (int i = 0; i < c.count; ++i) {
      const int at0 = s.Idx(1, c.n[i]);
      const int32_t* pair = &d.source_pair[at0];
      const double* m = &old[at0];
      for (int a = 0; a < na; ++a) {
        if (pair[a] >= 0) g[pair[a]] += m[a];
      }
    }
  }
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) mu[a - 1] = mu[a - 1] + s.entmass;
  for (int q = 0; q < d.pairs; ++q) {
    if (g[q] == 0.0) continue;  // adds +0
    const int b = d.pair_state[q] % na, column = d.pair_state[q] - b;
    AddSurvivor(&mu[column], &ws.tra_rows[b * na], g[q], na);
  }
}
void GroupedStep(ModelState& s, SolverWorkspace& ws, const Columns& c) {
  lanes::WidestCompiled<lanes::Plain<GroupedStepIn>>()(s, ws, c);
}

constexpr const char* kNoExitWhy =
    "no state that firms reach ever exits, so the mass grows by the entry mass every step and no "
    "stationary distribution exists";
constexpr const char* kTrapWhy =
    "some states that firms reach never lead to an exit, so mass gathers there every step and no "
    "stationary distribution exists";
constexpr int kTrapPasses = 32;  // beyond, the search makes no claim

// Why no stationary distribution can exist, or nullptr when exits are within
// reach of every state reached (or that could not be settled). A search from
// the entrants (and any mass at the start) over the post-decision pairs (b,
// DecN), each spread over the a' with tra(b, a') != 0 in its column, finds
// the states firms reach. When none of them exits (or chooses no level) the
// mass only grows. Otherwise passes over the reached pairs mark those from
// which an exit is reachable; a reached pair left unmarked holds mass that
// never leaves. Runs on the surviving-sources path (every DecX 0 or 1), whose
// columns hold all mass. Bits of reach: 1 reached, 2 pair queued, 4 pair
// leads to an exit.
const char* NoStationaryReason(const ModelState& s, const Columns& c, SolverWorkspace& ws) {
  const int na = s.na, nl = s.nl;
  uint8_t* reach = ws.dist.reach.data();
  int32_t* queue = ws.dist.pair_state.data();
  for (int i = 0; i < c.count; ++i) std::fill_n(&reach[s.Idx(1, c.n[i])], na, uint8_t{0});
  const auto exits = [&](int at) {
    const int k = s.DecN[at];
    return s.DecX[at] != 0 || k < 1 || k > nl;
  };
  const auto pair_of = [&](int at) { return (at % na) + na * (s.DecN[at] - 1); };
  int tail = 0;
  bool any_exit = false;
  // Marks a state reached; queues its pair once.
  const auto visit = [&](int at) {
    if (reach[at] & 1) return;
    reach[at] |= 1;
    if (exits(at)) {
      any_exit = true;
      return;
    }
    const int pair = pair_of(at);
    if (!(reach[pair] & 2)) {
      reach[pair] |= 2;
      queue[tail++] = pair;
    }
  };
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) visit(s.Idx(a, 1));
  for (int i = 0; i < c.count; ++i) {
    for (int a = 1; a <= na; ++a) {
      const int at = s.Idx(a, c.n[i]);
      if (s.MuOld[at] != 0.0 || s.Mu[at] != 0.0) visit(at);
    }
  }
  for (int head = 0; head < tail; ++head) {
    const int pair = queue[head];
    const int b = pair % na, column = pair - b;  // 0-based productivity, column offset
    const double* tra_row = &ws.tra_rows[b * na];
    for (int a = 0; a < na; ++a) {
      if (tra_row[a] != 0.0) visit(column + a);
    }
  }
  if (!any_exit) return kNoExitWhy;
  // A reached state leads to an exit when it exits or its pair does; a pair
  // when some state it spreads to does. Later pairs first: they tend to lie
  // nearer the exits that the search found last.
  for (int pass = 0; pass < kTrapPasses; ++pass) {
    bool changed = false, all = true;
    for (int q = tail - 1; q >= 0; --q) {
      const int pair = queue[q];
      if (reach[pair] & 4) continue;
      const int b = pair % na, column = pair - b;
      const double* tra_row = &ws.tra_rows[b * na];
      for (int a = 0; a < na; ++a) {
        const int at = column + a;
        if (tra_row[a] != 0.0 && (exits(at) || (reach[pair_of(at)] & 4))) {
          reach[pair] |= 4;
          changed = true;
          break;
        }
      }
      all &= (reach[pair] & 4) != 0;
    }
    if (all) return nullptr;
    if (!changed) return kTrapWhy;
  }
  return nullptr;
}

// The system that the pairs' stationary masses z solve (pairs numbered):
// z(a, k) = sum over n in S(a, k) of E(a, n) + sum over b of tra(b, a) z(b, n),
// S(a, k) the surviving n with DecN(a, n) = k. Stored as I - M by columns,
// rows ascending within each (the numbers ascend with a).
// False when the nonzeros would not fit UMFPACK's 32-bit indices.
bool AssembleSystem(const ModelState& s, SolverWorkspace& ws) {
  const int na = s.na;
  DistributionScratch& d = ws.dist;
  const int P = d.pairs;
  d.col_start.assign(1, 0);
  d.row.clear();
  d.value.clear();
  d.rhs.assign(P, 0.0);
  for (int q = 0; q < P; ++q) {
    // Column q = pair (b, n): each surviving state (a, n) of column n takes
    // tra(b, a) z(b, n) into its own pair; the diagonal is 1.
    const int b = d.pair_state[q] % na, column = d.pair_state[q] - b;
    const double* tra_row = &ws.tra_rows[b * na];
    bool diagonal = false;
    for (int a = 0; a < na; ++a) {
      const int p = d.source_pair[column + a];
      if (p < 0) continue;
      double v = tra_row[a] == 0.0 ? 0.0 : -tra_row[a];
      if (!diagonal && p >= q) {
        diagonal = true;
        if (p == q) {
          v = 1.0 + v;
        } else {
          d.row.push_back(q);
          d.value.push_back(1.0);
        }
      }
      if (v != 0.0) {
        d.row.push_back(p);
        d.value.push_back(v);
      }
    }
    if (!diagonal) {
      d.row.push_back(q);
      d.value.push_back(1.0);
    }
    if (d.row.size() > static_cast<size_t>(INT32_MAX) - static_cast<size_t>(na) - 1) return false;
    d.col_start.push_back(static_cast<int32_t>(d.row.size()));
  }
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) {
    const int p = d.source_pair[s.Idx(a, 1)];
    if (p >= 0) d.rhs[p] += s.entmass;
  }
  return true;
}

constexpr const char* kSingular =
    "the system (I - T) mu = E is singular: some states that firms reach never exit";
constexpr const char* kTooLarge = "the sparse system has too many nonzeros for 32-bit indices";

// z = (I - M) \ rhs by UMFPACK (its default ordering, two steps of iterative
// refinement); nullptr, or why it failed.
const char* SolveSparse(int P, DistributionScratch& d) {
  const UmfpackLibrary& umf = Umfpack();
  double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
  umf.defaults(control);
  d.z.assign(P, 0.0);
  void* symbolic = nullptr;
  void* numeric = nullptr;
  int status = umf.symbolic(P, P, d.col_start.data(), d.row.data(), d.value.data(), &symbolic,
                            control, info);
  if (status == UMFPACK_OK) {
    status = umf.numeric(d.col_start.data(), d.row.data(), d.value.data(), symbolic, &numeric,
                         control, info);
  }
  if (status == UMFPACK_OK) {
    status = umf.solve(UMFPACK_A, d.col_start.data(), d.row.data(), d.value.data(), d.z.data(),
                       d.rhs.data(), numeric, control, info);
  }
  umf.free_symbolic(&symbolic);
  umf.free_numeric(&numeric);
  if (status == UMFPACK_WARNING_singular_matrix) return kSingular;
  if (status == UMFPACK_ERROR_out_of_memory) return "the sparse solve ran out of memory";
  if (status != UMFPACK_OK) return "the sparse solve failed";
  return nullptr;
}

// MuOld from the pairs' masses: the entrants, then for each pair (b, k), b
// ascending, tra(b, .) z(b, k) added into column k. A negative z (rounding
// of a mass near 0) counts as 0.
void MassFromPairs(ModelState& s, const SolverWorkspace& ws) {
  const int na = s.na;
  const DistributionScratch& d = ws.dist;
  double* old = s.MuOld.data();
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) old[a - 1] = old[a - 1] + s.entmass;
  for (int q = 0; q < d.pairs; ++q) {
    const double z = d.z[q];
    if (!(z > 0.0)) continue;
    const int b = d.pair_state[q] % na, column = d.pair_state[q] - b;
    AddSurvivor(&old[column], &ws.tra_rows[b * na], z, na);
  }
}

}  // namespace

const char* DistStopName(DistStop stop) {
  switch (stop) {
    case DistStop::kConverged:
      return "converged";
    case DistStop::kCap:
      return "cap";
    case DistStop::kNoExit:
      return "no_exit";
    case DistStop::kNaN:
      return "nan";
  }
  return "";
}

namespace {

// The stationary solve: the pairs' system by sparse LU, MuOld the mass it
// gives, then one step of the original order into Mu, whose summed change
// is the residual (Err and DistChangeTotal; at most tolMu to converge).
DistributionOutcome SolveStationary(ModelState& s, SolverWorkspace& ws, const Columns& c) {
  DistributionOutcome out;
  out.iterations = 1;
  s.iter = 1;
  for (int i = 0; i < c.count; ++i) {  // the solution does not depend on the start
    std::fill_n(&s.Mu[s.Idx(1, c.n[i])], s.na, 0.0);
    std::fill_n(&s.MuOld[s.Idx(1, c.n[i])], s.na, 0.0);
  }
  NumberPairs(s, c, ws);
  const int P = ws.dist.pairs;
  const char* failure = !AssembleSystem(s, ws) ? kTooLarge
                        : P > 0                ? SolveSparse(P, ws.dist)
                                               : nullptr;
  if (failure) {
    out.failure = failure;
    // Singular: mass that never leaves; otherwise the solve stopped short.
    out.stop = failure == kSingular ? DistStop::kNoExit : DistStop::kCap;
    SurvivorStep(s, ws, s.entmass);  // the entrants, as after a first step
    s.Err = s.DistChangeTotal = out.last_error = ColumnsTotal(s, c);
    return out;
  }
  MassFromPairs(s, ws);
  SurvivorStep(s, ws, s.entmass);
  s.Err = s.DistChangeTotal = out.last_error = ColumnsTotal(s, c);
  if (std::isnan(s.Err)) {
    out.stop = DistStop::kNaN;
  } else if (s.Err > s.p.tolMu) {
    out.stop = DistStop::kCap;
    out.failure = "the sparse solve's residual is above tolMu";
  }
  return out;
}

}  // namespace

DistributionOutcome SolveDistribution(ModelState& s, SolverWorkspace& ws,
                                      DistributionObserver* observer) {
  Columns c = ActiveColumns(s, ws);
  TransitionRows(s, ws);
  // Under an exit shock every source keeps a share: no source is skipped and
  // the methods other than iterate do not apply.
  const bool shock = s.p.exit_shock > 0.0;
  const bool listed = !shock && c.skip_zero && ListSurvivors(s, c, ws);
  bool finite = c.finite;
  const int wide_count = c.count;
  const bool narrowed = listed && finite;
  if (narrowed) NarrowColumns(s, c, ws);
  ws.runs.blocks = 0;
  if (narrowed) PrepareSplit(s, ws);
  const DistMethod method = listed && finite ? s.p.dist_method : DistMethod::kIterate;
  const char* no_stationary = listed && finite ? NoStationaryReason(s, c, ws) : nullptr;
  const bool no_exit = no_stationary != nullptr;
  if (method == DistMethod::kSolve && !no_exit) {
    ThrowIfStopped(ws);
    return SolveStationary(s, ws, c);
  }
  DistributionOutcome out;
  // Without exits the mass only grows: the loop stops after its first step,
  // as at a cap of 1, rather than run to the cap.
  const int cap = no_exit ? 1 : s.p.maxitMu;
  if (method == DistMethod::kGrouped) NumberPairs(s, c, ws);
  s.iter = 1;
  for (;;) {
    ThrowIfStopped(ws);
    if (shock) {
      ShockStep(s, c, ws, s.entmass);
    } else if (listed && finite) {
      if (method == DistMethod::kGrouped) {
        GroupedStep(s, ws, c);
      } else {
        SurvivorStep(s, ws, s.entmass);
      }
    } else {
      if (narrowed && c.count != wide_count) {
        // Every column back: the narrowed ones hold the same masses, the others 0.
        std::copy_n(ws.dist.wide_columns.data(), wide_count, ws.columns.data());
        c.count = wide_count;
      }
      Step(s, c, ws, s.entmass);
    }
    const bool by_total = s.p.dist_rule == DistRule::kTotal;
    s.Err = by_total ? ColumnsTotal(s, c) : LargestChange(s, c);
    // A finite error bounds every |MuOld - Mu|, so the next step's masses are finite.
    finite = std::isfinite(s.Err);
    out.iterations = s.iter;
    out.last_error = s.Err;
    const bool done = !(s.Err > s.p.tolMu);
    if (done || s.iter >= cap) s.DistChangeTotal = by_total ? s.Err : ColumnsTotal(s, c);
    if (done) {
      if (std::isnan(s.Err)) out.stop = DistStop::kNaN;
      break;
    }
    // MuOld = Mu and Mu cleared: the arrays trade places, and only the
    // columns that can hold mass need clearing (the others are 0 in both).
    s.Mu.swap(s.MuOld);
    for (int i = 0; i < c.count; ++i) {
      std::fill_n(&s.Mu[s.Idx(1, c.n[i])], s.na, 0.0);
    }
    if (observer) observer->AfterStep(s);
    ++s.iter;
    if (s.iter > cap) {
      if (no_exit) {
        out.stop = DistStop::kNoExit;
        out.failure = no_stationary;
      } else {
        out.at_cap = true;
        out.stop = DistStop::kCap;
      }
      s.Mu = s.MuOld;  // keep the last distribution rather than the cleared array
      break;
    }
  }
  return out;
}

void DistributionStep(ModelState& s, double entrants, SolverWorkspace& ws) {
  std::fill(s.Mu.begin(), s.Mu.end(), 0.0);
  Columns c = ActiveColumns(s, ws);
  TransitionRows(s, ws);
  const bool shock = s.p.exit_shock > 0.0;
  const bool listed = !shock && c.skip_zero && ListSurvivors(s, c, ws) && c.finite;
  ws.runs.blocks = 0;
  if (listed) {
    NarrowColumns(s, c, ws);
    PrepareSplit(s, ws);
  }
  if (shock) {
    ShockStep(s, c, ws, entrants);
  } else if (listed) {
    SurvivorStep(s, ws, entrants);
  } else {
    Step(s, c, ws, entrants);
  }
}

}  // namespace firm
