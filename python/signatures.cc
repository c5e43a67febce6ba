// python/signatures.cc - the calls' keyword options and their defaults.
#include "python/signatures.h"

#include <initializer_list>
#include <set>
#include <utility>

#include "calibrate/problem.h"
#include "input/model_spec.h"
#include "studies/ages.h"
#include "studies/refine.h"
#include "studies/simulate.h"
#include "studies/transition.h"

namespace firm::python {
namespace {

using Options = std::initializer_list<std::pair<const char*, py::object>>;

// The dict keeps the order of the braces, since a Python dict iterates in insertion order, and
// CallDefaults relies on that for the order of each signature. A keyword listed twice would keep
// its first place and take the later value.
py::dict Keywords(Options options) {
  py::dict d;
  for (const auto& [name, value] : options) d[name] = value;
  return d;
}

}  // namespace

py::dict CallDefaults() {
  const py::object none = py::none();
  const py::str mode = ModeName(ModelSpec{}.mode);
  // The defaults are read off default-constructed option structs, so changing an initialiser there
  // changes the Python default with it.
  const studies::TransitionOptions path;
  const studies::PanelSpec panel;
  const calibrate::CalibrationInput fit;
  // A tuple, not a list: the default is shared by every call that omits levels, and a caller
  // cannot alter it in place.
  py::tuple levels(studies::DefaultLevels().size());
  for (size_t i = 0; i < studies::DefaultLevels().size(); ++i) {
    levels[i] = py::int_(studies::DefaultLevels()[i]);
  }
  py::dict d;
  d["solve"] = Keywords({{"mode", mode}, {"jobs", none}});
  d["sweep"] = Keywords({{"mode", mode}, {"zip", none}, {"jobs", none}, {"progress", none}});
  d["refine"] = Keywords({{"mode", mode},
                          {"levels", levels},
                          {"nl_levels", none},
                          {"jobs", none},
                          {"progress", none}});
  d["compare"] = Keywords(
      {{"mode", mode}, {"levels", none}, {"nl_levels", none}, {"jobs", none}, {"progress", none}});
  d["transition"] = Keywords({{"mode", mode},
                              {"periods", py::int_(path.periods)},
                              {"tol", py::float_(path.tol)},
                              {"max_iter", py::int_(path.max_iter)},
                              {"jobs", none}});
  d["simulate"] = Keywords({{"mode", mode},
                            {"burn_in", py::int_(panel.burn_in)},
                            {"seed", py::int_(panel.seed)},
                            {"jobs", none}});
  // step and tol_dev are variants, and std::get throws std::bad_variant_access unless their
  // default holds a double. CallDefaults runs while the module is imported, so that would fail the
  // import, not just calibrate.
  d["calibrate"] = Keywords({{"targets", none},
                             {"mode", py::str(ModeName(calibrate::kDefaultMode))},
                             {"jobs", none},
                             {"seed", py::int_(fit.seed)},
                             {"max_evals", py::int_(fit.max_evals)},
                             {"se", none},
                             {"cov", none},
                             {"weighting", py::str(calibrate::WeightingName(fit.weighting))},
                             {"inference", py::bool_(fit.inference)},
                             {"step", py::float_(std::get<double>(fit.step))},
                             {"tol_dev", py::float_(std::get<double>(fit.tol_dev))},
                             {"progress", none}});
  // A method of Solution rather than a module function; listing it here also makes max_age an
  // option that IsCallOption knows.
  d["ages"] = Keywords({{"max_age", py::int_(studies::kDefaultMaxAge)}});
  return d;
}

bool IsCallOption(const std::string& name) {
  // The union over all the calls, built once. It holds C++ strings, so later lookups touch no
  // Python object, but the first one builds the dicts of CallDefaults and needs the GIL.
  static const std::set<std::string> options = [] {
    std::set<std::string> names;
    const py::dict calls = CallDefaults();
    for (const auto& [call, keywords] : calls) {
      for (const auto& [k, v] : keywords.cast<py::dict>()) names.insert(k.cast<std::string>());
    }
    return names;
  }();
  return options.count(name) != 0;
}

}  // namespace firm::python
