// input/model_spec.cc - building and checking a model from what a user gives.
#include "input/model_spec.h"

#include "input/config_file.h"

namespace firm {
namespace {

// Both SetAs forms end here, so text and typed values share the set-once rule. Only `given` is
// consulted: a name that is just in `from_file` is no duplicate, and its value replaces the
// file's.
void SetOne(ModelSpec& spec, const std::string& option, const ParamInfo& info,
            const ParamValue& value) {
  if (!spec.given.insert(info.name).second) {
    throw InputError(option, info.name + std::string(" is set twice"));
  }
  // ReadValue's errors carry no option, so it is added here: "--set cf=x" gives "--set cf=x: cf:
  // malformed value 'x'".
  NamingOption(option, info.name + std::string(": "), [&] { ReadValue(info, value, spec.p); });
}

}  // namespace

Mode ModeNamed(std::string_view name) {
  if (name == "wage") return Mode::kWage;
  if (name == "fixed") return Mode::kFixed;
  throw InputError("--mode", std::string(name) + " not in {wage,fixed}");
}

void ModelSpec::SetMode(std::string_view name) { mode = ModeNamed(name); }

void ModelSpec::ReadConfig(const std::string& path) { ReadConfigFile(path, p, from_file); }

void ModelSpec::SetAs(std::string_view flag, std::string_view assignment) {
  const std::string option = std::string(flag) + " " + std::string(assignment);
  const Assignment a = NamingOption(option, "", [&] { return SplitAssignment(assignment); });
  SetOne(*this, option, *a.info, ParamValue(std::string(a.value)));
}

void ModelSpec::SetAs(std::string_view flag, std::string_view name, const ParamValue& value) {
  const std::string option = std::string(flag) + " " + std::string(name) + "=" + ValueShown(value);
  const ParamInfo& info =
      NamingOption(option, "", [&]() -> const ParamInfo& { return FindParameterOrThrow(name); });
  SetOne(*this, option, info, value);
}

// Resolves before validating, because an entrant index of 0 means "not chosen" and Validate
// expects real indices. `p` itself keeps its zeros, so a later change of na still moves the band.
// The error's option is left empty for the caller to name.
Parameters ModelSpec::Checked() const {
  const Parameters resolved = Resolved(p);
  if (std::string why = Validate(resolved); !why.empty()) throw InputError("", why);
  return resolved;
}

}  // namespace firm
