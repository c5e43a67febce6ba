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
#include <limits>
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
#include "python/signatures.h"
#include "python/solution.h"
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

// Turns Python arguments into the library's inputs and its results back into Python objects.
// ValueOf is the centre: it reduces a value to text, an integer or a double, and the readers of
// parameters, axes, levels, policies and covariances build on it, while counts, flags, words and
// seeds have readers with rules of their own. A wrong type raises TypeError with the keyword in
// its message, and finer checks are mostly left to the library. Nearly all of it handles Python
// objects, so the GIL must be held.
std::string Text(const py::handle& v) { return py::str(v).cast<std::string>(); }
std::string TypeName(const py::handle& v) {
  return py::str(py::type::of(v).attr("__name__")).cast<std::string>();
}

// The class decides which member pointer of info may be followed: real for the two floating
// classes, integer for kInteger. A word is looked up by WordOf instead.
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

// Looks in sys.modules instead of importing: while numpy is not loaded no value can be one of its
// types, so callers skip those tests and nobody pays for the import.
py::object LoadedNumpy() {
  const py::dict modules = py::module_::import("sys").attr("modules");
  return modules.contains("numpy") ? py::object(modules["numpy"]) : py::object(py::none());
}

ParamValue ValueOf(const py::handle& v, const std::string& what) {
  if (py::isinstance<py::str>(v)) return Text(v);
  const py::object np = LoadedNumpy();
  if (!np.is_none()) {
    if (py::isinstance(v, np.attr("ndarray"))) {
      const py::tuple shape = v.attr("shape");
      // An array without dimensions is a scalar in a wrapper: np.array(3) is read again as the
      // integer 3, while np.array([3]) is refused with its shape (1,).
      if (shape.size() == 0) return ValueOf(v.attr("item")(), what);
      throw py::type_error(what + " takes a number or a str, not an array of shape " +
                           Text(py::repr(shape)));
    }
    // numpy's bool is not a subclass of Python's, so the is_bool test below would miss it and it
    // could be read as a number.
    if (py::isinstance(v, np.attr("bool_"))) {
      throw py::type_error(what + " takes a number or a str, not " + TypeName(v));
    }
  }
  const bool is_bool = py::isinstance<py::bool_>(v);
  // Integers are tried before floats, since an int has __float__ too and would lose digits above
  // 2^53 as a double. A Python bool also passes PyIndex_Check, hence its exclusion; 20.0 has no
  // __index__ and stays a double.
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
  // The __float__ test admits number types that do not derive from float, such as numpy.float32 or
  // decimal.Decimal.
  if (!is_bool && (PyFloat_Check(v.ptr()) || PyObject_HasAttrString(v.ptr(), "__float__"))) {
    return py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
  }
  throw py::type_error(what + " takes a number or a str, not " + TypeName(v));
}

ModelSpec SpecOf(const char* call, const py::handle& mode, const py::dict& parameters) {
  ModelSpec spec;
  spec.SetMode(WordOf(mode, "mode"));
  for (const auto& [k, v] : parameters) {
    const std::string name = Text(k);
    // The parameter table is asked first, so a name that is both a parameter and an option counts
    // as a parameter. solve(periods=5) ends here with "solve() takes no periods option"; a name
    // known to neither goes on to spec.Set.
    if (!FindParameter(name) && IsCallOption(name)) {
      throw py::type_error(std::string(call) + "() takes no " + name + " option");
    }
    // The second argument opens ValueOf's message: na=[1] gives "na=[1]: na takes a number or a
    // str, not list".
    const ParamValue value = ValueOf(v, name + "=" + Text(py::repr(v)) + ": " + name);
    if (const ParamInfo* info = FindParameter(name)) {
      const std::string shown = name + "=" + ValueShown(value) + ": " + name;
      if (info->cls == ParamClass::kWord && !std::holds_alternative<std::string>(value)) {
        throw py::type_error(shown + " takes a str");
      }
      // A double is refused even when it is whole, so 20.0 does not pass for 20. A str passes this
      // test and is left to spec.Set.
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
    // A statistic without a value becomes None, which a caller can tell from a computed nan.
    d[f.name] = v ? py::object(py::float_(*v)) : py::none();
  }
  return d;
}

namespace {

bool IsBool(const py::handle& v) {
  if (py::isinstance<py::bool_>(v)) return true;
  const py::object np = LoadedNumpy();
  return !np.is_none() && py::isinstance(v, np.attr("bool_"));
}

}  // namespace

// Reads an exact integer in the range of T, with no rounding. Anything with __index__ is taken,
// numpy integers included; floats and strings are not, and bools are turned away by name because
// Python counts them as ints.
template <class T>
T CountOf(const py::handle& v, const std::string& keyword) {
  if (IsBool(v) || !PyIndex_Check(v.ptr())) {
    throw py::type_error(keyword + " takes an int, not " + TypeName(v));
  }
  const py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr()));
  if (!i) throw py::error_already_set();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  constexpr T lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  // On overflow n is only -1, so the overflow flag has to be consulted before n is. For int,
  // 3000000000 fits a long long and fails on n > hi; for long long, n > hi cannot hold and the
  // flag alone decides.
  if (overflow > 0 || (overflow == 0 && n > hi)) {
    throw py::value_error(keyword + "=" + Text(i) + ": too large (at most " + std::to_string(hi) +
                          ")");
  }
  if (overflow < 0 || n < lo) {
    throw py::value_error(keyword + "=" + Text(i) + ": too small (at least " + std::to_string(lo) +
                          ")");
  }
  return static_cast<T>(n);
}
// The template's body is in this file, so a T used from another one needs its instantiation here
// or the program does not link.
template int CountOf<int>(const py::handle&, const std::string&);
template long long CountOf<long long>(const py::handle&, const std::string&);

uint64_t SeedOf(const py::handle& v) {
  if (py::isinstance<py::str>(v)) return ReadSeed(Text(v));
  if (IsBool(v) || !PyIndex_Check(v.ptr())) {
    throw py::type_error("seed takes an int or a str, not " + TypeName(v));
  }
  // By its digits, as the command line reads them: the range is ReadSeed's.
  const py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
  if (!i) throw py::error_already_set();
  // Passing through a long long would lose the upper half of uint64_t: 2**63 already overflows it,
  // while its digits arrive whole.
  return ReadSeed(Text(i));
}

double RealOf(const py::handle& v, const std::string& keyword) {
  const ParamValue value = ValueOf(v, keyword);
  return NamingOption(keyword + "=" + ValueShown(value), "", [&] { return ReadReal(value); });
}

bool FlagOf(const py::handle& v, const std::string& keyword) {
  // Truthiness is not enough: the str "no" would count as true, so 1, 0, None and strings are all
  // refused.
  if (!IsBool(v)) throw py::type_error(keyword + " takes a bool, not " + TypeName(v));
  return PyObject_IsTrue(v.ptr()) == 1;
}

std::string WordOf(const py::handle& v, const std::string& keyword) {
  // Without this test Text would convert any object, and None would become the word "None".
  if (!py::isinstance<py::str>(v))
    throw py::type_error(keyword + " takes a str, not " + TypeName(v));
  return Text(v);
}

py::dict DictOf(const py::handle& v, const std::string& keyword) {
  if (!py::isinstance<py::dict>(v)) {
    throw py::type_error(keyword + " takes a dict, not " + TypeName(v));
  }
  // A new reference to the caller's own dict, not a copy. Subclasses of dict pass, other mappings
  // do not.
  return py::reinterpret_borrow<py::dict>(v);
}

int WorkersOf(const py::object& jobs) {
  if (jobs.is_none()) return sweep::WorkerCount(std::nullopt);
  return sweep::WorkerCount(CountOf<long long>(jobs, "jobs"));
}

// Rewrites a command-line option as the Python keyword for an error message: "--max-evals 5"
// becomes max_evals=5 and "--set na=20" becomes na=20. Text without leading dashes is returned as
// it is.
std::string KeywordOption(const std::string& option) {
  if (option.rfind("--", 0) != 0) return option;
  const size_t space = option.find(' ');
  // The count leaves out the two dashes: in "--tol 5" the space is at 5, so 3 characters from 2
  // give "tol". Without a space npos takes the rest.
  std::string keyword = option.substr(2, space == std::string::npos ? space : space - 2);
  const std::string tail = space == std::string::npos ? "" : option.substr(space + 1);
  if (keyword == "set") return tail;
  // Only the keyword is changed, so a minus sign in the value survives. It comes before the
  // renamings, which compare with the underscored form moments_cov.
  std::replace(keyword.begin(), keyword.end(), '-', '_');
  if (keyword == "target") keyword = "targets";
  if (keyword == "moments_cov") keyword = "cov";
  if (keyword == "out") keyword = "folder";
  if (tail.empty()) return keyword;
  // The options that name a parameter or a statistic are dicts in Python.
  if (keyword == "policy" || keyword == "free" || keyword == "targets" || keyword == "vary" ||
      keyword == "zip") {
    // Split at the first equals sign: "--target x=1" has become targets by now and gives
    // targets["x"]=1. Without one, the whole tail is the key.
    const size_t eq = tail.find('=');
    return keyword + "[\"" + tail.substr(0, eq) + "\"]" +
           (eq == std::string::npos ? "" : tail.substr(eq));
  }
  return keyword + "=" + tail;
}

sweep::AxisInput AxisOf(const std::string& name, const py::handle& values) {
  sweep::AxisInput in;
  in.name = name;
  const std::string what = "vary[\"" + name + "\"]";
  // Tested before the general sequence, which a tuple is as well. The type carries the meaning:
  // (1, 2, 3) is a range from 1 to 2 with a count of 3, [1, 2, 3] is three values.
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
  // A str is a sequence too, and "10" would otherwise be taken apart into "1" and "0".
  if (py::isinstance<py::str>(values) || !py::isinstance<py::sequence>(values)) {
    throw py::type_error(what + ": a list of values or a tuple (FROM, TO, COUNT)");
  }
  for (const py::handle& v : values.cast<py::sequence>()) in.list.push_back(ValueOf(v, what));
  return in;
}

sweep::AxisInput LevelsOf(const char* name, const py::object& seq) {
  // Made a std::string for the comparison, since == between two char pointers compares addresses.
  // Unlike in AxisOf, a tuple here is a plain list of sizes, as the default levels are.
  const std::string what = name == std::string("na") ? "levels" : "nl_levels";
  if (py::isinstance<py::str>(seq) || !py::isinstance<py::sequence>(seq)) {
    throw py::type_error(what + ": a list of grid sizes");
  }
  sweep::AxisInput in;
  in.name = name;
  // Messages show the levels as Python wrote them: 20.0 is not 20.
  for (const py::handle& v : seq.cast<py::sequence>()) {
    in.list.push_back(ValueOf(v, what));
    // For example [20, 40.0] is shown as 20,40.0.
    in.shown += (in.shown.empty() ? "" : ",") + Text(py::repr(v));
  }
  return in;
}

py::object ReadCsv(const std::string& csv) {
  const py::object pandas = py::module_::import("pandas");
  // round_trip makes pandas parse each number to the nearest double, which its faster default
  // parser may miss in the last digit. Only an empty field and nan count as missing, so words such
  // as NA or None stay text.
  return pandas.attr("read_csv")(
      py::module_::import("io").attr("StringIO")(csv), py::arg("float_precision") = "round_trip",
      py::arg("keep_default_na") = false, py::arg("na_values") = py::make_tuple("", "nan"));
}

ModelSpec PolicyOf(const ModelSpec& baseline, const py::dict& policy) {
  std::vector<std::pair<std::string, ParamValue>> values;
  for (const auto& [k, v] : policy) {
    const std::string name = Text(k);
    values.emplace_back(name,
                        ValueOf(v, "policy[\"" + name + "\"]=" + Text(py::repr(v)) + ": " + name));
  }
  // The pairs keep the dict's order, and the names are passed on without a check here.
  return studies::PolicyModel(baseline, values);
}

calibrate::CovarianceInput CovarianceOf(const py::object& cov) {
  const py::object frame = py::module_::import("pandas").attr("DataFrame")(cov);
  calibrate::CovarianceInput in;
  in.shown = "cov";
  const py::list rows = frame.attr("index").attr("tolist")();
  const py::list cols = frame.attr("columns").attr("tolist")();
  for (const py::handle& r : rows) in.names.push_back(Text(r));
  // The sizes are compared first, because the loop below indexes the row names by column.
  if (cols.size() != rows.size()) throw py::value_error("cov: the matrix is not square");
  for (size_t c = 0; c < cols.size(); ++c) {
    if (Text(cols[c]) != in.names[c]) {
      throw py::value_error("cov: the columns must name the statistics of the index, in order");
    }
  }
  for (const py::handle& r : rows) {
    for (const py::handle& c : cols) {
      // Stored row by row: with n statistics, row r and column c land at r * n + c. Entries are
      // fetched by label, which the check above has made the same for rows and columns.
      in.matrix.push_back(ReadReal(ValueOf(frame.attr("at")[py::make_tuple(r, c)], "cov")));
    }
  }
  return in;
}

}  // namespace firm::python
