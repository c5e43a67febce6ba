// calibrate/moments_file.cc - reading the moments and covariance CSV files.
#include "calibrate/moments_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/config_file.h"
#include "io/owned_fd.h"

namespace firm::calibrate {
namespace {

// The file's lines, without their line ends. A FIFO or a device could block
// or go on for ever: the file is opened without blocking and must be regular.
std::vector<std::string> Lines(const std::string& path, const std::string& where) {
  const OwnedFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) throw InputError(where, std::string("cannot read: ") + std::strerror(errno));
  struct stat st {};
  // The test is on the open descriptor, not the path, so the file checked is the file read even if
  // the path is replaced in between.
  if (::fstat(fd, &st) != 0)
    throw InputError(where, std::string("cannot read: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw InputError(where, "not a regular file");
  // Refuses a large file before reading any of it. The shift by 20 bits turns bytes into MiB for
  // the message.
  if (static_cast<uintmax_t>(st.st_size) > kMaxConfigBytes) {
    throw InputError(where, "larger than " + std::to_string(kMaxConfigBytes >> 20) + " MiB");
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before it delivers a byte; nothing is lost, so it is simply
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InputError(where, std::string("cannot read: ") + std::strerror(errno));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Checked again because the file can grow after fstat; the text passes the limit by at most
    // one buffer before this throws.
    if (text.size() > kMaxConfigBytes) {
      throw InputError(where, "larger than " + std::to_string(kMaxConfigBytes >> 20) + " MiB");
    }
  }
  // A UTF-8 byte order mark would stick to the first header field and make its comparison with
  // "statistic" fail. Searching backwards from position 0 matches only at the start.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  size_t start = 0;
  // A last line without a line end still counts: "a\nb" gives a, then b with end = 3, and start =
  // 4 ends the loop.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Blank lines are dropped only at the end; one in the middle stays, so line numbers in later
  // messages match the file. After this check callers may use lines[0].
  if (lines.empty()) throw InputError(where, "empty");
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  for (const std::string_view f : SplitFields(line)) out.emplace_back(f);
  return out;
}

}  // namespace

std::vector<TargetInput> ReadMomentsFile(const std::string& path) {
  const std::string where = "--moments " + path;
  const std::vector<std::string> lines = Lines(path, where);
  const std::vector<std::string> header = Fields(lines[0]);
  const bool has_se = header.size() == 3 && header[2] == "se";
  // Exactly two headers pass: statistic,value and statistic,value,se. has_se implies three fields,
  // so f[2] is read below only where it exists.
  if (header.size() < 2 || header[0] != "statistic" || header[1] != "value" ||
      (header.size() == 3 && !has_se) || header.size() > 3) {
    throw InputError(where + ": line 1", "expected the header statistic,value,se");
  }
  std::vector<TargetInput> out;
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::string at = where + ": line " + std::to_string(n + 1);
    const std::vector<std::string> f = Fields(lines[n]);
    if (f.size() != header.size()) {
      throw InputError(at, "expected " + std::to_string(header.size()) + " fields");
    }
    const bool se = has_se && !f[2].empty();
    out.push_back({f[0], ParamValue(f[1]), std::nullopt,
                   f[0] + "=" + f[1] + (se ? "~" + f[2] : "") + " (" + at + ")",
                   se ? std::optional<ParamValue>(f[2]) : std::nullopt});
  }
  if (out.empty()) throw InputError(where, "no moments");
  return out;
}

CovarianceInput ReadCovarianceFile(const std::string& path) {
  const std::string where = "--moments-cov " + path;
  const std::vector<std::string> lines = Lines(path, where);
  CovarianceInput cov;
  cov.shown = where;
  std::vector<std::string> header = Fields(lines[0]);
  if (header.size() < 2) throw InputError(where + ": line 1", "expected statistic,NAME1,NAME2,...");
  cov.names.assign(header.begin() + 1, header.end());
  const size_t m = cov.names.size();
  // One row per name plus the header, checked first so that lines[r + 1] below always exists.
  if (lines.size() != m + 1) {
    throw InputError(where,
                     "expected " + std::to_string(m) + " rows, one per statistic of the header");
  }
  for (size_t r = 0; r < m; ++r) {
    const std::string at = where + ": line " + std::to_string(r + 2);
    const std::vector<std::string> f = Fields(lines[r + 1]);
    if (f.size() != m + 1) throw InputError(at, "expected " + std::to_string(m + 1) + " fields");
    // Rows must follow the header's order, because the single list cov.names labels both rows and
    // columns.
    if (f[0] != cov.names[r]) throw InputError(at, "expected the row of " + cov.names[r]);
    for (size_t c = 1; c <= m; ++c) {
      // Values are appended row by row, so field c of row r lands at r * m + c - 1, the layout
      // CheckedCovariance indexes. With m = 3, field 2 of row 1 is element 4. Symmetry is not
      // tested until then.
      cov.matrix.push_back(NamingOption(at, "", [&] { return ReadReal(ParamValue(f[c])); }));
    }
  }
  return cov;
}

}  // namespace firm::calibrate
