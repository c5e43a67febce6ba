// io/fd_write.cc - the write loop every destination shares.
#include "io/fd_write.h"

#include <unistd.h>

#include <cerrno>

namespace firm {

int WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    // An interrupted call wrote nothing, so it is repeated with the same pointer and count.
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would loop for ever, so it becomes EIO.
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

int WriteLines(int fd, std::string_view text) {
  const off_t start = ::lseek(fd, 0, SEEK_CUR);  // -1 on a pipe: nothing to cut
  const int err = WriteAll(fd, text);
  // Truncating does not move the file offset; without the seek, the next write would leave a gap
  // of zero bytes.
  if (err != 0 && start >= 0 && ::ftruncate(fd, start) == 0) ::lseek(fd, start, SEEK_SET);
  return err;
}

void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

std::string DiagnosticLine(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  line.reserve(text.size() + 1);
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20 and pass unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      line += "\\x";
      // High digit first: byte 0x1b becomes \x1b.
      line += kHex[u >> 4];
      line += kHex[u & 15];
    } else {
      line += c;
    }
  }
  return line + "\n";
}

}  // namespace firm
