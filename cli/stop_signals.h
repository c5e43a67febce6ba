// cli/stop_signals.h - SIGINT and SIGTERM as a request to stop.
//
// A long command (a sweep, a calibration) polls the flag between models and
// stops cleanly: what is complete is written, and the status is 128 + the
// signal. The handler only stores the signal number.
#pragma once

#include <initializer_list>

namespace firm::cli {

// Replaces the disposition of each signal by the flag; clears the flag.
void CatchStopSignals(std::initializer_list<int> signals);
// The last signal caught since then, or 0.
int CaughtSignal();

}  // namespace firm::cli
