// python/firmdyn_module.cc - the compiled part of the firmdyn package:
// import firmdyn._firmdyn.
//
// The module calls the same routines as the firmdyn program, so a solve,
// a sweep or a calibration gives the command line's bits. This file defines
// the extension: its functions, the Solution type, the warnings and the
// table of the calls' defaults; the Python layer (python/firmdyn) gives the
// calls their signatures, documentation and result types. The calls are in
// python/commands, the conversions in python/values, the GIL, Ctrl-C,
// progress and warnings in python/calls.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "base/version.h"
#include "calibrate/calibration.h"
#include "input/model_spec.h"
#include "input/param_text.h"
#include "program/flows.h"
#include "program/warnings.h"
#include "python/calls.h"
#include "python/commands.h"
#include "python/signatures.h"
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

namespace py = pybind11;

namespace {

using namespace firm;
using namespace firm::python;

// The warning classes, and InputError as ValueError naming the keyword.
void DefineErrors(py::module_& m) {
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
      // The whole message, a NUL in a user's value included, naming the
      // keyword the caller wrote.
      const std::string what = InputError(KeywordOption(e.option()), e.reason()).what();
      PyErr_SetObject(PyExc_ValueError, py::str(what.data(), what.size()).ptr());
    }
  });
}

// parameters(): the parameter table.
void DefineParameters(py::module_& m) {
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
  m.attr("defaults") = CallDefaults();
}

// A read-only view of a state array stored a fastest, as [a - 1, n - 1]:
// its base is the solution, which keeps the run alive while the view lives.
template <class T>
py::array View(const py::object& solution, const std::vector<T>& x, py::ssize_t rows,
               py::ssize_t cols) {
  const auto size = static_cast<py::ssize_t>(sizeof(T));
  py::array_t<T> a({rows, cols}, {size, size * rows}, x.data(), solution);
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}
template <class T>
py::array View(const py::object& solution, const std::vector<T>& x) {
  const auto size = static_cast<py::ssize_t>(sizeof(T));
  py::array_t<T> a({static_cast<py::ssize_t>(x.size())}, {size}, x.data(), solution);
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}
// A computed array, read-only as the views are.
py::array ReadOnly(py::array a) {
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

const Run& RunOf(const py::object& self) { return self.cast<const Solution&>().run(); }

// The Solution type: what a solve holds and writes; python/firmdyn/_results.py
// documents it for Python.
void DefineSolution(py::module_& m) {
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
      .def_property_readonly("stats", [](const Solution& s) { return StatsDict(s.run().st); })
      .def_property_readonly("viable", [](const Solution& s) { return s.run().st.viable; })
      .def_property_readonly("employment",
                             [](const Solution& s) {
                               const ModelState& state = s.run().s;
                               py::array_t<double, py::array::f_style> a({state.na, state.nl});
                               double* out = a.mutable_data();
                               for (int i = 0; i < state.states(); ++i) {
                                 const int k = state.DecN[i];
                                 out[i] =
                                     k >= 1 && k <= state.nl ? state.ellgrid[k - 1] : std::nan("");
                               }
                               return ReadOnly(a);
                             })
      .def_property_readonly("converged",
                             [](const Solution& s) { return s.run().counts.converged; })
      .def_property_readonly("iterations",
                             [](const Solution& s) {
                               py::dict d;
                               d["wage_iterations"] = s.run().counts.wage_iterations;
                               d["value_sweeps"] = s.run().counts.bellman_steps;
                               d["dist_steps"] = s.run().counts.dist_steps;
                               d["dist_stop"] = DistStopName(s.run().counts.dist_stop);
                               return d;
                             })
      .def_property_readonly("parameters",
                             [](const Solution& s) { return ParametersDict(s.run().s.p); })
      .def_property_readonly("agrid",
                             [](const py::object& self) { return View(self, RunOf(self).s.agrid); })
      .def_property_readonly(
          "ellgrid", [](const py::object& self) { return View(self, RunOf(self).s.ellgrid); })
      .def_property_readonly("tra",
                             [](const py::object& self) {
                               const ModelState& s = RunOf(self).s;
                               return View(self, s.tra, s.na, s.na);
                             })
      .def_property_readonly("W",
                             [](const py::object& self) {
                               const ModelState& s = RunOf(self).s;
                               return View(self, s.W, s.na, s.nl);
                             })
      .def_property_readonly("DecN",
                             [](const py::object& self) {
                               const ModelState& s = RunOf(self).s;
                               return View(self, s.DecN, s.na, s.nl);
                             })
      .def_property_readonly("DecX",
                             [](const py::object& self) {
                               const ModelState& s = RunOf(self).s;
                               return View(self, s.DecX, s.na, s.nl);
                             })
      .def_property_readonly("exit_prob",
                             [](const py::object& self) {
                               const ModelState& s = RunOf(self).s;
                               if (!s.ExitProb.empty()) return View(self, s.ExitProb, s.na, s.nl);
                               py::array_t<double, py::array::f_style> a({s.na, s.nl});
                               std::copy(s.DecX.begin(), s.DecX.end(), a.mutable_data());
                               return ReadOnly(a);
                             })
      .def_property_readonly("Mu",
                             [](const py::object& self) {
                               const ModelState& s = RunOf(self).s;
                               return View(self, s.Mu, s.na, s.nl);
                             })
      .def_property_readonly("NormMuSurv",
                             [](const py::object& self) {
                               const Solution& sol = self.cast<const Solution&>();
                               MakeDistributionArrays(*sol.mutable_run());
                               return View(self, sol.run().st.NormMuSurv, sol.run().s.na,
                                           sol.run().s.nl);
                             })
      .def("ages", &Ages, py::arg("max_age"))
      .def("write", &Write, py::arg("folder"))
      .def("__repr__", [](const Solution& s) {
        return "<firmdyn.Solution " + std::string(ModeName(s.run().st.mode)) +
               " na=" + std::to_string(s.run().s.na) + " nl=" + std::to_string(s.run().s.nl) +
               (s.run().counts.converged ? " converged>" : " not converged>");
      });
}

// The calls, each taking every argument in the order of its Python
// signature (python/firmdyn/__init__.py binds them and documents them).
void DefineCalls(py::module_& m) {
  m.def("solve", &Solve);
  m.def("sweep", &Sweep);
  m.def("refine", &Refine);
  m.def("compare", &Compare);
  m.def("transition", &Transition);
  m.def("shock", &Shock);
  m.def("simulate", &Simulate);
  m.def("calibrate", &Calibrate);
}

}  // namespace

PYBIND11_MODULE(_firmdyn, m) {
  m.doc() = "The compiled calls of the firmdyn package; import firmdyn, which documents them.";
  m.attr("__version__") = kVersion;  // firmdyn.__version__, from CMake
  // Calls under way in other threads stop, and are waited for, at exit.
  py::module_::import("atexit").attr("register")(py::cpp_function([] { Calls::Get().Exit(); }));
  DefineErrors(m);
  DefineParameters(m);
  DefineSolution(m);
  DefineCalls(m);
}
