// python/solution.cc - writing a solution and its table of firms by age.
#include "python/solution.h"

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
#include "python/calls.h"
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

// Holds the two process-wide registries, of live solutions and of spare runs, and turns a solved
// model into a folder of files or a pandas table. Write and Ages follow one path: Python arguments
// are converted and checked with the GIL held, the library works with it released, and it is held
// again to raise an error or build Python objects. Code inside the unlocked blocks must therefore
// leave Python objects alone.
Live& LiveSolutions() {
  static Live* live = new Live;  // never destroyed: solutions may outlive the module
  return *live;
}

// The deleter that Share gives each run keeps a pointer to this pool, so the pool has to outlast
// the last shared run.
SpareRuns& Spares() {
  static SpareRuns* spares = new SpareRuns;  // never destroyed: solutions may outlive the module
  return *spares;
}

void Write(const Solution& sol, const py::object& folder) {
  const py::object os = py::module_::import("os");
  // os.fspath takes a str, bytes or a path object and raises TypeError for anything else;
  // os.fsdecode then turns bytes into a str.
  const std::string out =
      py::str(os.attr("fsdecode")(os.attr("fspath")(folder))).cast<std::string>();
  studies::CheckOutFolder(out);
  ProgramSetup program;
  program.mode = sol.run().st.mode;
  program.name = "firmdyn";
  program.params = sol.run().s.p;
  program.solved = sol.mutable_run();
  // Made while the GIL is held, so that no other thread makes them while the
  // files are written.
  MakeDistributionArrays(*sol.mutable_run());
  std::string error;
  int err = 0;
  // Only C++ values are stored here, because the writing goes on without the GIL; the exception is
  // built from them afterwards. If several lines are reported, the last one is kept.
  program.report = [&](const std::string& line, int e) {
    error = line;
    err = e;
  };
  int status = 0;
  {
    Unlocked unlocked;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    program.console_fd = null_fd;
    status = studies::SolveIntoFolder(program, out, "");
    if (null_fd >= 0) ::close(null_fd);
  }
  if (status != 0) {
    // OSError(errno, message), with the program's exit status beside it.
    py::object e = err != 0 ? py::module_::import("builtins").attr("OSError")(err, error)
                            : py::module_::import("builtins").attr("OSError")(error);
    e.attr("status") = status;
    // Raised by the object's own type, because OSError called with an errno can return a subclass:
    // errno 2 gives a FileNotFoundError.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
    throw py::error_already_set();
  }
}

py::object Ages(const Solution& sol, const py::object& max_age) {
  // Read as a long long, so that a value too large for an int still reaches CheckMaxAge and gets
  // its answer there.
  const int j = studies::CheckMaxAge(CountOf<long long>(max_age, "max_age"));
  std::vector<AgeRow> rows;
  {
    Unlocked unlocked;
    rows = studies::AgeTable(sol.run().s, j);
  }
  py::dict columns;
  py::list index, open;
  for (const AgeRow& r : rows) {
    index.append(r.age);
    open.append(r.open_ended);
  }
  for (size_t c = 0; c < std::size(studies::kAgeColumns); ++c) {
    py::list values;
    // Names and values are paired by position: AgeValues must give its numbers in the order of
    // kAgeColumns.
    for (const AgeRow& r : rows) values.append(studies::AgeValues(r)[c]);
    columns[studies::kAgeColumns[c]] = values;
  }
  columns["open_ended"] = open;
  const py::object pandas = py::module_::import("pandas");
  py::object frame = pandas.attr("DataFrame")(
      columns, py::arg("index") = pandas.attr("Index")(index, py::arg("name") = "age"));
  return frame;
}

}  // namespace firm::python
