// cli/config_file.cc - reading and writing model files.
#include "cli/config_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace firm::cli {
namespace {

// Turns a model file into parameter values and back. ReadConfigFile goes line by line: it cuts at
// the first '=', looks the name up in the parameter table and hands the value text to ReadValue,
// which writes into input.p. ConfigText walks the same table and writes each held value with
// ValueText. Reading stops at the first error, and values from earlier lines then stay in input.p.
std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The value without a trailing comment, and without quotes around a word.
std::string_view ValuePart(std::string_view v) {
  if (!v.empty() && v.front() == '"') {
    const size_t close = v.find('"', 1);
    if (close == std::string_view::npos) return v;  // left malformed
    const std::string_view rest = Trim(v.substr(close + 1));
    // '"bracket" # note' yields bracket, while '"bracket" x' is returned with its quotes, which
    // ReadValue then rejects as malformed.
    if (!rest.empty() && rest.front() != '#') return v;
    return v.substr(1, close - 1);
  }
  return Trim(v.substr(0, v.find('#')));
}

}  // namespace

std::string ReadConfigFile(const std::string& path, ModelInput& input) {
  const std::string where = "--config " + path;
  std::error_code ec;
  // On POSIX systems a directory can open as a stream and fail only when read, so it is caught
  // first. A missing path gives false here and fails at the open.
  if (std::filesystem::is_directory(path, ec)) return where + ": cannot read: Is a directory";
  std::ifstream in(path, std::ios::binary);
  if (!in) return where + ": cannot read: " + std::strerror(errno);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string at = where + ": line " + std::to_string(number) + ": ";
    // Binary mode keeps the '\r' of a CRLF line; Trim drops it.
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == '#') continue;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return at + "expected NAME = VALUE";
    const std::string_view name = Trim(text.substr(0, eq));
    const std::string_view value = ValuePart(Trim(text.substr(eq + 1)));
    if (name.empty()) return at + "no parameter name before '='";
    const ParamInfo* info = FindParameter(name);
    if (!info) {
      const std::string near = NearestParameter(name);
      return at + "unknown parameter '" + std::string(name) + "'" +
             (near.empty() ? "" : " (did you mean '" + near + "'?)");
    }
    if (!input.from_file.insert(info->name).second) return at + info->name + " is set twice";
    if (std::string why = ReadValue(*info, value, input.p); !why.empty()) {
      return at + info->name + ": " + why;
    }
  }
  // getline stops the loop both at the end of the file and on a read error; bad() tells them
  // apart.
  if (in.bad()) return where + ": cannot read: " + std::strerror(errno);
  return {};
}

std::string ConfigText(const Parameters& p) {
  std::string out = "# firmdyn model: every parameter as held\n";
  for (const ParamInfo& info : ParameterTable()) {
    const std::string value = ValueText(info, p);
    out += std::string(info.name) + " = " +
           (info.cls == ParamClass::kWord ? "\"" + value + "\"" : value) + "\n";
  }
  return out;
}

}  // namespace firm::cli
