// python/interrupt.h - Ctrl-C as a stop flag for a call that runs on the
// caller's own thread.
//
// A solve runs on the thread that called it: at small grids handing it to a
// thread of its own (created, or woken) costs about as much as the solve.
// Python's SIGINT handler only notes the signal for the main thread to act
// on between bytecodes, so while such a call runs on the main thread, with
// the GIL released, the handler is chained: the call's stop flag is set,
// then Python's handler runs as it would have. Off the main thread Ctrl-C
// never reaches a call; there the interpreter's exit stops it.
#pragma once

#include <atomic>

#include "python/calls.h"

namespace firm::python {

class InterruptStops {
 public:
  // With the GIL held, before it is released for the call.
  InterruptStops();
  ~InterruptStops();
  InterruptStops(const InterruptStops&) = delete;
  InterruptStops& operator=(const InterruptStops&) = delete;

  // The flag to hand to the call: set by Ctrl-C on the main thread, by the
  // interpreter's exit on any other.
  const std::atomic<bool>* flag() const { return chained_ ? &stop_ : Calls::Get().exiting_flag(); }
  // Whether Ctrl-C stopped the call.
  bool interrupted() const { return chained_ && stop_.load(); }

 private:
  std::atomic<bool> stop_{false};
  bool chained_ = false;
};

}  // namespace firm::python
