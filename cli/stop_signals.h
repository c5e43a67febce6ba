// cli/stop_signals.h - SIGINT, SIGTERM and SIGHUP as a request to stop.
//
// A long command (a sweep, a calibration) polls the flag between models and
// stops cleanly: what is complete is written, and the status is 128 + the
// signal. The handler only stores the signal number.
#pragma once

namespace firm::cli {

// Replaces the disposition of SIGINT, SIGTERM and SIGHUP by the flag (a
// batch scheduler's timeout sends SIGTERM, a closed terminal SIGHUP); clears
// the flag.
void CatchStopSignals();
// The last signal caught since then, or 0.
int CaughtSignal();

}  // namespace firm::cli
