// python/interrupt.cc - Python's SIGINT handler chained while a call runs.
#include "python/interrupt.h"

#include <pybind11/pybind11.h>
#include <signal.h>

namespace py = pybind11;

namespace firm::python {
namespace {

// The flag of the call under way on the main thread, and the handler it
// displaced; only the main thread writes them, before and after the call.
std::atomic<std::atomic<bool>*> g_stop{nullptr};
struct sigaction g_displaced = {};

extern "C" void StopThenForward(int sig, siginfo_t* info, void* context) {
  if (std::atomic<bool>* stop = g_stop.load()) stop->store(true);
  if ((g_displaced.sa_flags & SA_SIGINFO) != 0) {
    g_displaced.sa_sigaction(sig, info, context);
  } else if (g_displaced.sa_handler != SIG_DFL && g_displaced.sa_handler != SIG_IGN) {
    g_displaced.sa_handler(sig);
  }
}

bool OnMainThread() {
  static const unsigned long main_ident =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  return PyThread_get_thread_ident() == main_ident;
}

}  // namespace

InterruptStops::InterruptStops() {
  if (!OnMainThread()) return;
  struct sigaction current = {};
  if (sigaction(SIGINT, nullptr, &current) != 0) return;
  // Without a handler (the default ends the process, or it is ignored)
  // there is nothing to chain.
  const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                       (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
  if (!handled) return;
  g_displaced = current;
  g_stop = &stop_;
  struct sigaction chained = current;
  chained.sa_sigaction = StopThenForward;
  chained.sa_flags = current.sa_flags | SA_SIGINFO;
  if (sigaction(SIGINT, &chained, nullptr) != 0) {
    g_stop = nullptr;
    return;
  }
  chained_ = true;
}

InterruptStops::~InterruptStops() {
  if (!chained_) return;
  sigaction(SIGINT, &g_displaced, nullptr);
  g_stop = nullptr;
}

}  // namespace firm::python
