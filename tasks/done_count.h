// tasks/done_count.h - how many of a long call's models are done, for a progress line or bar.
//
// A sweep, a refine or a compare adds one for each model whose result it
// has taken (on the leading process, on any of its threads); the caller's
// poll reads it on the calling thread. The command line's progress line and
// the Python module's progress= read this count, so the two agree.
#pragma once

#include <atomic>
#include <cstdint>

namespace firm::tasks {

class DoneCount {
 public:
  void Add() { done_.fetch_add(1, std::memory_order_relaxed); }
  int64_t done() const { return done_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> done_{0};
};

}  // namespace firm::tasks
