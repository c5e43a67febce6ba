// solver/row_splitter.cc - the scratch of a block, and the blocks run inline.
#include "solver/row_splitter.h"

#include <algorithm>

#include "core/held_bytes.h"

namespace firm {

void StepScratch::Fit(int levels) {
  if (levels <= nl) return;
  nl = levels;
  const size_t cols = static_cast<size_t>(levels), block = kEvBlockRows * cols;
  ev_block.resize(block);
  up.resize(block);
  down.resize(block);
  exit_block.resize(block);
  w_block.resize(block);
  n_block.resize(block);
  x_block.resize(block);
  scan.resize(cols);
  best_up.resize(cols);
  exit_share.resize(cols);
  best_up_k.resize(cols);
  near.resize(cols);
  lane_best.resize(8 * cols);
  lane_kx.resize(8 * cols);
}

int64_t StepScratch::Bytes(int64_t nl) {
  // ev_block, up, down, exit_block, w_block; n_block, x_block; scan,
  // best_up, exit_share; best_up_k, near; lane_best, lane_kx.
  return 5 * HeldBytes(kEvBlockRows * nl, 8) + 2 * HeldBytes(kEvBlockRows * nl, 4) +
         3 * HeldBytes(nl, 8) + 2 * HeldBytes(nl, 4) + 2 * HeldBytes(8 * nl, 8);
}

namespace {

bool Splits(const RowSplitter* splitter, int64_t work) {
  return splitter != nullptr && work >= kSplitWork && splitter->Width() > 1;
}

}  // namespace

void SplitBlocks(RowSplitter* splitter, int64_t work, int blocks, StepScratch& own,
                 const RowSplitter::Block& body) {
  if (blocks > 1 && Splits(splitter, work)) return splitter->Run(blocks, own, body);
  for (int b = 0; b < blocks; ++b) body(b, own);
}

int BlockCount(const RowSplitter* splitter, int64_t work, int units) {
  if (!Splits(splitter, work)) return 1;
  // A few blocks per worker, so that one slowed by another process holds
  // up the step by little.
  return std::max(1, std::min(units, 4 * splitter->Width()));
}

}  // namespace firm
