// cli/param_text.h - parameters as text: reading, writing, and the model a command line gives.
//
// A value is read by its parameter's class: "single" as the nearest float
// (std::from_chars), widened; "double" as the nearest double; "integer" as
// a whole-text integer; the word wage_method as seed or bracket. Every real
// must be finite and lie in the parameter's range. A value is written as the
// shortest text that reads back to the same held value, so a record or a
// config file read back gives the same bits.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/params.h"

namespace firm::cli {

// Reads the whole text as the nearest finite double; returns the reason on
// failure ("no value", "malformed value 'x'", "must be finite").
std::string ReadDouble(std::string_view text, double& x);

// Reads `text` into p's parameter `info`; returns the reason on failure
// ("malformed value 'x'", "must be > 0").
std::string ReadValue(const ParamInfo& info, std::string_view text, Parameters& p);
// The shortest text of p's value of `info`.
std::string ValueText(const ParamInfo& info, const Parameters& p);

// The known name nearest to `name` (edit distance), or empty when none is close.
std::string NearestName(std::string_view name, const std::set<std::string>& names);
std::string NearestParameter(std::string_view name);

// Parameters built from config files and --set options, remembering which
// names were given so that a name given twice is caught.
struct ModelInput {
  Parameters p;
  std::set<std::string> given;  // names set by --set
  std::set<std::string> from_file;

  // Applies "NAME=VALUE"; returns an error naming the option, or empty.
  std::string Set(std::string_view assignment);
};

// Splits "NAME=VALUE" and checks the name; returns the reason on failure.
std::string SplitAssignment(std::string_view text, std::string_view& name, std::string_view& value,
                            const ParamInfo*& info);

}  // namespace firm::cli
