// studies/simulate.h - a panel of firms simulated in the stationary economy: firmdyn
// simulate and firmdyn.simulate.
//
// N firm slots over T periods. Every slot starts as an entrant B periods
// before period 0 (the burn-in), so that period 0 is a draw from the
// stationary distribution by slot. Each period the firm at (a, n) chooses
// k = DecN(a, n) and exits at the period's end when DecX(a, n) = 1 (under
// an exit shock, with the chance ExitProb(a, n): it exits when a uniform
// drawn first that period is below it); a firm that stays draws its next
// productivity from row a of tra and carries k in; the slot of a firm that
// exits is taken next period by an entrant: a new firm, age 0, n = 1, with
// a drawn uniformly over the entrant indices.
// A firm's id is slot + N g, g the number of firms that held the slot
// before it since the burn-in began.
//
// Random numbers: each slot has its own std::mt19937_64, seeded through
// the engine's seed sequence with the 32-bit halves (low first) of the
// outputs of a SplitMix64 generator whose state starts at
// Mix(Mix(seed) + slot), Mix being SplitMix64's output function. A 64-bit
// draw x is the uniform (x >> 11) 2^-53. A slot draws once per period
// (twice under an exit shock, the exit first): the uniform u picks the
// entrant index ent_first + floor(u m) (m entrant indices) or the next
// productivity, the first a' whose running sum of tra(a, 1..a') exceeds u
// (the last a' of positive probability when none does). The panel is the
// same to the bit for any number of workers.
//
// Rows are period-major: period 0 for slots 0..N-1, then period 1, ...
// Columns: firm, t, age, a (1-based index), productivity (agrid(a)),
// employment_in (ell(n)), employment (ell(k)), production
// (exp(agrid(a)) ell(k)^alpha), exit (1 when the firm exits at the period's
// end). Memory grows with N, not T.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model_state.h"
#include "input/model_spec.h"
#include "program/warnings.h"

namespace firm::studies {

inline constexpr int64_t kDefaultBurnIn = 200;

struct PanelSpec {
  int64_t firms = 0;
  int64_t periods = 0;
  int64_t burn_in = kDefaultBurnIn;
  uint64_t seed = 0;
  int64_t rows() const { return firms * periods; }
};

// Throws InputError naming --firms, --periods or --burn-in for a count that
// is not one (firms and periods >= 1, burn-in >= 0, at most 2^40 rows).
void CheckPanel(const PanelSpec& spec);

// One firm in one period; k = DecN(a, n), exit = DecX(a, n).
struct PanelRow {
  int64_t firm, t, age;
  int32_t a, n, k, exit;
};

// Rows of one period for the slots first, first + 1, ..., in slot order.
// Called on the workers, for the blocks of one period in any order but
// never twice at once for one slot.
using PanelTake = std::function<void(int64_t t, int64_t first, std::span<const PanelRow> rows)>;

// About how many bytes a panel of `firms` slots holds while it runs (its
// slots and the rows of the periods under way), beside the model.
int64_t PanelBytes(int64_t firms);

// Simulates the panel of the solved state s on up to `workers` threads.
// `poll` as in tasks::RunTasks; returns the periods whose every row was
// taken (spec.periods unless stopped).
int64_t SimulatePanel(const ModelState& s, const PanelSpec& spec, int workers,
                      const PanelTake& take, const std::function<bool()>& poll = {});

// The CSV file's header line; rows follow as their text (integers, and reals
// as their shortest round-trip text), LF line ends.
std::string PanelHeader();

struct PanelWritten {
  int64_t rows = 0;  // complete rows in the file, in order
  bool solved = false;
  bool stopped = false;
  std::vector<RunWarning> warnings;  // the solved model's
};
// Opens `path` (its failures with the statuses of solve's files), solves
// the model (SolveModels, on one worker: the panel of a
// model that did not converge or is not viable is simulated all the same,
// with its warnings), and writes the panel's rows through the sweep file's ordered
// writer as they complete; the file is cut only when its header is about to
// be written. Stopped by `poll`, the file holds the complete rows in order.
// Throws RunError for a failed open or write; after a failed write the file
// ends on its last whole row and the error's text ends "K of N rows in FILE".
PanelWritten WritePanel(const ModelSpec& model, const PanelSpec& spec, int workers,
                        const std::string& path, const std::function<bool()>& poll);

}  // namespace firm::studies
