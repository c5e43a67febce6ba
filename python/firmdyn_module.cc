// python/firmdyn_module.cc - the solver from Python: import firmdyn.
//
// The module calls the same routines as the firmdyn program, so a solve,
// a sweep or a calibration gives the command line's bits. Parameters are
// keyword arguments with the names of firmdyn params: a str is read as text
// like --set, a float for a single-precision parameter is rounded to the
// nearest single, an int is an integer. Bad input raises ValueError (or
// TypeError for a wrong type) with the command line's message. The GIL is
// released while solving; Ctrl-C interrupts a sweep or a calibration
// within a fraction of a second with KeyboardInterrupt.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calibrate/calibration.h"
#include "cli/calibrate_args.h"
#include "cli/command.h"
#include "cli/param_text.h"
#include "cli/record.h"
#include "cli/sweep_axes.h"
#include "core/float_mode.h"
#include "program/flows.h"
#include "program/frame.h"
#include "stats/reference_values.h"
#include "sweep/pool.h"

namespace py = pybind11;

namespace firm::python {
namespace {

[[noreturn]] void Fail(const std::string& message) { throw py::value_error(message); }

Mode ModeOf(const std::string& mode) {
  if (mode == "wage") return Mode::kWage;
  if (mode == "fixed") return Mode::kFixed;
  Fail("--mode: " + mode + " not in {wage,fixed}");
}

// The text --set would be given for a Python value.
std::string Text(const py::handle& v) { return py::str(v).cast<std::string>(); }
std::string Repr(const py::handle& v) { return py::repr(v).cast<std::string>(); }

py::object Value(const ParamInfo& info, const Parameters& p) {
  switch (info.cls) {
    case ParamClass::kSingle:
    case ParamClass::kDouble:
      return py::float_(p.*info.real);
    case ParamClass::kInteger:
      return py::int_(p.*info.integer);
    case ParamClass::kWord:
      return py::str(WageMethodName(p.wage_method));
  }
  return py::none();
}

void SetOne(cli::ModelInput& input, const std::string& name, const py::handle& v) {
  const ParamInfo* info = FindParameter(name);
  if (py::isinstance<py::str>(v)) {
    if (std::string why = input.Set(name + "=" + Text(v)); !why.empty()) Fail(why);
    return;
  }
  const std::string shown = "--set " + name + "=" + Repr(v) + ": ";
  if (!info) {
    const std::string near = cli::NearestParameter(name);
    Fail(shown + "unknown parameter '" + name + "'" +
         (near.empty() ? "" : " (did you mean '" + near + "'?)"));
  }
  // Integers and reals of any type that says it is one (numpy's included).
  const bool is_bool = py::isinstance<py::bool_>(v);
  const bool integral = !is_bool && PyIndex_Check(v.ptr());
  const bool real = !is_bool && !integral &&
                    (PyFloat_Check(v.ptr()) || PyObject_HasAttrString(v.ptr(), "__float__"));
  if (!integral && !real) {
    throw py::type_error(shown + name + " takes a number or a str, not " +
                         py::str(py::type::of(v).attr("__name__")).cast<std::string>());
  }
  if (info->cls == ParamClass::kWord) throw py::type_error(shown + name + " takes a str");
  if (integral || info->cls == ParamClass::kInteger) {
    if (!integral) throw py::type_error(shown + name + " takes an int");
    const std::string text = py::str(py::int_(py::reinterpret_borrow<py::object>(v)));
    if (std::string why = input.Set(name + "=" + text); !why.empty()) Fail(why);
    return;
  }
  const double x = py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
  const double held = info->cls == ParamClass::kSingle ? Widen(static_cast<float>(x)) : x;
  if (std::string why = CheckRange(*info, held); !why.empty()) Fail(shown + name + ": " + why);
  input.given.insert(info->name);
  input.p.*info->real = held;
}

cli::ModelInput InputOf(const py::kwargs& kwargs) {
  cli::ModelInput input;
  for (const auto& [k, v] : kwargs) SetOne(input, Text(k), v);
  return input;
}

Parameters Checked(const cli::ModelInput& input) {
  try {
    cli::CheckModel(input.p);
  } catch (const cli::UsageError& e) {
    Fail(e.what());
  }
  return Resolved(input.p);
}

py::dict ParametersDict(const Parameters& p) {
  py::dict d;
  for (const ParamInfo& info : ParameterTable()) d[info.name] = Value(info, p);
  return d;
}

py::dict StatsDict(const Statistics& st) {
  py::dict d;
  for (const StatField& f : StatFields()) {
    const std::optional<double> v = f.get(st);
    d[f.name] = v ? py::object(py::float_(*v)) : py::none();
  }
  return d;
}

// An (na, nl) array from a state array stored a fastest (column-major).
template <class T>
py::array_t<T> Grid2(const std::vector<T>& x, int rows, int cols) {
  py::array_t<T, py::array::f_style> a({rows, cols});
  std::copy(x.begin(), x.end(), a.mutable_data());
  return a;
}

template <class T>
py::array_t<T> Grid1(const std::vector<T>& x) {
  py::array_t<T> a(static_cast<py::ssize_t>(x.size()));
  std::copy(x.begin(), x.end(), a.mutable_data());
  return a;
}

struct Solution {
  Mode mode;
  std::shared_ptr<Run> run;
};

// Runs given back by solutions that are gone, reused by the next solves:
// a fresh run would make the heap grow and shrink with every call, and the
// new pages cost as much as a solve at the default grid.
class SpareRuns {
 public:
  // A spare run, or none (the caller makes one).
  std::unique_ptr<Run> Take() {
    std::lock_guard<std::mutex> lock(m_);
    if (spare_.empty()) return nullptr;
    std::unique_ptr<Run> run = std::move(spare_.back());
    spare_.pop_back();
    return run;
  }
  // `run` shared; it comes back here when its last owner lets it go.
  std::shared_ptr<Run> Share(std::unique_ptr<Run> run) {
    return std::shared_ptr<Run>(run.release(), [this](Run* r) { Give(r); });
  }

 private:
  void Give(Run* r) {
    std::unique_ptr<Run> run(r);
    std::lock_guard<std::mutex> lock(m_);
    if (spare_.size() < kKept) spare_.push_back(std::move(run));
  }
  static constexpr size_t kKept = 4;
  std::mutex m_;
  std::vector<std::unique_ptr<Run>> spare_;
};

SpareRuns& Spares() {
  static SpareRuns* spares = new SpareRuns;  // never destroyed: solutions may outlive the module
  return *spares;
}

Solution Solve(const std::string& mode_name, const py::kwargs& kwargs) {
  const Mode mode = ModeOf(mode_name);
  const Parameters p = Checked(InputOf(kwargs));
  Solution sol{mode, nullptr};
  {
    py::gil_scoped_release release;
    FlushToZeroScope flush_to_zero;
    std::unique_ptr<Run> run = Spares().Take();
    SolveQuietly(mode, p, run);
    sol.run = Spares().Share(std::move(run));
  }
  return sol;
}

void Write(const Solution& sol, const std::string& folder) {
  if (folder.empty()) Fail("--out: no folder given");
  ProgramSetup program;
  program.mode = sol.mode;
  program.name = "firmdyn";
  program.params = sol.run->s.p;
  std::string error;
  program.report = [&error](const std::string& line) { error = line; };
  int status = 0;
  {
    py::gil_scoped_release release;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    program.console_fd = null_fd;
    status = cli::SolveIntoFolder(program, folder, "");
    if (null_fd >= 0) ::close(null_fd);
  }
  if (status != 0) {
    PyErr_SetObject(PyExc_OSError, py::make_tuple(status, error).ptr());
    throw py::error_already_set();
  }
}

// Polled while the GIL is released: true to go on, false after Ctrl-C.
bool NoInterrupt(bool& interrupted) {
  py::gil_scoped_acquire acquire;
  if (PyErr_CheckSignals() != 0) {
    interrupted = true;
    return false;
  }
  return true;
}

int Jobs(const py::object& jobs) {
  if (jobs.is_none()) return sweep::AvailableCores();
  if (!py::isinstance<py::int_>(jobs) || py::isinstance<py::bool_>(jobs)) {
    throw py::type_error("--jobs: jobs takes an int");
  }
  const long long n = jobs.cast<long long>();
  if (n < 1) Fail("--jobs: must be at least 1");
  return static_cast<int>(std::min<long long>(n, 1 << 20));
}

std::string AxisText(const std::string& name, const py::handle& values) {
  if (py::isinstance<py::tuple>(values)) {
    const py::tuple t = values.cast<py::tuple>();
    if (t.size() != 3)
      Fail("--vary " + name + "=" + Repr(values) + ": a tuple is (FROM, TO, COUNT)");
    return name + "=" + Repr(t[0]) + ":" + Repr(t[1]) + ":" + Repr(t[2]);
  }
  if (py::isinstance<py::str>(values) || !py::isinstance<py::sequence>(values)) {
    throw py::type_error("--vary " + name + ": a list of values or a tuple (FROM, TO, COUNT)");
  }
  std::string text = name + "=";
  bool first = true;
  for (const py::handle& v : values.cast<py::sequence>()) {
    text += (first ? "" : ",") + (py::isinstance<py::str>(v) ? Text(v) : Repr(v));
    first = false;
  }
  return text;
}

py::object Sweep(const std::string& mode_name, const py::dict& vary, const py::object& jobs,
                 const py::kwargs& kwargs) {
  const Mode mode = ModeOf(mode_name);
  const cli::ModelInput input = InputOf(kwargs);
  sweep::Grid grid;
  if (vary.empty()) Fail("--vary: at least one parameter to vary");
  for (const auto& [k, v] : vary) {
    const std::string text = AxisText(Text(k), v);
    sweep::Axis axis;
    if (std::string why = cli::ParseAxis(text, axis); !why.empty()) Fail(why);
    if (input.given.count(axis.info->name)) {
      Fail("--vary " + text + ": " + axis.info->name + " is also given by --set");
    }
    if (std::string why = grid.Add(std::move(axis)); !why.empty())
      Fail("--vary " + text + ": " + why);
  }
  if (std::string why = grid.CheckAll(input.p); !why.empty()) Fail(why);
  const int n_jobs = Jobs(jobs);
  std::vector<std::string> rows(static_cast<size_t>(grid.size()));
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    sweep::SolveAll(
        grid.size(), {n_jobs, mode}, [&](int64_t i) { return Resolved(grid.Point(input.p, i)); },
        [&](int64_t i, const Run& run) {
          rows[static_cast<size_t>(i)] = std::to_string(i) + "," + cli::RecordRow(mode, run);
        },
        [&] { return NoInterrupt(interrupted); });
  }
  if (interrupted) throw py::error_already_set();
  std::string csv = cli::RecordHeader(true);
  for (const std::string& r : rows) csv += r;
  const py::object pandas = py::module_::import("pandas");
  const py::object io = py::module_::import("io");
  return pandas.attr("read_csv")(
      io.attr("StringIO")(csv), py::arg("float_precision") = "round_trip",
      py::arg("keep_default_na") = false, py::arg("na_values") = py::make_tuple("", "nan"));
}

py::object Calibrate(const py::dict& free, const py::object& targets, const std::string& mode_name,
                     const py::object& jobs, unsigned long long seed, long long max_evals,
                     const py::kwargs& kwargs) {
  const Mode mode = ModeOf(mode_name);
  const cli::ModelInput input = InputOf(kwargs);
  calibrate::Problem problem;
  problem.base = Checked(input);
  problem.mode = mode;
  try {
    if (free.empty()) Fail("--free: at least one parameter to calibrate");
    for (const auto& [k, v] : free) {
      if (!py::isinstance<py::tuple>(v) || v.cast<py::tuple>().size() != 2) {
        throw py::type_error("--free " + Text(k) + ": bounds are a tuple (LO, HI)");
      }
      const py::tuple b = v.cast<py::tuple>();
      problem.free.push_back(cli::ParseFree(Text(k) + "=" + Repr(b[0]) + ":" + Repr(b[1]), input));
    }
    if (targets.is_none()) {
      for (const Target& t : kReportTargets)
        problem.targets.push_back({FindStat(t.stat), t.value, 1.0});
    } else {
      if (!py::isinstance<py::dict>(targets)) throw py::type_error("--target: targets is a dict");
      for (const auto& [k, v] : targets.cast<py::dict>()) {
        std::string text = Text(k) + "=";
        if (py::isinstance<py::tuple>(v)) {
          const py::tuple t = v.cast<py::tuple>();
          if (t.size() != 2) throw py::type_error("--target " + Text(k) + ": (VALUE, WEIGHT)");
          text += Repr(t[0]) + "@" + Repr(t[1]);
        } else {
          text += Repr(v);
        }
        problem.targets.push_back(cli::ParseTarget(text, mode));
      }
    }
  } catch (const cli::UsageError& e) {
    Fail(e.what());
  }
  if (max_evals < 1) Fail("--max-evals: must be at least 1");
  problem.max_evals = max_evals;
  problem.jobs = Jobs(jobs);
  problem.seed = seed;
  bool interrupted = false;
  calibrate::Result r;
  {
    py::gil_scoped_release release;
    r = calibrate::Calibrate(problem, {}, [&] { return NoInterrupt(interrupted); });
  }
  if (interrupted) throw py::error_already_set();
  py::dict free_out, targets_out;
  for (const auto& f : problem.free) {
    const double v = r.best.*f.info->real;
    py::dict row;
    row["value"] = v;
    row["lower"] = f.lo;
    row["upper"] = f.hi;
    row["on_bound"] = v <= f.lo ? "lower" : v >= f.hi ? "upper" : "no";
    free_out[f.info->name] = row;
  }
  for (size_t i = 0; i < problem.targets.size(); ++i) {
    const auto& t = problem.targets[i];
    const double m = r.model_values[i];
    py::dict row;
    row["model"] = m;
    row["target"] = t.value;
    row["deviation"] = t.value == 0.0 ? m - t.value : (m - t.value) / t.value;
    row["weight"] = t.weight;
    targets_out[t.stat->name] = row;
  }
  const py::object ns = py::module_::import("types").attr("SimpleNamespace");
  return ns(py::arg("parameters") = ParametersDict(r.best), py::arg("free") = free_out,
            py::arg("targets") = targets_out, py::arg("loss") = r.loss,
            py::arg("converged") = r.converged, py::arg("evaluations") = r.evaluations,
            py::arg("seconds") = r.seconds, py::arg("stopped") = r.stop_reason);
}

}  // namespace
}  // namespace firm::python

PYBIND11_MODULE(firmdyn, m) {
  using namespace firm;
  using namespace firm::python;
  m.doc() =
      "The stationary equilibrium of an industry of heterogeneous firms.\n\n"
      "solve() one model, sweep() a grid of models into a DataFrame, calibrate() free\n"
      "parameters to target statistics; parameters() lists the parameters. Results are\n"
      "the firmdyn command line's, bit for bit.";

  m.def(
      "parameters",
      [] {
        py::list out;
        const Parameters defaults = Resolved(Parameters{});
        for (const ParamInfo& info : ParameterTable()) {
          py::dict d;
          d["name"] = info.name;
          d["default"] = Value(info, defaults);
          d["class"] = ClassName(info.cls);
          d["range"] = info.range;
          d["meaning"] = info.meaning;
          out.append(d);
        }
        return out;
      },
      "Every parameter: a list of dicts with name, default (as held), class, range, meaning.");

  py::class_<Solution>(m, "Solution", "A solved model: statistics, loop counts and arrays.")
      .def_property_readonly("mode", [](const Solution& s) { return ModeName(s.mode); })
      .def_property_readonly(
          "stats", [](const Solution& s) { return StatsDict(s.run->st); },
          "The statistics, keyed by the CSV record's names (None: not of this mode).")
      .def_property_readonly(
          "converged", [](const Solution& s) { return s.run->counts.converged; },
          "True when no loop stopped at its cap, on a NaN or a failure.")
      .def_property_readonly(
          "iterations",
          [](const Solution& s) {
            py::dict d;
            d["wage_iterations"] = s.run->counts.wage_iterations;
            d["value_sweeps"] = s.run->counts.value_sweeps;
            d["dist_steps"] = s.run->counts.dist_steps;
            return d;
          },
          "wage_iterations, value_sweeps (over every solve) and dist_steps.")
      .def_property_readonly(
          "parameters", [](const Solution& s) { return ParametersDict(s.run->s.p); },
          "Every parameter as held.")
      .def_property_readonly(
          "agrid", [](const Solution& s) { return Grid1(s.run->s.agrid); },
          "Log productivity points (na).")
      .def_property_readonly(
          "ellgrid", [](const Solution& s) { return Grid1(s.run->s.ellgrid); },
          "Employment levels (nl).")
      .def_property_readonly(
          "tra", [](const Solution& s) { return Grid2(s.run->s.tra, s.run->s.na, s.run->s.na); },
          "tra[a - 1, a' - 1]: probability of a' next period from a (na x na).")
      .def_property_readonly(
          "W", [](const Solution& s) { return Grid2(s.run->s.W, s.run->s.na, s.run->s.nl); },
          "W[a - 1, n - 1]: value of state (a, n) (na x nl).")
      .def_property_readonly(
          "DecN", [](const Solution& s) { return Grid2(s.run->s.DecN, s.run->s.na, s.run->s.nl); },
          "DecN[a - 1, n - 1]: chosen employment index, 1-based (na x nl).")
      .def_property_readonly(
          "DecX", [](const Solution& s) { return Grid2(s.run->s.DecX, s.run->s.na, s.run->s.nl); },
          "DecX[a - 1, n - 1]: 1 when the firm exits (na x nl).")
      .def_property_readonly(
          "Mu", [](const Solution& s) { return Grid2(s.run->s.Mu, s.run->s.na, s.run->s.nl); },
          "Mu[a - 1, n - 1]: stationary mass of firms (na x nl).")
      .def_property_readonly(
          "NormMuSurv",
          [](const Solution& s) { return Grid2(s.run->st.NormMuSurv, s.run->s.na, s.run->s.nl); },
          "NormMuSurv[a - 1, n - 1]: incumbents' distribution, normalised (na x nl).")
      .def("write", &Write, py::arg("folder"),
           "Writes the log, the twelve result files and model.conf into folder, as\n"
           "firmdyn solve --out does (created with its parents). Raises OSError(status, message).")
      .def("__repr__", [](const Solution& s) {
        return "<firmdyn.Solution " + std::string(ModeName(s.mode)) +
               " na=" + std::to_string(s.run->s.na) + " nl=" + std::to_string(s.run->s.nl) +
               (s.run->counts.converged ? " converged>" : " not converged>");
      });

  m.def("solve", &Solve, py::arg("mode") = "wage",
        "solve(mode='wage', **parameters) -> Solution\n\n"
        "Solves one model: mode 'wage' finds the free-entry wage, 'fixed' solves at the\n"
        "parameter wage. Parameters by name (see parameters()); a float for a single-precision\n"
        "parameter is rounded to the nearest single, a str is read like --set.");
  m.def("sweep", &Sweep, py::arg("mode") = "wage", py::arg("vary") = py::dict(),
        py::arg("jobs") = py::none(),
        "sweep(mode='wage', vary={...}, jobs=None, **parameters) -> pandas.DataFrame\n\n"
        "Solves the Cartesian product of vary (a list is values, a tuple FROM, TO, COUNT; the\n"
        "last key varies fastest) on jobs workers (default: every core). The frame has the\n"
        "columns of firmdyn sweep's CSV, in point order.");
  m.def("calibrate", &Calibrate, py::arg("free"), py::arg("targets") = py::none(),
        py::arg("mode") = "fixed", py::arg("jobs") = py::none(), py::arg("seed") = 0,
        py::arg("max_evals") = 2000,
        "calibrate(free={'cf': (10, 30)}, targets=None, mode='fixed', jobs=None, seed=0,\n"
        "          max_evals=2000, **parameters) -> result\n\n"
        "Chooses the free parameters within their bounds to meet the targets (a dict of\n"
        "statistic -> value or (value, weight); default: the report's eight targets). The\n"
        "result has parameters, free, targets (model, target, deviation, weight), loss,\n"
        "converged, evaluations, seconds and stopped (why the search stopped).");
}
