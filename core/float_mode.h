// core/float_mode.h - flush-to-zero and denormals-are-zero for a solve.
//
// Every result of the model is defined with both modes on. The guard switches
// them on for the calling thread and restores the caller's mode when it goes
// out of scope, so a library caller (a worker thread, an interpreter) is left
// as it was.
#pragma once

#include <cstdint>

namespace firm {

class FlushToZeroScope {
 public:
  FlushToZeroScope();
  ~FlushToZeroScope();
  FlushToZeroScope(const FlushToZeroScope&) = delete;
  FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

 private:
  uint64_t saved_;
};

}  // namespace firm
