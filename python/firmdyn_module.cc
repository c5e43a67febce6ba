// python/firmdyn_module.cc - the solver from Python: import firmdyn.
//
// The module calls the same routines as the firmdyn program, so a solve,
// a sweep or a calibration gives the command line's bits. Parameters are
// keyword arguments with the names of firmdyn params: a str is read as text
// like --set, a float for a single-precision parameter is rounded to the
// nearest single, an int is an integer. Bad input raises ValueError (or
// TypeError for a wrong type) with the command line's message. The GIL is
// released while solving; Ctrl-C interrupts a sweep or a calibration
// within a fraction of a second with KeyboardInterrupt. The long calls take
// progress=: True draws a tqdm bar (tqdm is imported then, and only then: the
// module imports without it), a callable is called as progress(done, total);
// both are fed on the calling thread, the GIL held, from the library's own
// counts (tasks::DoneCount, the calibration's evaluations), as the command line's
// progress lines are.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <chrono>

#include "calibrate/calibration.h"
#include "input/model_spec.h"
#include "input/param_text.h"  // ValueText
#include "program/flows.h"
#include "program/warnings.h"
#include "studies/ages.h"
#include "studies/compare.h"
#include "studies/simulate.h"
#include "studies/transition.h"
#include "tasks/memory.h"
#include "sweep/record.h"
#include "studies/refine.h"
#include "studies/solve_folder.h"
#include "sweep/sweep_plan.h"
#include "tasks/done_count.h"

namespace py = pybind11;

namespace firm::python {
namespace {

std::string Text(const py::handle& v) { return py::str(v).cast<std::string>(); }

std::string TypeName(const py::handle& v) {
  return py::str(py::type::of(v).attr("__name__")).cast<std::string>();
}

py::object Value(const ParamInfo& info, const Parameters& p) {
  switch (info.cls) {
    case ParamClass::kSingle:
    case ParamClass::kDouble:
      return py::float_(p.*info.real);
    case ParamClass::kInteger:
      return py::int_(p.*info.integer);
    case ParamClass::kWord:
      return py::str(WordOf(info, p));
  }
  return py::none();
}

// numpy's module when the interpreter has loaded it: a value can be one of
// its types only then.
py::object LoadedNumpy() {
  const py::dict modules = py::module_::import("sys").attr("modules");
  return modules.contains("numpy") ? py::object(modules["numpy"]) : py::object(py::none());
}

// A Python value as the library's: a str as text, an integer (numpy's
// included) as an integer, anything with __float__ as a real, a 0-d numpy
// array as its element. Throws TypeError naming `what` for anything else:
// a bool (Python's or numpy's), an array of any other shape.
ParamValue ValueOf(const py::handle& v, const std::string& what) {
  if (py::isinstance<py::str>(v)) return Text(v);
  const py::object np = LoadedNumpy();
  if (!np.is_none()) {
    if (py::isinstance(v, np.attr("ndarray"))) {
      const py::tuple shape = v.attr("shape");
      if (shape.size() == 0) return ValueOf(v.attr("item")(), what);
      throw py::type_error(what + " takes a number or a str, not an array of shape " +
                           Text(py::repr(shape)));
    }
    if (py::isinstance(v, np.attr("bool_"))) {
      throw py::type_error(what + " takes a number or a str, not " + TypeName(v));
    }
  }
  const bool is_bool = py::isinstance<py::bool_>(v);
  if (!is_bool && PyIndex_Check(v.ptr())) {
    PyObject* index = PyNumber_Index(v.ptr());
    if (index == nullptr) throw py::error_already_set();
    const py::int_ i = py::reinterpret_steal<py::int_>(index);
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    // Too large for a long long: its digits, which the reader finds out of range.
    if (overflow != 0) return Text(i);
    return x;
  }
  if (!is_bool && (PyFloat_Check(v.ptr()) || PyObject_HasAttrString(v.ptr(), "__float__"))) {
    return py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
  }
  throw py::type_error(what + " takes a number or a str, not " + TypeName(v));
}

ModelSpec SpecOf(const std::string& mode, const py::kwargs& kwargs) {
  ModelSpec spec;
  spec.SetMode(mode);
  for (const auto& [k, v] : kwargs) {
    const std::string name = Text(k);
    const ParamValue value = ValueOf(v, "--set " + name + "=" + Text(py::repr(v)) + ": " + name);
    if (const ParamInfo* info = FindParameter(name)) {
      const std::string shown = "--set " + name + "=" + ValueShown(value) + ": " + name;
      if (info->cls == ParamClass::kWord && !std::holds_alternative<std::string>(value)) {
        throw py::type_error(shown + " takes a str");
      }
      if (info->cls == ParamClass::kInteger && std::holds_alternative<double>(value)) {
        throw py::type_error(shown + " takes an int");
      }
    }
    spec.Set(name, value);
  }
  return spec;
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
py::array_t<T> Array2(const std::vector<T>& x, int rows, int cols) {
  py::array_t<T, py::array::f_style> a({rows, cols});
  std::copy(x.begin(), x.end(), a.mutable_data());
  return a;
}

template <class T>
py::array_t<T> Array1(const std::vector<T>& x) {
  py::array_t<T> a(static_cast<py::ssize_t>(x.size()));
  std::copy(x.begin(), x.end(), a.mutable_data());
  return a;
}

// The addresses of the Solution objects that exist.
class Live {
 public:
  void Add(const void* p) {
    std::lock_guard<std::mutex> lock(m_);
    objects_.insert(p);
  }
  void Remove(const void* p) {
    std::lock_guard<std::mutex> lock(m_);
    objects_.erase(p);
  }
  bool Has(const void* p) {
    std::lock_guard<std::mutex> lock(m_);
    return objects_.count(p) != 0;
  }

 private:
  std::mutex m_;
  std::set<const void*> objects_;
};

Live& LiveSolutions() {
  static Live* live = new Live;  // never destroyed: solutions may outlive the module
  return *live;
}

// A solved model; its mode is that of its statistics. Every Solution that
// exists was made by solve(): an object that Python makes around the
// constructor (the base type's __new__) holds no model, is not among the
// live ones, and every access to it raises TypeError instead of reading it.
class Solution {
 public:
  explicit Solution(std::shared_ptr<Run> run) : run_(std::move(run)) { LiveSolutions().Add(this); }
  Solution(const Solution& o) : run_(o.run_) { LiveSolutions().Add(this); }
  Solution(Solution&& o) noexcept : run_(std::move(o.run_)) { LiveSolutions().Add(this); }
  Solution& operator=(const Solution&) = delete;
  ~Solution() { LiveSolutions().Remove(this); }

  const Run& run() const { return *checked(); }
  Run* mutable_run() const { return checked().get(); }

 private:
  const std::shared_ptr<Run>& checked() const {
    if (!LiveSolutions().Has(this) || !run_) {
      throw py::type_error(
          "this firmdyn.Solution holds no model: solutions come from firmdyn.solve()");
    }
    return run_;
  }
  std::shared_ptr<Run> run_;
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

// The calls that run without the GIL, and the interpreter's exit. At exit
// (an atexit callback, which runs before the interpreter stops its other
// threads) every such call is told to stop and waited for, so that no
// worker thread outlives the teardown. A call in a daemon thread then never
// takes the GIL again: the interpreter would end that thread inside the
// call, unwinding through its workers. It parks instead, holding nothing.
class Calls {
 public:
  static Calls& Get() {
    static Calls* calls = new Calls;  // never destroyed: daemon threads may still hold it
    return *calls;
  }
  bool exiting() const { return exiting_.load(); }
  void Enter() {
    std::lock_guard<std::mutex> lock(m_);
    ++active_;
  }
  void Leave() {
    {
      std::lock_guard<std::mutex> lock(m_);
      --active_;
      left_.notify_all();
    }
    if (exiting_.load()) {
      for (;;) ::pause();
    }
  }
  // With the GIL held, from the atexit callback.
  void Exit() {
    exiting_ = true;
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock(m_);
    left_.wait(lock, [&] { return active_ == 0; });
  }

 private:
  std::atomic<bool> exiting_{false};
  std::mutex m_;
  std::condition_variable left_;
  int active_ = 0;
};

// The GIL released for a call, which the exit waits for (see Calls).
class Unlocked {
 public:
  Unlocked() { Calls::Get().Enter(); }
  ~Unlocked() { Calls::Get().Leave(); }  // before `release_` takes the GIL back
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  py::gil_scoped_release release_;
};

// Polled while the GIL is released: true to go on, false after Ctrl-C or
// once the interpreter exits (then without taking the GIL).
bool NoInterrupt(bool& interrupted) {
  if (Calls::Get().exiting()) return false;
  py::gil_scoped_acquire acquire;
  if (PyErr_CheckSignals() != 0) {
    interrupted = true;
    return false;
  }
  return true;
}

// "solve at mode=fixed, cf=35": the call and the parameters it set, as held
// in p. Each warning ends with it, so that Python's filter, which shows a
// text once per place, does not hide one model's problem behind another's.
std::string CallText(const char* call, const std::string& mode_name, const py::kwargs& kwargs,
                     const Parameters& p) {
  std::string out = std::string(call) + " at mode=" + mode_name;
  for (const auto& [k, v] : kwargs) {
    if (const ParamInfo* info = FindParameter(Text(k))) {
      out += ", " + std::string(info->name) + "=" + ValueText(*info, p);
    }
  }
  return out;
}

// Each warning through warnings.warn: a ConvergenceWarning for a loop that
// did not converge, a ModelWarning for the model's (both RuntimeWarnings);
// the text is the command line's, then the call in brackets.
void Warn(const std::vector<RunWarning>& warnings, const std::string& call) {
  if (warnings.empty()) return;
  const py::object warn = py::module_::import("warnings").attr("warn");
  const py::object firmdyn = py::module_::import("firmdyn");
  for (const RunWarning& w : warnings) {
    warn(w.text + " (" + call + ")",
         firmdyn.attr(IsConvergence(w.kind) ? "ConvergenceWarning" : "ModelWarning"), 2);
  }
}

// The progress= of a long call: None (or False) shows nothing, True a tqdm
// bar, a callable is called as progress(done, total) when done has moved and
// once at the end. Made, shown and closed with the GIL held.
class Progress {
 public:
  Progress(const py::object& progress, int64_t total, const char* unit) : total_(total) {
    if (progress.is_none()) return;
    if (py::isinstance<py::bool_>(progress)) {
      if (!progress.cast<bool>()) return;
      py::object tqdm;
      try {
        tqdm = py::module_::import("tqdm").attr("tqdm");
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        PyErr_SetString(PyExc_ImportError,
                        "progress=True draws a tqdm bar, and tqdm is not installed (Debian: "
                        "python3-tqdm); progress=callable(done, total) needs nothing");
        throw py::error_already_set();
      }
      bar_ = tqdm(py::arg("total") = total, py::arg("unit") = unit);
      return;
    }
    if (!PyCallable_Check(progress.ptr())) {
      throw py::type_error("progress: None, True (a tqdm bar) or a callable(done, total), not " +
                           TypeName(progress));
    }
    call_ = progress;
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() {
    if (bar_) {
      try {
        bar_.attr("close")();
      } catch (py::error_already_set& e) {
        e.discard_as_unraisable(__func__);
      }
    }
  }

  void Show(int64_t done) {
    if (done != shown_) Tell(done);
  }
  // The last count, told at least once; the bar closes, left on the screen.
  void Finish(int64_t done) {
    if (done != shown_ || !told_) Tell(done);
    if (bar_) {
      py::object bar = std::move(bar_);
      bar.attr("close")();
    }
  }

 private:
  void Tell(int64_t done) {
    if (bar_) bar_.attr("update")(done - shown_);
    if (call_) call_(done, total_);
    shown_ = done;
    told_ = true;
  }
  int64_t total_;
  int64_t shown_ = 0;
  bool told_ = false;
  py::object bar_, call_;
};

// A long call's poll, made on the calling thread while the GIL is released:
// the interpreter's exit and Ctrl-C first, then the progress shown with the
// count `done` returns. After Ctrl-C, or when the progress raised, it keeps
// the exception and returns false; the call then ends and Raise() throws it.
class Poll {
 public:
  Poll(Progress& progress, std::function<int64_t()> done)
      : progress_(progress), done_(std::move(done)) {}
  bool operator()() {
    if (Calls::Get().exiting()) return false;  // without taking the GIL
    py::gil_scoped_acquire acquire;
    if (failure_) return false;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      progress_.Show(done_());
    } catch (py::error_already_set& e) {
      failure_.emplace(std::move(e));
      return false;
    }
    return true;
  }
  // With the GIL held, once the call is over: its exception, or its last count.
  void Raise() {
    if (failure_) throw *failure_;
    progress_.Finish(done_());
  }

 private:
  Progress& progress_;
  std::function<int64_t()> done_;
  std::optional<py::error_already_set> failure_;
};

Solution Solve(const std::string& mode_name, const py::kwargs& kwargs) {
  const ModelSpec spec = SpecOf(mode_name, kwargs);
  const Parameters p = spec.Checked();
  std::shared_ptr<Run> solved;
  bool interrupted = false;
  {
    Unlocked unlocked;
    std::unique_ptr<Run> run = Spares().Take();
    // The solve runs on a thread of its own while this one polls: only the
    // main thread sees Ctrl-C, and a large model takes long to solve.
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;
    std::thread solver([&] {
      try {
        SolveQuietly(spec.mode, p, run, &stop);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(m);
      done = true;
      ended.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(m);
      while (!ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
        lock.unlock();
        if (!stop.load() && !NoInterrupt(interrupted)) stop = true;
        lock.lock();
      }
    }
    solver.join();
    if (failure && !stop.load()) std::rethrow_exception(failure);
    if (!stop.load()) solved = Spares().Share(std::move(run));
  }
  if (interrupted) throw py::error_already_set();
  if (!solved) {  // a stop is Ctrl-C or the exit, which never comes back here
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
  Solution sol(std::move(solved));
  Warn(RunWarnings(sol.run()), CallText("solve", mode_name, kwargs, p));
  return sol;
}

// Writes the solution as it is: its report's lines in the log, its result
// files and model.conf; nothing is solved again.
void Write(const Solution& sol, const py::object& folder) {
  const py::object os = py::module_::import("os");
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
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
    throw py::error_already_set();
  }
}

// An integer argument as the library takes it; TypeError naming `option` otherwise.
int64_t WholeNumber(const py::object& v, const std::string& option) {
  if (!py::isinstance<py::int_>(v) || py::isinstance<py::bool_>(v)) {
    throw py::type_error(option + " takes an int, not " + TypeName(v));
  }
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  return overflow > 0 ? LLONG_MAX : overflow < 0 ? LLONG_MIN : n;
}

// The table of firms by age, indexed by age (the older firms' row at
// max_age + 1, open_ended True).
py::object Ages(const Solution& sol, const py::object& max_age) {
  const int j = studies::CheckMaxAge(WholeNumber(max_age, "--max-age"));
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
    for (const AgeRow& r : rows) values.append(studies::AgeValues(r)[c]);
    columns[studies::kAgeColumns[c]] = values;
  }
  columns["open_ended"] = open;
  const py::object pandas = py::module_::import("pandas");
  py::object frame = pandas.attr("DataFrame")(
      columns, py::arg("index") = pandas.attr("Index")(index, py::arg("name") = "age"));
  return frame;
}

int Jobs(const py::object& jobs) {
  if (jobs.is_none()) return sweep::WorkerCount(std::nullopt);
  if (!py::isinstance<py::int_>(jobs) || py::isinstance<py::bool_>(jobs)) {
    throw py::type_error("--jobs: jobs takes an int");
  }
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(jobs.ptr(), &overflow);
  return sweep::WorkerCount(overflow > 0 ? LLONG_MAX : overflow < 0 ? LLONG_MIN : n);
}

// The workers whose models fit in memory; a ResourceWarning when fewer than
// asked for, MemoryError when none.
int FitWorkers(int jobs, int64_t bytes_each) {
  std::string note;
  try {
    jobs = tasks::FitWorkers(jobs, bytes_each, note);
  } catch (const RunError& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
    throw py::error_already_set();
  }
  if (!note.empty()) {
    py::module_::import("warnings")
        .attr("warn")(note, py::module_::import("builtins").attr("ResourceWarning"));
  }
  return jobs;
}

sweep::AxisInput AxisOf(const std::string& name, const py::handle& values) {
  sweep::AxisInput in;
  in.name = name;
  const std::string what = "--vary " + name;
  if (py::isinstance<py::tuple>(values)) {
    const py::tuple t = values.cast<py::tuple>();
    if (t.size() != 3) {
      throw py::value_error(what + "=" + Text(py::repr(values)) + ": a tuple is (FROM, TO, COUNT)");
    }
    in.is_range = true;
    in.from = ValueOf(t[0], what + ": FROM");
    in.to = ValueOf(t[1], what + ": TO");
    in.count = ValueOf(t[2], what + ": COUNT");
    return in;
  }
  if (py::isinstance<py::str>(values) || !py::isinstance<py::sequence>(values)) {
    throw py::type_error(what + ": a list of values or a tuple (FROM, TO, COUNT)");
  }
  for (const py::handle& v : values.cast<py::sequence>()) in.list.push_back(ValueOf(v, what));
  return in;
}

// A sweep's frame, column by column, as pandas reads the sweep's CSV file
// (round-trip floats, "" and "nan" as NaN): a word column (the mode, the
// word parameters, dist_stop) holds its words, a column whose every value is
// written as an integer is int64, any other float64.
class Columns {
 public:
  Columns(const std::string& header, size_t rows) {
    std::set<std::string> words = {"mode", "dist_stop"};
    for (const ParamInfo& info : ParameterTable()) {
      if (info.cls == ParamClass::kWord) words.insert(info.name);
    }
    const std::string names = header.substr(0, header.size() - 1);  // without its line end
    for (const std::string_view name : SplitFields(names)) {
      Column c;
      c.name = std::string(name);
      c.words = words.count(c.name) != 0;
      if (c.words) {
        c.text.resize(rows);
      } else {
        c.values.resize(rows);
      }
      columns_.push_back(std::move(c));
    }
  }

  void Put(size_t j, const std::string& row) {
    size_t at = 0;
    for (Column& c : columns_) {
      const size_t end = std::min(row.find_first_of(",\n", at), row.size());
      const std::string_view field(row.data() + at, end - at);
      at = end + 1;
      if (c.words) {
        c.text[j] = std::string(field);
        continue;
      }
      if (field.empty() || field == "nan") {
        c.values[j] = std::nan("");
        c.integers = false;
        continue;
      }
      const std::string text(field);
      c.values[j] = std::strtod(text.c_str(), nullptr);
      c.integers = c.integers && text.find_first_not_of("-0123456789") == std::string::npos;
    }
  }

  py::object Frame() const {
    const py::object pandas = py::module_::import("pandas");
    py::dict data;
    for (const Column& c : columns_) {
      if (c.words) {
        py::list words;
        for (const std::string& w : c.text) words.append(py::str(w));
        data[py::str(c.name)] = pandas.attr("array")(words, py::arg("dtype") = "object");
      } else if (c.integers) {
        py::array_t<int64_t> a(static_cast<py::ssize_t>(c.values.size()));
        int64_t* out = a.mutable_data();
        for (size_t i = 0; i < c.values.size(); ++i) out[i] = static_cast<int64_t>(c.values[i]);
        data[py::str(c.name)] = a;
      } else {
        py::array_t<double> a(static_cast<py::ssize_t>(c.values.size()));
        std::copy(c.values.begin(), c.values.end(), a.mutable_data());
        data[py::str(c.name)] = a;
      }
    }
    return pandas.attr("DataFrame")(data);
  }

 private:
  struct Column {
    std::string name;
    bool words = false;
    bool integers = true;  // every value written as an integer
    std::vector<double> values;
    std::vector<std::string> text;
  };
  std::vector<Column> columns_;
};

py::object Sweep(const std::string& mode_name, const py::dict& vary, const py::dict& zip,
                 const py::object& jobs, const py::object& progress, const py::kwargs& kwargs) {
  const ModelSpec spec = SpecOf(mode_name, kwargs);
  std::vector<sweep::AxisInput> axes;
  for (const auto& [k, v] : vary) {
    axes.push_back(AxisOf(Text(k), v));
    if (!zip.contains(k)) continue;
    const py::handle with = zip[k];
    if (!py::isinstance<py::dict>(with)) {
      throw py::type_error("--zip: zip[" + Text(py::repr(k)) + "] is a dict NAME -> values");
    }
    for (const auto& [zk, zv] : with.cast<py::dict>())
      axes.back().zipped.push_back(AxisOf(Text(zk), zv));
  }
  for (const auto& [k, v] : zip) {
    if (!vary.contains(k)) throw py::value_error("--zip: " + Text(k) + " is not varied");
  }
  sweep::SweepPlan plan = sweep::MakeSweepPlan(spec, axes, sweep::Shard{}, Jobs(jobs));
  plan.jobs = FitWorkers(plan.Workers(), plan.WorkerBytes());
  // The frame's columns are filled as the rows come, so the sweep holds
  // about what the frame holds, not its rows' text as well.
  Columns columns(sweep::RecordHeader(true), static_cast<size_t>(plan.count));
  std::vector<uint8_t> warnings(static_cast<size_t>(plan.count), 0);
  Progress shown(progress, plan.count, "point");
  tasks::DoneCount solved;
  Poll poll(shown, [&] { return solved.done(); });
  {
    Unlocked unlocked;
    std::mutex m;
    sweep::SolvePoints(
        plan, 0,
        [&](int64_t j, std::string row, bool, bool, uint8_t bits) {
          std::lock_guard<std::mutex> lock(m);
          columns.Put(static_cast<size_t>(j), row);
          warnings[static_cast<size_t>(j)] = bits;
        },
        [&] { return poll(); }, tasks::Alone(), &solved);
  }
  poll.Raise();
  WarningTally tally;
  for (int64_t j = 0; j < plan.count; ++j) tally.Add(j, warnings[static_cast<size_t>(j)]);
  Warn(tally.Summary(plan.count), CallText("sweep", mode_name, kwargs, Resolved(plan.model.p)));
  return columns.Frame();
}

// Levels are a list of grid sizes, whatever the sequence.
sweep::AxisInput LevelsOf(const char* name, const py::object& seq) {
  const std::string what = std::string(name == std::string("na") ? "--levels" : "--nl-levels");
  if (py::isinstance<py::str>(seq) || !py::isinstance<py::sequence>(seq)) {
    throw py::type_error(what + ": a list of grid sizes");
  }
  sweep::AxisInput in;
  in.name = name;
  // Messages show the levels as Python wrote them: 20.0 is not 20.
  for (const py::handle& v : seq.cast<py::sequence>()) {
    in.list.push_back(ValueOf(v, what));
    in.shown += (in.shown.empty() ? "" : ",") + Text(py::repr(v));
  }
  return in;
}

py::object Refine(const std::string& mode_name, const py::object& levels,
                  const py::object& nl_levels, const py::object& jobs, const py::object& progress,
                  const py::kwargs& kwargs) {
  const ModelSpec spec = SpecOf(mode_name, kwargs);
  const sweep::AxisInput na = LevelsOf("na", levels);
  std::optional<sweep::AxisInput> nl;
  if (!nl_levels.is_none()) nl = LevelsOf("nl", nl_levels);
  sweep::SweepPlan plan = studies::MakeRefinePlan(spec, na, nl ? &*nl : nullptr, Jobs(jobs));
  plan.jobs = FitWorkers(plan.Workers(), plan.LargestRunBytes());
  Progress shown(progress, plan.count, "level");
  tasks::DoneCount solved;
  Poll poll(shown, [&] { return solved.done(); });
  studies::RefineTable t;
  {
    Unlocked unlocked;
    t = studies::Refine(plan, [&] { return poll(); }, tasks::Alone(), &solved);
  }
  poll.Raise();
  WarningTally tally;
  for (size_t j = 0; j < t.warnings.size(); ++j) tally.Add(static_cast<int64_t>(j), t.warnings[j]);
  Warn(tally.Summary(static_cast<int64_t>(t.rows.size())),
       CallText("refine", mode_name, kwargs, Resolved(plan.model.p)));
  py::dict columns;
  py::list index;
  for (const auto& line : t.lines) index.append(line.stat->name);
  for (size_t j = 0; j < t.na.size(); ++j) {
    py::list values;
    for (const auto& line : t.lines) values.append(line.values[j]);
    const std::string name =
        "na=" + std::to_string(t.na[j]) + (nl ? " nl=" + std::to_string(t.nl[j]) : "");
    columns[py::str(name)] = values;
  }
  py::list change, relative;
  for (const auto& line : t.lines) {
    change.append(line.change);
    relative.append(line.relative);
  }
  columns["change"] = change;
  columns["relative"] = relative;
  const py::object pandas = py::module_::import("pandas");
  py::object frame = pandas.attr("DataFrame")(columns, py::arg("index") = index);
  frame.attr("index").attr("name") = "statistic";
  return frame;
}

// The frame of a comparison at levels: the percent change at each level and
// whether the effect moved, indexed by statistic.
py::object LevelsFrame(const studies::CompareLevelsTable& t, const studies::ComparePlans& plans,
                       bool with_nl) {
  py::dict columns;
  py::list index, moved;
  for (const auto& line : t.lines) {
    index.append(line.stat->name);
    moved.append(line.moved);
  }
  for (size_t j = 0; j < t.na.size(); ++j) {
    py::list values;
    for (const auto& line : t.lines) values.append(line.percent[j]);
    const std::string name =
        "na=" + std::to_string(t.na[j]) + (with_nl ? " nl=" + std::to_string(t.nl[j]) : "");
    columns[py::str(name)] = values;
  }
  columns["moved"] = moved;
  py::object frame =
      py::module_::import("pandas").attr("DataFrame")(columns, py::arg("index") = index);
  frame.attr("index").attr("name") = "statistic";
  py::list baseline, policy, welfare;
  for (size_t j = 0; j < t.na.size(); ++j) {
    baseline.append(ParametersDict(plans.baseline.PointParams(static_cast<int64_t>(j))));
    policy.append(ParametersDict(plans.policy.PointParams(static_cast<int64_t>(j))));
  }
  for (const double w : t.welfare) welfare.append(w);
  frame.attr("attrs")["baseline"] = baseline;
  frame.attr("attrs")["policy"] = policy;
  frame.attr("attrs")["welfare"] = t.welfare.empty() ? py::object(py::none()) : welfare;
  frame.attr("attrs")["welfare_moved"] = t.welfare_moved;
  return frame;
}

py::object Compare(const py::dict& policy, const std::string& mode_name, const py::object& levels,
                   const py::object& nl_levels, const py::object& jobs, const py::object& progress,
                   const py::kwargs& kwargs) {
  const ModelSpec baseline = SpecOf(mode_name, kwargs);
  std::vector<std::pair<std::string, ParamValue>> values;
  for (const auto& [k, v] : policy) {
    const std::string name = Text(k);
    values.emplace_back(name,
                        ValueOf(v, "--policy " + name + "=" + Text(py::repr(v)) + ": " + name));
  }
  const ModelSpec with = studies::PolicyModel(baseline, values);
  const Parameters solved[2] = {baseline.Checked(), with.Checked()};
  if (levels.is_none() && !nl_levels.is_none()) {
    throw py::value_error("--nl-levels: needs --levels");
  }
  const std::string call = CallText("compare", mode_name, kwargs, solved[0]);
  tasks::DoneCount done;
  py::object frame;
  if (!levels.is_none()) {
    const sweep::AxisInput na = LevelsOf("na", levels);
    std::optional<sweep::AxisInput> nl;
    if (!nl_levels.is_none()) nl = LevelsOf("nl", nl_levels);
    studies::ComparePlans plans =
        studies::MakeComparePlans(baseline, with, na, nl ? &*nl : nullptr, Jobs(jobs));
    plans.baseline.jobs = plans.policy.jobs = FitWorkers(plans.Workers(), plans.WorkerBytes());
    Progress shown(progress, plans.baseline.count + plans.policy.count, "model");
    Poll poll(shown, [&] { return done.done(); });
    std::optional<studies::CompareLevelsTable> t;
    {
      Unlocked unlocked;
      t = studies::CompareLevels(plans, [&] { return poll(); }, tasks::Alone(), &done);
    }
    poll.Raise();
    if (!t) throw std::logic_error("compare: stopped, and no exception says why");
    WarningTally tally;
    for (size_t j = 0; j < t->warnings.size(); ++j)
      tally.Add(static_cast<int64_t>(j), t->warnings[j]);
    Warn(tally.Summary(static_cast<int64_t>(t->rows.size())), call);
    frame = LevelsFrame(*t, plans, nl.has_value());
  } else {
    Progress shown(progress, 2, "model");
    Poll poll(shown, [&] { return done.done(); });
    std::optional<studies::CompareTable> t;
    {
      Unlocked unlocked;
      t = studies::Compare(baseline, with, studies::kPairWorkers, [&] { return poll(); }, &done);
    }
    poll.Raise();
    if (!t) throw std::logic_error("compare: stopped, and no exception says why");
    WarningTally tally;
    tally.Add(0, t->warnings[0]);
    tally.Add(1, t->warnings[1]);
    Warn(tally.Summary(2), call);
    py::list index, base, pol, change, percent;
    for (const auto& l : t->lines) {
      index.append(l.stat->name);
      base.append(l.baseline);
      pol.append(l.policy);
      change.append(l.change);
      percent.append(l.percent);
    }
    py::dict columns;
    columns["baseline"] = base;
    columns["policy"] = pol;
    columns["change"] = change;
    columns["percent"] = percent;
    frame = py::module_::import("pandas").attr("DataFrame")(columns, py::arg("index") = index);
    frame.attr("index").attr("name") = "statistic";
    frame.attr("attrs")["welfare"] = t->welfare ? py::object(py::float_(*t->welfare)) : py::none();
    frame.attr("attrs")["baseline"] = ParametersDict(solved[0]);
    frame.attr("attrs")["policy"] = ParametersDict(solved[1]);
  }
  frame.attr("attrs")["note"] = baseline.mode == Mode::kFixed
                                    ? py::object(py::str(studies::kFixedModeNote))
                                    : py::object(py::none());
  return frame;
}

// A CSV text as a frame, its reals read back to their bits.
py::object ReadCsv(const std::string& csv) {
  const py::object pandas = py::module_::import("pandas");
  return pandas.attr("read_csv")(
      py::module_::import("io").attr("StringIO")(csv), py::arg("float_precision") = "round_trip",
      py::arg("keep_default_na") = false, py::arg("na_values") = py::make_tuple("", "nan"));
}

py::object Transition(const py::dict& policy, const std::string& mode_name, int periods,
                      double tol, int max_iter, const py::kwargs& kwargs) {
  const ModelSpec baseline = SpecOf(mode_name, kwargs);
  std::vector<std::pair<std::string, ParamValue>> values;
  for (const auto& [k, v] : policy) {
    const std::string name = Text(k);
    values.emplace_back(name,
                        ValueOf(v, "--policy " + name + "=" + Text(py::repr(v)) + ": " + name));
  }
  const ModelSpec with = studies::PolicyModel(baseline, values);
  studies::TransitionOptions o;
  o.periods = periods;
  o.tol = tol;
  o.max_iter = max_iter;
  studies::CheckTransition(baseline, with, o);
  bool interrupted = false;
  std::optional<studies::TransitionResult> r;
  {
    Unlocked unlocked;
    r = studies::Transition(baseline, with, o, [&] { return NoInterrupt(interrupted); });
  }
  if (interrupted || !r) throw py::error_already_set();
  Warn(studies::TransitionWarnings(*r),
       CallText("transition", mode_name, kwargs, baseline.Checked()));
  py::object frame = ReadCsv(studies::TransitionCsv(*r)).attr("set_index")("t");
  const auto record = [](const std::string& row) {
    return ReadCsv(sweep::RecordHeader(true) + row).attr("iloc")[py::int_(0)].attr("to_dict")();
  };
  const auto real = [](const std::optional<double>& x) {
    return x ? py::object(py::float_(*x)) : py::none();
  };
  py::object attrs = frame.attr("attrs");
  attrs["lambda_path"] = real(r->lambda_path);
  attrs["lambda_steady"] = real(r->lambda_steady);
  attrs["lambda_compare"] = real(r->lambda_compare);
  attrs["iterations"] = r->iterations;
  attrs["residual"] = r->residual;
  attrs["labor_gap"] = r->labor_gap;
  attrs["converged"] = r->converged;
  attrs["reached"] = r->reached;
  attrs["labor_force"] = r->labor_force;
  attrs["baseline"] = record(r->baseline_row);
  attrs["policy"] = record(r->policy_row);
  return frame;
}

// The panel as a DataFrame, its columns filled in place by the workers.
py::object Simulate(const std::string& mode_name, const py::object& firms,
                    const py::object& periods, const py::object& burn_in, const py::object& seed,
                    const py::object& jobs, const py::kwargs& kwargs) {
  studies::PanelSpec spec;
  spec.firms = WholeNumber(firms, "--firms");
  spec.periods = WholeNumber(periods, "--periods");
  spec.burn_in = WholeNumber(burn_in, "--burn-in");
  // An int (or a str) by its digits, read as the command line reads them.
  if (!py::isinstance<py::str>(seed)) WholeNumber(seed, "--seed");
  spec.seed = ReadSeed(Text(seed));
  studies::CheckPanel(spec);
  const ModelSpec model = SpecOf(mode_name, kwargs);
  const Parameters p = model.Checked();
  const int workers = Jobs(jobs);
  const int64_t rows = spec.rows();
  constexpr int64_t kRowBytes = 4 * 8 + 4 * 8 + 1;
  FitWorkers(1, RunBytes(p) + studies::PanelBytes(spec.firms) + rows * kRowBytes);
  const py::object np = py::module_::import("numpy");
  const auto column = [&](const char* dtype) {
    return np.attr("empty")(rows, py::arg("dtype") = dtype);
  };
  py::array_t<int64_t> firm = column("int64"), t = column("int64"), age = column("int64"),
                       a = column("int64");
  py::array_t<double> prod = column("float64"), emp_in = column("float64"),
                      emp = column("float64"), output = column("float64");
  py::array_t<int8_t> exit = column("int8");
  int64_t* firm_at = firm.mutable_data();
  int64_t* t_at = t.mutable_data();
  int64_t* age_at = age.mutable_data();
  int64_t* a_at = a.mutable_data();
  double* prod_at = prod.mutable_data();
  double* emp_in_at = emp_in.mutable_data();
  double* emp_at = emp.mutable_data();
  double* output_at = output.mutable_data();
  int8_t* exit_at = exit.mutable_data();
  bool interrupted = false;
  int64_t done = 0;
  std::vector<RunWarning> warnings;
  {
    Unlocked unlocked;
    const auto poll = [&] { return NoInterrupt(interrupted); };
    const std::optional<studies::PanelModel> solved = studies::SolvePanelModel(model, poll);
    if (solved) {
      warnings = solved->warnings;
      const ModelState& s = solved->s;
      done = studies::SimulatePanel(
          s, spec, workers,
          [&](int64_t period, int64_t first, std::span<const studies::PanelRow> batch) {
            int64_t i = period * spec.firms + first;
            for (const studies::PanelRow& r : batch) {
              firm_at[i] = r.firm;
              t_at[i] = r.t;
              age_at[i] = r.age;
              a_at[i] = r.a;
              prod_at[i] = s.agrid[r.a - 1];
              emp_in_at[i] = s.ellgrid[r.n - 1];
              emp_at[i] = s.ellgrid[r.k - 1];
              output_at[i] = s.expagrid[r.a - 1] * s.ellpow[r.k - 1];
              exit_at[i] = static_cast<int8_t>(r.exit);
              ++i;
            }
          },
          poll);
    }
  }
  if (interrupted || done < spec.periods) throw py::error_already_set();
  Warn(warnings, CallText("simulate", mode_name, kwargs, p));
  py::dict columns;
  columns["firm"] = firm;
  columns["t"] = t;
  columns["age"] = age;
  columns["a"] = a;
  columns["productivity"] = prod;
  columns["employment_in"] = emp_in;
  columns["employment"] = emp;
  columns["production"] = output;
  columns["exit"] = exit;
  return py::module_::import("pandas").attr("DataFrame")(columns, py::arg("copy") = false);
}

// The covariance from a DataFrame (index and columns name the statistics)
// or any square mapping pandas can make one of.
calibrate::CovarianceInput CovarianceOf(const py::object& cov) {
  const py::object frame = py::module_::import("pandas").attr("DataFrame")(cov);
  calibrate::CovarianceInput in;
  in.shown = "cov";
  const py::list rows = frame.attr("index").attr("tolist")();
  const py::list cols = frame.attr("columns").attr("tolist")();
  for (const py::handle& r : rows) in.names.push_back(Text(r));
  if (cols.size() != rows.size()) throw py::value_error("cov: the matrix is not square");
  for (size_t c = 0; c < cols.size(); ++c) {
    if (Text(cols[c]) != in.names[c]) {
      throw py::value_error("cov: the columns must name the statistics of the index, in order");
    }
  }
  for (const py::handle& r : rows) {
    for (const py::handle& c : cols) {
      in.matrix.push_back(ReadReal(ValueOf(frame.attr("at")[py::make_tuple(r, c)], "cov")));
    }
  }
  return in;
}

py::object Calibrate(const py::dict& free, const py::object& targets, const std::string& mode_name,
                     const py::object& jobs, unsigned long long seed, long long max_evals,
                     const py::object& se, const py::object& cov, const std::string& weighting,
                     bool inference, const py::object& step, const py::object& tol_dev,
                     const py::object& progress, const py::kwargs& kwargs) {
  calibrate::CalibrationInput input;
  input.model = SpecOf(mode_name, kwargs);
  for (const auto& [k, v] : free) {
    const std::string what = "--free " + Text(k);
    if (!py::isinstance<py::tuple>(v) || v.cast<py::tuple>().size() != 2) {
      throw py::type_error(what + ": bounds are a tuple (LO, HI)");
    }
    const py::tuple b = v.cast<py::tuple>();
    input.free.push_back({Text(k), ValueOf(b[0], what + ": LO"), ValueOf(b[1], what + ": HI"), ""});
  }
  if (!targets.is_none()) {
    if (!py::isinstance<py::dict>(targets)) throw py::type_error("--target: targets is a dict");
    input.targets.emplace();
    for (const auto& [k, v] : targets.cast<py::dict>()) {
      const std::string what = "--target " + Text(k);
      calibrate::TargetInput t{Text(k), {}, std::nullopt, "", std::nullopt};
      if (py::isinstance<py::tuple>(v)) {
        const py::tuple pair = v.cast<py::tuple>();
        if (pair.size() != 2) throw py::type_error(what + ": (VALUE, WEIGHT)");
        t.value = ValueOf(pair[0], what + ": VALUE");
        t.weight = ValueOf(pair[1], what + ": WEIGHT");
      } else {
        t.value = ValueOf(v, what + ": VALUE");
      }
      input.targets->push_back(std::move(t));
    }
  }
  if (!se.is_none()) {
    if (!py::isinstance<py::dict>(se)) throw py::type_error("se: a dict of statistic -> SE");
    if (!input.targets) throw py::value_error("se: give the targets too");
    for (const auto& [k, v] : se.cast<py::dict>()) {
      const std::string name = Text(k);
      auto it = std::find_if(input.targets->begin(), input.targets->end(),
                             [&](const calibrate::TargetInput& t) { return t.stat == name; });
      if (it == input.targets->end()) throw py::value_error("se: " + name + " is not a target");
      it->se = ValueOf(v, "--target " + name + ": SE");
    }
  }
  if (!cov.is_none()) input.covariance = CovarianceOf(cov);
  input.weighting = calibrate::WeightingFromText(weighting);
  input.inference = inference;
  input.step = ValueOf(step, "--step");
  input.tol_dev = ValueOf(tol_dev, "--tol-dev");
  input.max_evals = max_evals;
  input.jobs = Jobs(jobs);
  input.seed = seed;
  calibrate::Problem problem = calibrate::MakeProblem(input);
  problem.jobs = FitWorkers(problem.jobs, problem.WorkerBytes());
  // The search's count of evaluations, as its progress line shows it; the
  // bar's total is max_evals, which a search that converges does not reach.
  Progress shown(progress, problem.max_evals, "model");
  int64_t evaluations = 0;  // written and read on this thread only
  Poll poll(shown, [&] { return evaluations; });
  calibrate::Result r;
  {
    Unlocked unlocked;
    r = calibrate::Calibrate(
        problem, [&](const calibrate::Progress& p) { evaluations = p.evaluations; },
        [&] { return poll(); });
  }
  evaluations = r.evaluations;
  poll.Raise();
  Warn(r.warnings, CallText("calibrate's best model", mode_name, kwargs, r.best));
  py::dict free_out, targets_out;
  for (size_t j = 0; j < problem.free.size(); ++j) {
    const calibrate::FreeParam& f = problem.free[j];
    py::dict row;
    row["value"] = r.best.*f.info->real;
    row["lower"] = f.lo;
    row["upper"] = f.hi;
    row["on_bound"] = calibrate::BoundName(r.bounds[j]);
    free_out[f.info->name] = row;
  }
  for (size_t i = 0; i < problem.targets.size(); ++i) {
    const calibrate::CalibrationTarget& t = problem.targets[i];
    py::dict row;
    row["model"] = r.model_values[i];
    row["target"] = t.value;
    row["deviation"] = r.deviations[i];
    row["weight"] = t.weight;
    targets_out[t.stat->name] = row;
  }
  const py::object ns = py::module_::import("types").attr("SimpleNamespace");
  py::object result =
      ns(py::arg("parameters") = ParametersDict(r.best), py::arg("free") = free_out,
         py::arg("targets") = targets_out, py::arg("loss") = r.loss,
         py::arg("largest_deviation") = r.largest_deviation,
         py::arg("solves_converged") = r.solves_converged,
         py::arg("search_converged") = r.search_converged, py::arg("viable") = r.viable,
         py::arg("evaluations") = r.evaluations, py::arg("seconds") = r.seconds,
         py::arg("stopped") = r.stop_reason);
  if (r.inference) {
    const calibrate::Inference& in = *r.inference;
    const py::object pandas = py::module_::import("pandas");
    py::list params, stats;
    for (const auto& f : problem.free) params.append(f.info->name);
    for (const auto& t : problem.targets) stats.append(t.stat->name);
    const auto matrix = [&](const std::vector<double>& a, size_t rows, size_t cols,
                            const py::list& index, const py::list& columns) {
      py::list data;
      for (size_t i = 0; i < rows; ++i) {
        py::list row;
        for (size_t j = 0; j < cols; ++j) row.append(a[i * cols + j]);
        data.append(row);
      }
      return pandas.attr("DataFrame")(data, py::arg("index") = index,
                                      py::arg("columns") = columns);
    };
    const auto series = [&](const std::vector<double>& v, const char* name) {
      return pandas.attr("Series")(py::cast(v), py::arg("index") = params, py::arg("name") = name);
    };
    result.attr("jacobian") = matrix(in.jacobian, in.m, in.k, stats, params);
    result.attr("sensitivity") = matrix(in.sensitivity, in.k, in.m, params, stats);
    result.attr("se") = series(in.se, "se");
    result.attr("lower95") = series(in.lower, "lower95");
    result.attr("upper95") = series(in.upper, "upper95");
    py::list id_list, smooth_list;
    for (const bool b : in.identified) id_list.append(b);
    for (const bool b : in.smooth) smooth_list.append(b);
    result.attr("identified") = pandas.attr("Series")(id_list, py::arg("index") = params,
                                                      py::arg("name") = "identified");
    result.attr("smooth") = pandas.attr("Series")(smooth_list, py::arg("index") = params,
                                                  py::arg("name") = "smooth");
    result.attr("singular_values") = py::cast(in.singular_values);
    result.attr("condition") = in.condition;
    result.attr("j_stat") = in.j_stat;
    result.attr("j_pvalue") = in.j_pvalue;
    result.attr("notes") = py::cast(in.notes);
  }
  return result;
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
  // Calls under way in other threads stop, and are waited for, at exit.
  py::module_::import("atexit").attr("register")(
      py::cpp_function([] { Calls::Get().Exit(); }));

  m.attr("ConvergenceWarning") = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "firmdyn.ConvergenceWarning",
      "A loop of a solve did not converge; its numbers are still returned.", PyExc_RuntimeWarning,
      nullptr));
  m.attr("ModelWarning") = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "firmdyn.ModelWarning",
      "A solved model's numbers need a word: not viable, a binding ceiling, a distribution the\n"
      "cell rule stopped loose. The numbers are still returned.",
      PyExc_RuntimeWarning, nullptr));
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const InputError& e) {
      // The whole message, a NUL in a user's value included.
      const std::string what = e.what();
      PyErr_SetObject(PyExc_ValueError, py::str(what.data(), what.size()).ptr());
    }
  });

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
      // Only solve() makes one: an instance made any other way would hold no model.
      .def_static("__new__",
                  [](const py::args&, const py::kwargs&) -> py::object {
                    throw py::type_error(
                        "firmdyn.Solution cannot be created directly: call firmdyn.solve()");
                  })
      .def("__reduce_ex__",
           [](const Solution&, const py::args&) -> py::object {
             throw py::type_error(
                 "cannot pickle firmdyn.Solution: keep its .parameters and call "
                 "firmdyn.solve(**parameters) to remake it, or .write(folder) its files");
           })
      .def_property_readonly("mode", [](const Solution& s) { return ModeName(s.run().st.mode); })
      .def_property_readonly(
          "stats", [](const Solution& s) { return StatsDict(s.run().st); },
          "The statistics, keyed by the CSV record's names (None: not of this mode).")
      .def_property_readonly(
          "viable", [](const Solution& s) { return s.run().st.viable; },
          "True when firms > 0, output > 0 and, in wage mode, MM > 0 and labor > 0.")
      .def_property_readonly(
          "employment",
          [](const Solution& s) {
            const ModelState& m = s.run().s;
            py::array_t<double, py::array::f_style> a({m.na, m.nl});
            double* out = a.mutable_data();
            for (int i = 0; i < m.states(); ++i) {
              const int k = m.DecN[i];
              out[i] = k >= 1 && k <= m.nl ? m.ellgrid[k - 1] : std::nan("");
            }
            return a;
          },
          "employment[a - 1, n - 1]: the level chosen at (a, n), ellgrid[DecN - 1] (na x nl).")
      .def_property_readonly(
          "converged", [](const Solution& s) { return s.run().counts.converged; },
          "True when no loop stopped at its cap, on a NaN or a failure.")
      .def_property_readonly(
          "iterations",
          [](const Solution& s) {
            py::dict d;
            d["wage_iterations"] = s.run().counts.wage_iterations;
            d["value_sweeps"] = s.run().counts.value_sweeps;
            d["dist_steps"] = s.run().counts.dist_steps;
            d["dist_stop"] = DistStopName(s.run().counts.dist_stop);
            return d;
          },
          "wage_iterations, value_sweeps (over every solve), dist_steps and dist_stop (why the "
          "distribution stopped: converged, cap, no_exit or nan).")
      .def_property_readonly(
          "parameters", [](const Solution& s) { return ParametersDict(s.run().s.p); },
          "Every parameter as held.")
      .def_property_readonly(
          "agrid", [](const Solution& s) { return Array1(s.run().s.agrid); },
          "Log productivity points (na).")
      .def_property_readonly(
          "ellgrid", [](const Solution& s) { return Array1(s.run().s.ellgrid); },
          "Employment levels (nl).")
      .def_property_readonly(
          "tra",
          [](const Solution& s) { return Array2(s.run().s.tra, s.run().s.na, s.run().s.na); },
          "tra[a - 1, a' - 1]: probability of a' next period from a (na x na).")
      .def_property_readonly(
          "W", [](const Solution& s) { return Array2(s.run().s.W, s.run().s.na, s.run().s.nl); },
          "W[a - 1, n - 1]: value of state (a, n) (na x nl).")
      .def_property_readonly(
          "DecN",
          [](const Solution& s) { return Array2(s.run().s.DecN, s.run().s.na, s.run().s.nl); },
          "DecN[a - 1, n - 1]: chosen employment index, 1-based (na x nl).")
      .def_property_readonly(
          "DecX",
          [](const Solution& s) { return Array2(s.run().s.DecX, s.run().s.na, s.run().s.nl); },
          "DecX[a - 1, n - 1]: 1 when the firm exits (na x nl); under an exit shock, the more\n"
          "likely choice.")
      .def_property_readonly(
          "exit_prob",
          [](const Solution& s) {
            const ModelState& st = s.run().s;
            if (!st.ExitProb.empty()) return Array2(st.ExitProb, st.na, st.nl);
            return Array2(std::vector<double>(st.DecX.begin(), st.DecX.end()), st.na, st.nl);
          },
          "exit_prob[a - 1, n - 1]: the chance that the firm exits after the period (na x nl):\n"
          "DecX as 0.0 and 1.0 without an exit shock.")
      .def_property_readonly(
          "Mu", [](const Solution& s) { return Array2(s.run().s.Mu, s.run().s.na, s.run().s.nl); },
          "Mu[a - 1, n - 1]: stationary mass of firms (na x nl).")
      .def_property_readonly(
          "NormMuSurv",
          [](const Solution& s) {
            MakeDistributionArrays(*s.mutable_run());
            return Array2(s.run().st.NormMuSurv, s.run().s.na, s.run().s.nl);
          },
          "NormMuSurv[a - 1, n - 1]: incumbents' distribution, normalised (na x nl).")
      .def("ages", &Ages, py::arg("max_age") = studies::kDefaultMaxAge,
           "ages(max_age=20) -> pandas.DataFrame\n\n"
           "Firms by age, as firmdyn solve --ages writes them: a row per age 0..max_age and\n"
           "one for every older firm (index max_age + 1, open_ended True); columns firm_share,\n"
           "emp_share, survival, exit_hazard, avgemp, jc, jd, net_growth.")
      .def("write", &Write, py::arg("folder"),
           "Writes this solution into folder (a str or path-like, created with its parents):\n"
           "the twelve result files and model.conf as firmdyn solve --out writes them, and a\n"
           "log with the report's lines (the solve was quiet, so it has no iteration lines).\n"
           "Nothing is solved again. Raises OSError(status, message).")
      .def("__repr__", [](const Solution& s) {
        return "<firmdyn.Solution " + std::string(ModeName(s.run().st.mode)) +
               " na=" + std::to_string(s.run().s.na) + " nl=" + std::to_string(s.run().s.nl) +
               (s.run().counts.converged ? " converged>" : " not converged>");
      });

  m.def("solve", &Solve, py::arg("mode") = "wage",
        "solve(mode='wage', **parameters) -> Solution\n\n"
        "Solves one model: mode 'wage' finds the free-entry wage, 'fixed' solves at the\n"
        "parameter wage. Parameters by name (see parameters()); a float for a single-precision\n"
        "parameter is rounded to the nearest single, a str is read like --set.");
  m.def("sweep", &Sweep, py::arg("mode") = "wage", py::arg("vary") = py::dict(),
        py::arg("zip") = py::dict(), py::arg("jobs") = py::none(), py::arg("progress") = py::none(),
        "sweep(mode='wage', vary={...}, zip={...}, jobs=None, progress=None, **parameters)\n"
        "    -> pandas.DataFrame\n\n"
        "Solves the Cartesian product of vary (a list is values, a tuple FROM, TO, COUNT; the\n"
        "last key varies fastest) on jobs workers (default: every core). zip={'cf': {'ce_entry':\n"
        "[...]}} moves ce_entry with cf, value for value. The frame has the columns of firmdyn\n"
        "sweep's CSV, in point order; one ConvergenceWarning or ModelWarning per kind of\n"
        "warning names how many points and the first few.");
  m.def("refine", &Refine, py::arg("mode") = "wage",
        py::arg("levels") = studies::DefaultLevels(), py::arg("nl_levels") = py::none(),
        py::arg("jobs") = py::none(), py::arg("progress") = py::none(),
        "refine(mode='wage', levels=[20, 40, 80, 160], nl_levels=None, jobs=None, progress=None,\n"
        "       **parameters) -> pandas.DataFrame\n\n"
        "Solves the model at each na of levels (and nl of nl_levels with them) and returns,\n"
        "indexed by statistic, its value at each level, the change between the last two\n"
        "levels and that change relative to the last value, as firmdyn refine prints them.\n"
        "progress=True draws a tqdm bar of the levels solved, progress=f calls f(done, total).");
  m.def("compare", &Compare, py::arg("policy"), py::arg("mode") = "wage",
        py::arg("levels") = py::none(), py::arg("nl_levels") = py::none(),
        py::arg("jobs") = py::none(), py::arg("progress") = py::none(),
        "compare(policy={'fire_cost': 0.1}, mode='wage', levels=None, nl_levels=None, jobs=None,\n"
        "        progress=None, **parameters) -> pandas.DataFrame\n\n"
        "Solves the model without and with the policy's parameters and returns, indexed by\n"
        "statistic, the baseline, the policy value, the change and the change in percent (NaN\n"
        "where the baseline is 0), as firmdyn compare prints them; in wage mode\n"
        ".attrs['welfare'] holds the welfare change as a consumption equivalent,\n"
        "exp(U1 - U0) - 1 with U = log(output) - disutility * labor; .attrs['baseline'] and\n"
        ".attrs['policy'] the parameters solved, .attrs['note'] fixed mode's note. With levels\n"
        "(values of na, as refine) the percent change at each level and a column moved (the\n"
        "effect moved by more than 10% of itself between the last two levels); the attrs hold\n"
        "a list per level. progress=True draws a tqdm bar of the models solved, progress=f\n"
        "calls f(done, total).");
  m.def("transition", &Transition, py::arg("policy"), py::arg("mode") = "wage",
        py::arg("periods") = studies::TransitionOptions{}.periods,
        py::arg("tol") = studies::TransitionOptions{}.tol,
        py::arg("max_iter") = studies::TransitionOptions{}.max_iter,
        "transition(policy={'hire_cost': 0.5}, mode='wage', periods=200, tol=1e-10,\n"
        "           max_iter=100, **parameters) -> pandas.DataFrame\n\n"
        "The path after the policy starts, unexpected and permanent, as firmdyn transition\n"
        "computes it: indexed by period t (t = -1 is the baseline's stationary period), the\n"
        "columns of its CSV. .attrs holds lambda_path, lambda_steady and lambda_compare (wage\n"
        "mode), the wage path's iterations, residual, labor_gap and converged, reached (the\n"
        "path met the new stationary distribution within tol), labor_force, and the baseline's\n"
        "and the policy's stationary records (dicts).");
  m.def("simulate", &Simulate, py::arg("mode") = "wage", py::arg("firms"), py::arg("periods"),
        py::arg("burn_in") = studies::kDefaultBurnIn, py::arg("seed") = 0,
        py::arg("jobs") = py::none(),
        "simulate(mode='wage', firms, periods, burn_in=200, seed=0, jobs=None, **parameters)\n"
        "    -> pandas.DataFrame\n\n"
        "Solves the model and simulates firms slots over periods of its stationary economy, as\n"
        "firmdyn simulate writes them: rows period-major, columns firm, t, age, a,\n"
        "productivity, employment_in, employment, production, exit. Every slot starts as an\n"
        "entrant burn_in periods before period 0; the same seed gives the same panel, bit for\n"
        "bit, on any number of jobs.");
  m.def("calibrate", &Calibrate, py::arg("free"), py::arg("targets") = py::none(),
        py::arg("mode") = "fixed", py::arg("jobs") = py::none(), py::arg("seed") = 0,
        py::arg("max_evals") = calibrate::kDefaultMaxEvals, py::arg("se") = py::none(),
        py::arg("cov") = py::none(), py::arg("weighting") = "identity",
        py::arg("inference") = false, py::arg("step") = calibrate::kDefaultStep,
        py::arg("tol_dev") = calibrate::kDefaultTolDev, py::arg("progress") = py::none(),
        "calibrate(free={'cf': (10, 30)}, targets=None, mode='fixed', jobs=None, seed=0,\n"
        "          max_evals=2000, se=None, cov=None, weighting='identity', inference=False,\n"
        "          step=0.01, tol_dev=1e-10, progress=None, **parameters) -> result\n\n"
        "Chooses the free parameters within their bounds to meet the targets (a dict of\n"
        "statistic -> value or (value, weight); default: the report's eight targets). The\n"
        "result has parameters, free, targets (model, target, deviation, weight), loss,\n"
        "largest_deviation, solves_converged (the best model's loops), search_converged (the\n"
        "local searches met their own tolerance, or every target was met within tol_dev: it\n"
        "says nothing of the loss), viable, evaluations, seconds and stopped (why).\n\n"
        "Estimation: se (statistic -> standard error of the data moment) or cov (a DataFrame\n"
        "whose index and columns name the statistics), weighting 'identity', 'diagonal' or\n"
        "'optimal'. With standard errors, or inference=True, the result also has jacobian\n"
        "(targets x parameters), sensitivity (parameters x targets), se, lower95, upper95,\n"
        "identified and smooth (Series by parameter), singular_values, condition, j_stat and\n"
        "j_pvalue (NaN unless optimal weighting with more targets than parameters) and notes.\n"
        "progress=True draws a tqdm bar of the evaluations (out of max_evals), progress=f\n"
        "calls f(done, max_evals).");
}
