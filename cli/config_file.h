// cli/config_file.h - model files: "NAME = VALUE" lines.
//
// A TOML subset: one "NAME = VALUE" per line, blanks around "=" allowed,
// "#" starting a comment (on its own line or after a value), blank lines
// ignored. The word wage_method may be quoted ("bracket"). Values are read as
// text by their parameter's class, exactly as --set reads them.
#pragma once

#include <string>

#include "cli/param_text.h"
#include "core/params.h"

namespace firm::cli {

// Reads the file into input.p; returns an error naming the file (and the
// line), or empty. A name given twice in the file is an error.
std::string ReadConfigFile(const std::string& path, ModelInput& input);

// Every parameter as held, one line each, in the order of the table.
std::string ConfigText(const Parameters& p);

}  // namespace firm::cli
