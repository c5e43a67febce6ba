// python/firmdyn_module.cc - the solver from Python: import firmdyn.
//
// The module calls the same routines as the firmdyn program, so a solve,
// a sweep or a calibration gives the command line's bits. This file defines
// the module: its functions, the Solution type and their documentation; the
// calls are in python/commands, the conversions in python/values, the GIL,
// Ctrl-C, progress and warnings in python/calls.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "calibrate/calibration.h"
#include "input/model_spec.h"
#include "input/param_text.h"
#include "program/flows.h"
#include "program/warnings.h"
#include "python/calls.h"
#include "python/commands.h"
#include "python/solution.h"
#include "python/values.h"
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

namespace py = pybind11;

namespace {

using namespace firm;
using namespace firm::python;

// The warning classes, and InputError as ValueError.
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
      // The whole message, a NUL in a user's value included.
      const std::string what = e.what();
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
}

// The Solution type: what a solve holds and writes.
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
      .def_property_readonly(
          "stats", [](const Solution& s) { return StatsDict(s.run().st); },
          "The statistics, keyed by the CSV record's names (None: not of this mode).")
      .def_property_readonly(
          "viable", [](const Solution& s) { return s.run().st.viable; },
          "True when firms > 0, output > 0 and, in wage mode, MM > 0 and labor > 0.")
      .def_property_readonly(
          "employment",
          [](const Solution& s) {
            const ModelState& state = s.run().s;
            py::array_t<double, py::array::f_style> a({state.na, state.nl});
            double* out = a.mutable_data();
            for (int i = 0; i < state.states(); ++i) {
              const int k = state.DecN[i];
              out[i] = k >= 1 && k <= state.nl ? state.ellgrid[k - 1] : std::nan("");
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
            d["value_sweeps"] = s.run().counts.bellman_steps;
            d["dist_steps"] = s.run().counts.dist_steps;
            d["dist_stop"] = DistStopName(s.run().counts.dist_stop);
            return d;
          },
          "wage_iterations, value_sweeps (Bellman steps over every solve), dist_steps and "
          "dist_stop (why the distribution stopped: converged, cap, no_exit or nan).")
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
}

// The calls: solve, sweep, refine, compare, transition, simulate, calibrate.
void DefineCalls(py::module_& m) {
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
  m.def("refine", &Refine, py::arg("mode") = "wage", py::arg("levels") = studies::DefaultLevels(),
        py::arg("nl_levels") = py::none(), py::arg("jobs") = py::none(),
        py::arg("progress") = py::none(),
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
        "bit, on any number of workers.");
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

}  // namespace

PYBIND11_MODULE(firmdyn, m) {
  m.doc() =
      "The stationary equilibrium of an industry of heterogeneous firms.\n\n"
      "solve() one model, sweep() a grid of models into a DataFrame, calibrate() free\n"
      "parameters to target statistics; parameters() lists the parameters. Results are\n"
      "the firmdyn command line's, bit for bit.";
  // Calls under way in other threads stop, and are waited for, at exit.
  py::module_::import("atexit").attr("register")(py::cpp_function([] { Calls::Get().Exit(); }));
  DefineErrors(m);
  DefineParameters(m);
  DefineSolution(m);
  DefineCalls(m);
}
