// input/config_file.cc - reading and writing model files.
#include "input/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "input/param_text.h"

namespace firm {
namespace {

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
    if (!rest.empty() && rest.front() != '#') return v;
    return v.substr(1, close - 1);
  }
  return Trim(v.substr(0, v.find('#')));
}

}  // namespace

void ReadConfigFile(const std::string& path, Parameters& p, std::set<std::string>& names) {
  const std::string where = "--config " + path;
  // Opened without waiting, then looked at: a FIFO would block the open
  // until a writer came, and a device or a pipe could go on for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw InputError(where, std::string("cannot read: ") + std::strerror(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw InputError(where, std::string("cannot read: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw InputError(where, "cannot read: Is a directory");
  if (!S_ISREG(st.st_mode)) throw InputError(where, "not a regular file");
  if (static_cast<uintmax_t>(st.st_size) > kMaxConfigBytes) {
    throw InputError(where, "larger than " + std::to_string(kMaxConfigBytes >> 20) + " MiB");
  }
  std::string content;
  char chunk[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InputError(where, std::string("cannot read: ") + std::strerror(errno));
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
    if (content.size() > kMaxConfigBytes) {
      throw InputError(where, "larger than " + std::to_string(kMaxConfigBytes >> 20) + " MiB");
    }
  }
  // A file left empty by a write that never happened is not a model with
  // no settings.
  if (content.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw InputError(where, "the file is empty");
  }
  std::istringstream in(content);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string at = where + ": line " + std::to_string(number);
    // An editor's byte-order mark is not part of the first name.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == '#') continue;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) throw InputError(at, "expected NAME = VALUE");
    const std::string_view name = Trim(text.substr(0, eq));
    const std::string_view value = ValuePart(Trim(text.substr(eq + 1)));
    if (name.empty()) throw InputError(at, "no parameter name before '='");
    const ParamInfo& info =
        NamingOption(at, "", [&]() -> const ParamInfo& { return FindParameterOrThrow(name); });
    if (!names.insert(info.name).second)
      throw InputError(at, info.name + std::string(" is set twice"));
    NamingOption(at, info.name + std::string(": "),
                 [&] { ReadValue(info, ParamValue(std::string(value)), p); });
  }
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

}  // namespace firm
