// solver/row_splitter.h - the blocks of one step run by the workers free to
// help a solve.
//
// A Bellman step splits its rows of productivity, a distribution step its
// target columns, into blocks. Each block writes outputs of its own and keeps
// the order of every sum inside it, and what the blocks return is combined in
// block order, so the bits do not depend on how many workers run the blocks
// or which one runs which. A block works in the scratch of the worker that
// runs it (StepScratch, sized for the step's grid by the block itself). A
// workspace without a splitter runs the blocks in order on its own thread.
//
// A step splits only when its work (multiply-adds, about) is at least
// kSplitWork, a step of about 0.3 ms on one core: a step much shorter
// spends more on the hand-over and on waiting for its last block than the
// other workers save (docs/performance.md).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/expected_values.h"

namespace firm {

// The scratch of one block of a Bellman step: with costs of adjustment
// (solver/adjustment.cc), for a block of rows and every choice (kEvBlockRows
// x nl), EV(a, k) and then the values before the cost, those values shifted
// by the cost's slope up and down and the exit flags; per row of the block
// the largest value and whether all are finite; nl each, a row's full scan,
// the best choice above each n and the near-best choices under
// consideration; the same best above each n for up to 8 rows side by side
// (nl x 8), with its choice and exit flag as 2 k + exit; the block's W,
// DecN and DecX laid out as its tables. Under an exit shock, nl each: the
// values before the cost and the chances of exit.
struct StepScratch {
  int nl = 0;
  std::vector<double> ev_block, up, down, w_block;
  std::vector<int64_t> exit_block;
  std::vector<int32_t> n_block, x_block;
  std::array<double, kEvBlockRows> row_largest;
  std::array<bool, kEvBlockRows> row_finite;
  std::vector<double> scan, best_up, exit_share;
  std::vector<int32_t> best_up_k, near;
  std::vector<double> lane_best;
  std::vector<int64_t> lane_kx;

  // Sized for nl levels (memory kept when nl shrinks).
  void Fit(int levels);
  static int64_t Bytes(int64_t nl);
};

class RowSplitter {
 public:
  using Block = std::function<void(int block, StepScratch& scratch)>;
  virtual ~RowSplitter() = default;
  // How many workers could run blocks at once now, the caller's included
  // (1: none is free to help); a step chooses how many blocks to make.
  virtual int Width() const = 0;
  // Runs body(b, scratch) once for every b in 0..blocks-1, on the calling
  // thread (with `own`) and on the workers free to help (with theirs), and
  // returns when every block is done. An exception of a block is rethrown
  // here once the others are done.
  virtual void Run(int blocks, StepScratch& own, const Block& body) = 0;
};

inline constexpr int64_t kSplitWork = 1 << 22;

// Whether a model of na x nl may have steps that split: the largest, a
// Bellman step under an exit shock with costs of adjustment, takes about
// na nl (na + nl) multiply-adds (one with costs and no shock na^2 nl).
inline bool StepsSplit(int64_t na, int64_t nl) { return na * nl * (na + nl) >= kSplitWork; }

// The blocks through `splitter`, or in order on this thread with `own` when
// there is none, none is free to help or the work is below kSplitWork.
void SplitBlocks(RowSplitter* splitter, int64_t work, int blocks, StepScratch& own,
                 const RowSplitter::Block& body);

// How many blocks a step of `work` makes of `units` (rows or columns): 1
// when it runs inline, else some per worker of the splitter's width.
int BlockCount(const RowSplitter* splitter, int64_t work, int units);

}  // namespace firm
