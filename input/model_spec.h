// input/model_spec.h - a model as a user describes it: the mode and the parameters.
//
// Built from a config file and then from "NAME=VALUE" assignments (--set) or
// typed values (Python keyword arguments), in that order: a name set one by
// one wins over the file, and may be set once. Checked() resolves the
// entrant band and checks every range and relation; every step throws
// InputError naming the option.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/params.h"
#include "input/param_text.h"

namespace firm {

struct ModelSpec {
  Mode mode = Mode::kWage;
  Parameters p;
  std::set<std::string> given;      // names set one by one (--set, keyword arguments)
  std::set<std::string> from_file;  // names read from the config file

  // "wage" or "fixed".
  void SetMode(std::string_view name);
  void ReadConfig(const std::string& path);
  // "NAME=VALUE", as --set gives it.
  void Set(std::string_view assignment) { SetAs("--set", assignment); }
  // The same for another option that sets parameters (--policy).
  void SetAs(std::string_view flag, std::string_view assignment);
  // A typed value; messages show it as "--set NAME=VALUE" (or the other option's).
  void Set(std::string_view name, const ParamValue& value) { SetAs("--set", name, value); }
  void SetAs(std::string_view flag, std::string_view name, const ParamValue& value);
  // The parameters resolved; throws InputError when a range or a relation
  // is broken.
  Parameters Checked() const;
};

// The mode named `name`; throws InputError("--mode", ...).
Mode ModeNamed(std::string_view name);

}  // namespace firm
