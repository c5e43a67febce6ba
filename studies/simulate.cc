// studies/simulate.cc - the panel's slots, period by period on the workers.
#include "studies/simulate.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <random>
#include <vector>

#include "base/errors.h"
#include "core/float_mode.h"
#include "core/real_text.h"
#include "io/owned_fd.h"
#include "io/text_sink.h"
#include "program/rows_file.h"
#include "studies/solved_models.h"
#include "tasks/pool.h"

namespace firm::studies {
namespace {

constexpr int64_t kBlock = 1024;            // slots per task
constexpr int64_t kRowsPerChunk = 1 << 20;  // rows of the periods one call of the pool runs
constexpr int64_t kMostRows = int64_t{1} << 40;
constexpr int64_t kPeriodsAtOnce = 16;  // periods a task moves each slot through in turn

// SplitMix64's output function.
uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A seed sequence for the engine: the 32-bit halves of SplitMix64's outputs.
struct SplitMix64Sequence {
  using result_type = uint32_t;
  uint64_t state;
  template <class It>
  void generate(It first, It last) {
    while (first != last) {
      state += 0x9e3779b97f4a7c15ULL;
      const uint64_t x = Mix(state);
      *first++ = static_cast<uint32_t>(x);
      if (first != last) *first++ = static_cast<uint32_t>(x >> 32);
    }
  }
};

double Uniform(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1p-53; }

struct Slot {
  std::mt19937_64 rng;
  int64_t generation = 0, age = 0;
  int32_t a = 0, n = 1;
};

// What a slot's step reads of the solved state.
class SlotStep {
 public:
  SlotStep(const ModelState& s, int64_t firms) : s_(s), firms_(firms) {
    const int na = s.na;
    cdf_.resize(static_cast<size_t>(na) * na);
    last_.resize(static_cast<size_t>(na));
    for (int a = 1; a <= na; ++a) {
      double sum = 0.0;
      int last = 1;
      for (int b = 1; b <= na; ++b) {
        const double p = s.tra[s.Idx(a, b)];
        sum += p;
        cdf_[(a - 1) * na + (b - 1)] = sum;
        if (p > 0) last = b;
      }
      last_[a - 1] = last;
    }
    entrants_ = s.p.ent_last - s.p.ent_first + 1;
    shock_ = s.p.exit_shock > 0.0;
  }

  void StartEntrant(Slot& slot) const {
    const double u = Uniform(slot.rng);
    const int j = std::min(static_cast<int>(u * entrants_), entrants_ - 1);
    slot.a = s_.p.ent_first + j;
    slot.n = 1;
    slot.age = 0;
  }

  void Seed(Slot& slot, uint64_t seed, int64_t index) const {
    SplitMix64Sequence seq{Mix(Mix(seed) + static_cast<uint64_t>(index))};
    slot.rng.seed(seq);
    slot.generation = 0;
    StartEntrant(slot);
  }

  // The slot's row of period t, then the slot moved to the next period.
  PanelRow Step(Slot& slot, int64_t index, int64_t t) const {
    const int i = s_.Idx(slot.a, slot.n);
    const int32_t k = s_.DecN[i];
    // Under an exit shock the firm exits with its chance, a draw of its own.
    const int32_t x = shock_ ? (Uniform(slot.rng) < s_.ExitProb[i] ? 1 : 0) : s_.DecX[i];
    const PanelRow row{index + firms_ * slot.generation, t, slot.age, slot.a, slot.n, k, x};
    if (x != 0) {
      ++slot.generation;
      StartEntrant(slot);
    } else {
      const double u = Uniform(slot.rng);
      const double* cdf = &cdf_[static_cast<size_t>(slot.a - 1) * s_.na];
      const double* at = std::upper_bound(cdf, cdf + s_.na, u);
      slot.a = at == cdf + s_.na ? last_[slot.a - 1] : static_cast<int32_t>(at - cdf) + 1;
      slot.n = k;
      ++slot.age;
    }
    return row;
  }

 private:
  const ModelState& s_;
  int64_t firms_;
  int entrants_ = 1;
  bool shock_ = false;
  std::vector<double> cdf_;    // row a: running sums of tra(a, 1..a')
  std::vector<int32_t> last_;  // row a: the last a' of positive probability
};

void AppendInteger(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The text of reals that rows repeat, made once: agrid(a), ell(n), and the
// production of each state's choice (for grids of up to 2^20 states; larger
// ones format it in the row).
class RowTexts {
 public:
  explicit RowTexts(const ModelState& s) : s_(s) {
    for (int a = 1; a <= s.na; ++a) Keep(agrid_, s.agrid[a - 1]);
    for (int n = 1; n <= s.nl; ++n) Keep(ell_, s.ellgrid[n - 1]);
    if (s.states() <= (1 << 20)) {
      for (int i = 0; i < s.states(); ++i) {
        Keep(production_, s.expagrid[i % s.na] * s.ellpow[s.DecN[i] - 1]);
      }
    }
  }

  void Append(std::string& out, const PanelRow& r) const {
    AppendInteger(out, r.firm);
    out += ',';
    AppendInteger(out, r.t);
    out += ',';
    AppendInteger(out, r.age);
    out += ',';
    AppendInteger(out, r.a);
    out += ',';
    Put(out, agrid_, r.a - 1);
    out += ',';
    Put(out, ell_, r.n - 1);
    out += ',';
    Put(out, ell_, r.k - 1);
    out += ',';
    if (production_.start.size() == 1) {
      AppendRealText(out, s_.expagrid[r.a - 1] * s_.ellpow[r.k - 1]);
    } else {
      Put(out, production_, s_.Idx(r.a, r.n));
    }
    out += r.exit ? ",1\n" : ",0\n";
  }

 private:
  struct Texts {
    std::string chars;
    std::vector<uint32_t> start{0};
  };
  static void Keep(Texts& t, double x) {
    AppendRealText(t.chars, x);
    t.start.push_back(static_cast<uint32_t>(t.chars.size()));
  }
  static void Put(std::string& out, const Texts& t, int j) {
    out.append(t.chars, t.start[j], t.start[j + 1] - t.start[j]);
  }
  const ModelState& s_;
  Texts agrid_, ell_, production_;
};

}  // namespace

void CheckPanel(const PanelSpec& spec) {
  if (spec.firms < 1) throw InputError("--firms", std::to_string(spec.firms) + " is not 1 or more");
  if (spec.periods < 1) {
    throw InputError("--periods", std::to_string(spec.periods) + " is not 1 or more");
  }
  if (spec.burn_in < 0) {
    throw InputError("--burn-in", std::to_string(spec.burn_in) + " is not 0 or more");
  }
  // Each count on its own first, so that the one too large is named.
  if (spec.periods > kMostRows) {
    throw InputError("--periods", std::to_string(spec.periods) + " is more than 2^40 periods");
  }
  if (spec.firms > kMostRows) {
    throw InputError("--firms", std::to_string(spec.firms) + " is more than 2^40 firms");
  }
  if (spec.firms > kMostRows / spec.periods) {
    throw InputError("--firms", std::to_string(spec.firms) + " firms over " +
                                    std::to_string(spec.periods) +
                                    " periods are more than 2^40 rows");
  }
  if (spec.burn_in > kMostRows) {
    throw InputError("--burn-in", std::to_string(spec.burn_in) + " is more than 2^40 periods");
  }
}

int64_t PanelBytes(int64_t firms) {
  const int64_t chunk_rows = std::max<int64_t>(firms, kRowsPerChunk);
  // The slots, and the text of a chunk's rows (about 80 bytes a row) waiting
  // for the rows before them.
  return firms * static_cast<int64_t>(sizeof(Slot)) + chunk_rows * 80;
}

int64_t SimulatePanel(const ModelState& s, const PanelSpec& spec, int workers,
                      const PanelTake& take, const std::function<bool()>& poll) {
  CheckPanel(spec);
  const SlotStep model(s, spec.firms);
  std::vector<Slot> slots(static_cast<size_t>(spec.firms));
  const int64_t blocks = (spec.firms + kBlock - 1) / kBlock;
  const auto block_range = [&](int64_t b) {
    return std::pair<int64_t, int64_t>{b * kBlock, std::min(spec.firms, (b + 1) * kBlock)};
  };
  // Seeding and the burn-in, slot by slot: a slot's draws follow one another
  // whatever the order of the slots, and its engine stays in the cache. A
  // task cut short by a stop counts as done for the pool: `cut` says so.
  std::atomic<bool> cut{false};
  const int64_t started = tasks::RunTasks(
      blocks, workers,
      [&](tasks::Worker& worker, int64_t b) {
        const auto [first, last] = block_range(b);
        for (int64_t i = first; i < last; ++i) {
          if ((i & 63) == 0 && worker.Stopping()) return cut.store(true);
          model.Seed(slots[i], spec.seed, i);
          for (int64_t t = -spec.burn_in; t < 0; ++t) {
            if ((t & 0xffff) == 0 && worker.Stopping()) return cut.store(true);  // a long one too
            model.Step(slots[i], i, t);
          }
        }
      },
      poll);
  if (started < blocks || cut.load()) return 0;
  const int64_t chunk = std::max<int64_t>(1, kRowsPerChunk / spec.firms);
  int64_t done = 0;
  for (int64_t t0 = 0; t0 < spec.periods; t0 += chunk) {
    const int64_t t1 = std::min(spec.periods, t0 + chunk);
    const int64_t ran = tasks::RunTasks(
        blocks, workers,
        [&](tasks::Worker&, int64_t b) {
          const auto [first, last] = block_range(b);
          const int64_t width = last - first;
          std::vector<PanelRow> rows(static_cast<size_t>(width * kPeriodsAtOnce));
          // A few periods slot by slot, then handed over period by period.
          for (int64_t u0 = t0; u0 < t1; u0 += kPeriodsAtOnce) {
            const int64_t u1 = std::min(t1, u0 + kPeriodsAtOnce);
            for (int64_t i = first; i < last; ++i) {
              for (int64_t t = u0; t < u1; ++t) {
                rows[(t - u0) * width + (i - first)] = model.Step(slots[i], i, t);
              }
            }
            for (int64_t t = u0; t < u1; ++t) {
              take(t, first, std::span<const PanelRow>(&rows[(t - u0) * width], width));
            }
          }
        },
        poll);
    if (ran < blocks) break;
    done = t1;
    if (poll && !poll()) break;
  }
  return done;
}

std::string PanelHeader() {
  return "firm,t,age,a,productivity,employment_in,employment,production,exit\n";
}

PanelWritten WritePanel(const ModelSpec& model, const PanelSpec& spec, int workers,
                        const std::string& path, const std::function<bool()>& poll) {
  CheckPanel(spec);
  // Locked and refused when it holds anything, as a sweep's file.
  const OwnedFd file = OpenRowsFile(path, PanelHeader());
  PanelWritten out;
  const std::optional<std::vector<SolvedModel>> solved = SolveModels({model}, 1, poll);
  if (!solved) {
    out.stopped = true;
    return out;
  }
  out.solved = true;
  out.warnings = solved->front().warnings;
  const ModelState* s = &solved->front().s;
  const FlushToZeroScope flush_to_zero;  // the texts of the reals, as the workers make rows
  // Piece 0 is the header; then the rows of (period t, block b) are piece
  // 1 + t blocks + b, written once every piece before them is.
  const int64_t blocks = (spec.firms + kBlock - 1) / kBlock;
  OrderedRows rows(file.get(), path, 1);
  const RowTexts texts(*s);
  const auto complete_rows = [&] {
    const int64_t pieces = rows.written() - 1;
    return (pieces / blocks) * spec.firms + (pieces % blocks) * kBlock;
  };
  int64_t periods = 0;
  try {
    periods = SimulatePanel(
        *s, spec, workers,
        [&](int64_t t, int64_t first, std::span<const PanelRow> batch) {
          std::string text;
          text.reserve(batch.size() * 96);
          for (const PanelRow& r : batch) texts.Append(text, r);
          rows.Put(1 + t * blocks + first / kBlock, std::move(text));
        },
        [&] {
          rows.Poll();
          return !poll || poll();
        });
    rows.Flush();
  } catch (const RunError& e) {
    // The file ends on its last whole row: say how many it holds.
    throw RunError(e.status(),
                   std::string(e.what()) + ": " + std::to_string(complete_rows()) + " of " +
                       std::to_string(spec.rows()) + " rows in " + path,
                   e.error_number());
  }
  out.rows = complete_rows();
  out.stopped = periods < spec.periods;
  return out;
}

}  // namespace firm::studies
