// python/calls.cc - polls, warnings and workers of the long calls.
#include "python/calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "calibrate/calibration.h"
#include "input/model_spec.h"
#include "input/param_text.h"
#include "program/flows.h"
#include "program/warnings.h"
#include "python/solution.h"
#include "python/values.h"
#include "studies/ages.h"
#include "studies/compare.h"
#include "studies/refine.h"
#include "studies/simulate.h"
#include "studies/solve_folder.h"
#include "studies/transition.h"
#include "sweep/sweep_plan.h"
#include "tasks/done_count.h"
#include "tasks/memory.h"

namespace firm::python {

// Bridges long library calls and the interpreter: a poll that turns Ctrl-C into a stop, the text
// that names a call in its warnings, and helpers that turn library notes and RunErrors into Python
// warnings and exceptions. NoInterrupt is entered without the GIL and takes it itself; the other
// functions use Python objects or the error state directly, so they are entered with the GIL held.
bool NoInterrupt(bool& interrupted) {
  if (Calls::Get().exiting()) return false;
  py::gil_scoped_acquire acquire;
  // The exception stays set on this thread, with only the flag passed on; Transition, Shock and
  // Simulate throw it once the library has returned.
  if (PyErr_CheckSignals() != 0) {
    interrupted = true;
    return false;
  }
  return true;
}

std::string CallText(const char* call, const std::string& mode_name, const py::dict& kwargs,
                     const Parameters& p) {
  std::string out = std::string(call) + " at mode=" + mode_name;
  for (const auto& [k, v] : kwargs) {
    // Keywords that are not parameters are skipped, and values come from p, not from kwargs.
    if (const ParamInfo* info = FindParameter(Text(k))) {
      out += ", " + std::string(info->name) + "=" + ValueText(*info, p);
    }
  }
  return out;
}

void Warn(const std::vector<RunWarning>& warnings, const std::string& call) {
  if (warnings.empty()) return;
  const py::object warn = py::module_::import("warnings").attr("warn");
  const py::object firmdyn = py::module_::import("firmdyn");
  for (const RunWarning& w : warnings) {
    // Stack level 2 counts Python frames only; the C++ functions in between add none.
    warn(w.text + " (" + call + ")",
         firmdyn.attr(IsConvergence(w.kind) ? "ConvergenceWarning" : "ModelWarning"), 2);
  }
}

void AsMemoryError(const std::function<void()>& check) {
  try {
    check();
  } catch (const RunError& e) {
    // Set first, because error_already_set takes over the error that is pending when it is
    // constructed.
    PyErr_SetString(PyExc_MemoryError, e.what());
    throw py::error_already_set();
  }
}

int FitWorkers(int wanted, int64_t bytes_each) {
  std::string note;
  try {
    wanted = tasks::FitWorkers(wanted, bytes_each, note);
  } catch (const RunError& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
    throw py::error_already_set();
  }
  if (!note.empty()) {
    py::module_::import("warnings")
        .attr("warn")(note, py::module_::import("builtins").attr("ResourceWarning"));
  }
  return wanted;
}

}  // namespace firm::python
