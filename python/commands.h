// python/commands.h - the module's calls: solve, sweep, refine, compare,
// transition, simulate and calibrate, each a thin translation of its
// arguments into the library's values and of its results into pandas.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "python/solution.h"

namespace py = pybind11;

namespace firm::python {

Solution Solve(const std::string& mode_name, const py::kwargs& kwargs);
py::object Sweep(const std::string& mode_name, const py::dict& vary, const py::dict& zip,
                 const py::object& jobs, const py::object& progress, const py::kwargs& kwargs);
py::object Refine(const std::string& mode_name, const py::object& levels,
                  const py::object& nl_levels, const py::object& jobs, const py::object& progress,
                  const py::kwargs& kwargs);
py::object Compare(const py::dict& policy, const std::string& mode_name, const py::object& levels,
                   const py::object& nl_levels, const py::object& jobs, const py::object& progress,
                   const py::kwargs& kwargs);
py::object Transition(const py::dict& policy, const std::string& mode_name, int periods, double tol,
                      int max_iter, const py::kwargs& kwargs);

// The panel as a DataFrame, its columns filled in place by the workers.
py::object Simulate(const std::string& mode_name, const py::object& firms,
                    const py::object& periods, const py::object& burn_in, const py::object& seed,
                    const py::object& jobs, const py::kwargs& kwargs);
py::object Calibrate(const py::dict& free, const py::object& targets, const std::string& mode_name,
                     const py::object& jobs, unsigned long long seed, long long max_evals,
                     const py::object& se, const py::object& cov, const std::string& weighting,
                     bool inference, const py::object& step, const py::object& tol_dev,
                     const py::object& progress, const py::kwargs& kwargs);

}  // namespace firm::python
