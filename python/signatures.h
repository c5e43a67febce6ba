// python/signatures.h - the keyword options of the module's calls, with
// their defaults taken from the library.
//
// The Python layer (python/firmdyn/__init__.py) gives each call these
// defaults, so that inspect.signature shows them and no default is written
// twice; a keyword that is one call's option and not another's is refused
// by the other, not read as a model parameter.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace firm::python {

// {call: {keyword: default}}, each call's keywords in the order of its signature.
py::dict CallDefaults();

// Whether `name` is a keyword option of any call (jobs, progress, periods ...).
bool IsCallOption(const std::string& name);

}  // namespace firm::python
