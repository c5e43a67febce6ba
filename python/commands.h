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

// Each takes its arguments in the order of its Python signature, every one
// given (the Python layer binds them and fills in the defaults), and the
// model's parameters as a dict.
Solution Solve(const py::object& mode, const py::object& jobs, const py::dict& parameters);
py::object Sweep(const py::object& vary, const py::object& mode, const py::object& zip,
                 const py::object& jobs, const py::object& progress, const py::dict& parameters);
py::object Refine(const py::object& mode, const py::object& levels, const py::object& nl_levels,
                  const py::object& jobs, const py::object& progress, const py::dict& parameters);
// The table and a dict of the rest (welfare, the models solved, the note).
py::tuple Compare(const py::object& policy, const py::object& mode, const py::object& levels,
                  const py::object& nl_levels, const py::object& jobs, const py::object& progress,
                  const py::dict& parameters);
// The path and a dict of the rest (welfare, convergence, both records).
py::tuple Transition(const py::object& policy, const py::object& mode, const py::object& periods,
                     const py::object& tol, const py::object& max_iter, const py::object& jobs,
                     const py::object& start, const py::object& phase_in,
                     const py::object& temporary, const py::object& z, const py::object& z_path,
                     const py::dict& parameters);
// The four paths of a shock (a dict of frames) and a dict of the rest
// (welfare per path, the responses that are not linear).
py::tuple Shock(const py::object& z, const py::object& mode, const py::object& periods,
                const py::object& tol, const py::object& max_iter, const py::object& jobs,
                const py::dict& parameters);

// The panel as a DataFrame, its columns filled in place by the workers.
py::object Simulate(const py::object& firms, const py::object& periods, const py::object& mode,
                    const py::object& burn_in, const py::object& seed, const py::object& jobs,
                    const py::dict& parameters);
// A namespace of the search's outcome and, with inference, its tables.
py::object Calibrate(const py::object& free, const py::object& targets, const py::object& mode,
                     const py::object& jobs, const py::object& seed, const py::object& max_evals,
                     const py::object& se, const py::object& cov, const py::object& weighting,
                     const py::object& inference, const py::object& step, const py::object& tol_dev,
                     const py::object& progress, const py::dict& parameters);

}  // namespace firm::python
