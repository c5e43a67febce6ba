// python/values.h - Python values to the library's and back: parameters,
// models, statistics, arrays and the arguments of the calls.
//
// A str is read as text like --set, a float for a single-precision parameter
// is rounded to the nearest single, an int is an integer; bad input raises
// ValueError (or TypeError for a wrong type) with the library's reason,
// naming the keyword the caller wrote. One rule holds for every count and
// number: an int or any integer with __index__ (numpy's) is an integer, a
// bool never is.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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

#include "calibrate/problem.h"
#include "core/params.h"
#include "input/model_spec.h"
#include "input/param_text.h"
#include "stats/statistics.h"
#include "sweep/sweep_plan.h"

namespace py = pybind11;

namespace firm::python {

std::string Text(const py::handle& v);
std::string TypeName(const py::handle& v);
py::object Value(const ParamInfo& info, const Parameters& p);

// numpy's module when the interpreter has loaded it: a value can be one of
// its types only then.
py::object LoadedNumpy();

// A Python value as the library's: a str as text, an integer (numpy's
// included) as an integer, anything with __float__ as a real, a 0-d numpy
// array as its element. Throws TypeError naming `what` for anything else:
// a bool (Python's or numpy's), an array of any other shape.
ParamValue ValueOf(const py::handle& v, const std::string& what);
// The model of a call: its mode and its keyword parameters. A keyword that
// is another call's option (progress=, jobs=) is refused naming `call`.
ModelSpec SpecOf(const char* call, const py::handle& mode, const py::dict& parameters);
py::dict ParametersDict(const Parameters& p);
py::dict StatsDict(const Statistics& st);

// A count as the library's type T: an int or numpy integer; TypeError naming
// `keyword` for a bool or anything else, ValueError when T cannot hold it.
template <class T>
T CountOf(const py::handle& v, const std::string& keyword);
extern template int CountOf<int>(const py::handle&, const std::string&);
extern template long long CountOf<long long>(const py::handle&, const std::string&);
// A seed: a count or its digits as a str, read as --seed reads them.
uint64_t SeedOf(const py::handle& v);
// A real option (tol, step): any number but a bool, or a str read as text.
double RealOf(const py::handle& v, const std::string& keyword);
// A flag (inference): a bool, Python's or numpy's; TypeError naming `keyword` otherwise.
bool FlagOf(const py::handle& v, const std::string& keyword);
// A word option (mode, weighting): a str; TypeError naming `keyword` otherwise.
std::string WordOf(const py::handle& v, const std::string& keyword);
// A mapping option (policy, free, targets): a dict; TypeError naming `keyword` otherwise.
py::dict DictOf(const py::handle& v, const std::string& keyword);
// The workers a call's jobs= asks for (None: every core the process may use).
int WorkersOf(const py::object& jobs);

// The option of a library error as the Python call names it: "--max-evals"
// is max_evals, "--seed x" seed=x, "--policy cf=2" policy["cf"]=2, "--set
// cf=2" cf=2 (a parameter is its own keyword). Any other option is left as
// it is.
std::string KeywordOption(const std::string& option);
sweep::AxisInput AxisOf(const std::string& name, const py::handle& values);

// Levels are a list of grid sizes, whatever the sequence.
sweep::AxisInput LevelsOf(const char* name, const py::object& seq);

// A CSV text as a frame, its reals read back to their bits.
py::object ReadCsv(const std::string& csv);

// The baseline with a policy's parameters (a dict NAME -> value), as --policy
// reads them.
ModelSpec PolicyOf(const ModelSpec& baseline, const py::dict& policy);

// The covariance from a DataFrame (index and columns name the statistics)
// or any square mapping pandas can make one of.
calibrate::CovarianceInput CovarianceOf(const py::object& cov);

}  // namespace firm::python
