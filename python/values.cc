// python/values.cc - conversions between Python values and the library's.
#include "python/values.h"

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
#include "python/solution.h"
#include "studies/ages.h"
#include "studies/compare.h"
#include "studies/refine.h"
#include "studies/simulate.h"
#include "studies/solve_folder.h"
#include "studies/transition.h"
#include "sweep/record.h"
#include "sweep/sweep_plan.h"
#include "tasks/done_count.h"
#include "tasks/memory.h"

namespace firm::python {

std::string Text(const py::handle& v) { return py::str(v).cast<std::string>(); }
std::string TypeName(const py::handle& v) {
  return py::str(py::type::of(v).attr("__name__")).cast<std::string>();
}

// The parameter's class decides which member pointer of info is read, so a new class needs its own
// case here; a class without one would come out as None.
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

// Looks in sys.modules instead of importing, so a call without numpy values does not pay for
// loading numpy. An entry that is itself None gives the same result as a missing one.
py::object LoadedNumpy() {
  const py::dict modules = py::module_::import("sys").attr("modules");
  return modules.contains("numpy") ? py::object(modules["numpy"]) : py::object(py::none());
}

// The order of the tests matters. Arrays and numpy bools also offer number conversions, so they
// are dealt with before the integer and real branches could accept them.
ParamValue ValueOf(const py::handle& v, const std::string& what) {
  if (py::isinstance<py::str>(v)) return Text(v);
  const py::object np = LoadedNumpy();
  if (!np.is_none()) {
    if (py::isinstance(v, np.attr("ndarray"))) {
      const py::tuple shape = v.attr("shape");
      // item() yields the element as a Python object, which passes through all the tests again: a
      // 0-d array of 5 becomes an integer, and one of True is still refused.
      if (shape.size() == 0) return ValueOf(v.attr("item")(), what);
      throw py::type_error(what + " takes a number or a str, not an array of shape " +
                           Text(py::repr(shape)));
    }
    if (py::isinstance(v, np.attr("bool_"))) {
      throw py::type_error(what + " takes a number or a str, not " + TypeName(v));
    }
  }
  // Python's bool is a subclass of int and would pass as 0 or 1; leaving it out of both number
  // branches sends it to the final throw.
  const bool is_bool = py::isinstance<py::bool_>(v);
  // Integers are tried before reals because an int has __float__ too. A numpy int64 thus stays an
  // integer, while a numpy float64, which has no __index__, goes on to the next branch.
  if (!is_bool && PyIndex_Check(v.ptr())) {
    PyObject* index = PyNumber_Index(v.ptr());
    if (index == nullptr) throw py::error_already_set();
    // PyNumber_Index returns a new reference, which i takes over and releases on every way out.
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

// Sets the mode first, then the parameters in the order of the keywords. An error from Python or
// from the spec leaves at the first bad one.
ModelSpec SpecOf(const std::string& mode, const py::kwargs& kwargs) {
  ModelSpec spec;
  spec.SetMode(mode);
  for (const auto& [k, v] : kwargs) {
    const std::string name = Text(k);
    // The message prefix is built before the conversion, from the value's repr, since a value that
    // fails to convert has no library form to show.
    const ParamValue value = ValueOf(v, "--set " + name + "=" + Text(py::repr(v)) + ": " + name);
    // An unknown name skips the kind checks and goes to spec.Set with its value.
    if (const ParamInfo* info = FindParameter(name)) {
      const std::string shown = "--set " + name + "=" + ValueShown(value) + ": " + name;
      if (info->cls == ParamClass::kWord && !std::holds_alternative<std::string>(value)) {
        throw py::type_error(shown + " takes a str");
      }
      // Even a whole float is refused: 20.0 for an integer parameter raises TypeError, while 20
      // and the text "20" go on to spec.Set. An int for a real parameter passes too.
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
    // A statistic without a value becomes None, so its key is still present and differs from a
    // NaN.
    d[f.name] = v ? py::object(py::float_(*v)) : py::none();
  }
  return d;
}

// Stricter than ValueOf: numpy integers are not subclasses of int and raise TypeError here.
int64_t WholeNumber(const py::object& v, const std::string& option) {
  if (!py::isinstance<py::int_>(v) || py::isinstance<py::bool_>(v)) {
    throw py::type_error(option + " takes an int, not " + TypeName(v));
  }
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  // Saturates instead of failing, so the caller's range check sees a value of the right sign:
  // 10**30 gives LLONG_MAX and -10**30 gives LLONG_MIN.
  return overflow > 0 ? LLONG_MAX : overflow < 0 ? LLONG_MIN : n;
}

int WorkersOf(const py::object& jobs) {
  if (jobs.is_none()) return sweep::WorkerCount(std::nullopt);
  if (!py::isinstance<py::int_>(jobs) || py::isinstance<py::bool_>(jobs)) {
    throw py::type_error("--jobs: jobs takes an int");
  }
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(jobs.ptr(), &overflow);
  // Clamped as in WholeNumber, which leaves judging the count to WorkerCount.
  return sweep::WorkerCount(overflow > 0 ? LLONG_MAX : overflow < 0 ? LLONG_MIN : n);
}

// The Python type picks the meaning: the tuple (1, 2, 3) is a range from 1 to 2 with count 3,
// while the list [1, 2, 3] is three values. Tuples are tested first because they are sequences as
// well.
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
  // A str is a sequence too; without this test "abc" would be read as three one-letter values.
  if (py::isinstance<py::str>(values) || !py::isinstance<py::sequence>(values)) {
    throw py::type_error(what + ": a list of values or a tuple (FROM, TO, COUNT)");
  }
  for (const py::handle& v : values.cast<py::sequence>()) in.list.push_back(ValueOf(v, what));
  return in;
}

sweep::AxisInput LevelsOf(const char* name, const py::object& seq) {
  // Wrapping "na" in a std::string compares the characters; two char pointers would compare
  // addresses.
  const std::string what = std::string(name == std::string("na") ? "--levels" : "--nl-levels");
  if (py::isinstance<py::str>(seq) || !py::isinstance<py::sequence>(seq)) {
    throw py::type_error(what + ": a list of grid sizes");
  }
  sweep::AxisInput in;
  in.name = name;
  // Messages show the levels as Python wrote them: 20.0 is not 20.
  for (const py::handle& v : seq.cast<py::sequence>()) {
    in.list.push_back(ValueOf(v, what));
    // The comma goes in only once something has been shown, so [20, 40.0] gives "20,40.0".
    in.shown += (in.shown.empty() ? "" : ",") + Text(py::repr(v));
  }
  return in;
}

py::object ReadCsv(const std::string& csv) {
  const py::object pandas = py::module_::import("pandas");
  // With the default markers off, only an empty field or "nan" is read as missing, and words such
  // as "NA" or "None" stay text. The round_trip parser avoids last-digit errors of the faster
  // default one.
  return pandas.attr("read_csv")(
      py::module_::import("io").attr("StringIO")(csv), py::arg("float_precision") = "round_trip",
      py::arg("keep_default_na") = false, py::arg("na_values") = py::make_tuple("", "nan"));
}

// A vector of pairs keeps the dict's order for PolicyModel, which receives the baseline beside it.
// Conversion errors name the entry as --policy NAME=VALUE.
ModelSpec PolicyOf(const ModelSpec& baseline, const py::dict& policy) {
  std::vector<std::pair<std::string, ParamValue>> values;
  for (const auto& [k, v] : policy) {
    const std::string name = Text(k);
    values.emplace_back(name,
                        ValueOf(v, "--policy " + name + "=" + Text(py::repr(v)) + ": " + name));
  }
  return studies::PolicyModel(baseline, values);
}

// Goes through a DataFrame so that every accepted input has labels to check. Row and column labels
// must agree as text and in order, because the result carries a single list of names for both.
calibrate::CovarianceInput CovarianceOf(const py::object& cov) {
  const py::object frame = py::module_::import("pandas").attr("DataFrame")(cov);
  calibrate::CovarianceInput in;
  in.shown = "cov";
  const py::list rows = frame.attr("index").attr("tolist")();
  const py::list cols = frame.attr("columns").attr("tolist")();
  for (const py::handle& r : rows) in.names.push_back(Text(r));
  // Must come before the loop below, which indexes names by column and would run past its end if
  // there were more columns than rows.
  if (cols.size() != rows.size()) throw py::value_error("cov: the matrix is not square");
  for (size_t c = 0; c < cols.size(); ++c) {
    if (Text(cols[c]) != in.names[c]) {
      throw py::value_error("cov: the columns must name the statistics of the index, in order");
    }
  }
  // Fills the matrix row by row: for statistics a and b the order is aa, ab, ba, bb. Cells are
  // looked up by the original labels, not their text, so labels that are not strings still match.
  for (const py::handle& r : rows) {
    for (const py::handle& c : cols) {
      in.matrix.push_back(ReadReal(ValueOf(frame.attr("at")[py::make_tuple(r, c)], "cov")));
    }
  }
  return in;
}

}  // namespace firm::python
