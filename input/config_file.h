// input/config_file.h - model files: "NAME = VALUE" lines.
//
// A TOML subset: one "NAME = VALUE" per line, blanks around "=" allowed,
// "#" starting a comment (on its own line or after a value), blank lines
// ignored, a UTF-8 byte-order mark at the start skipped. The value of a word
// parameter (wage_method, grid_method, ...) may be quoted ("bracket"). Values are read as text by
// their parameter's class, exactly as --set reads them. Only a regular file of at most 1 MiB is
// read (anything else is refused before it could block a read), and a file with nothing but blanks
// is refused: it is what a write that never happened leaves, not a model.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/params.h"

namespace firm {

inline constexpr uintmax_t kMaxConfigBytes = 1 << 20;

// Reads the file into p, adding each name to `names`; throws InputError
// naming the file ("--config PATH") and the line. A name given twice in the
// file is an error.
void ReadConfigFile(const std::string& path, Parameters& p, std::set<std::string>& names);

// Every parameter as held, one line each, in the order of the table.
std::string ConfigText(const Parameters& p);

}  // namespace firm
