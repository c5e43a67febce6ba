// cli/stop_signals.cc - the stop flag and its handler.
#include "cli/stop_signals.h"

#include <csignal>
#include <initializer_list>

namespace firm::cli {
namespace {

volatile std::sig_atomic_t g_caught = 0;
extern "C" void OnStopSignal(int sig) { g_caught = sig; }

}  // namespace

void CatchStopSignals() {
  g_caught = 0;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

int CaughtSignal() { return g_caught; }

}  // namespace firm::cli
