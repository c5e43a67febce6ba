// program/process.cc - signals, standard streams, time zone and heap of a program.
#include "program/process.h"

#include <fcntl.h>
#include <malloc.h>    // mallopt
#include <sys/mman.h>  // memfd_create
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <string>

namespace firm {
namespace {

// What holds a closed standard output: an empty file sealed against every
// write, read-only, so that its writes fail (EBADF) and so do those through
// a path that opens it anew (/dev/stdout: EPERM), where /dev/null opened
// anew would take every byte and lose it. /dev/null read-only where memfd
// is missing.
int ClosedStandardOutput() {
  const int sealed = ::memfd_create("closed standard output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (sealed < 0) return ::open("/dev/null", O_RDONLY);
  ::fcntl(sealed, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  const std::string self = "/proc/self/fd/" + std::to_string(sealed);
  int held = ::open(self.c_str(), O_RDONLY);
  if (held < 0) held = ::open("/dev/null", O_RDONLY);
  if (sealed != STDOUT_FILENO) ::close(sealed);
  return held;
}

// A closed standard stream would let the next open() take its number, and the
// console would then write into the log. Hold the number: standard input and
// error with /dev/null, standard output with a descriptor no write gets into.
void HoldClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int held = fd == STDOUT_FILENO ? ClosedStandardOutput() : ::open("/dev/null", O_RDWR);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace

void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  HoldClosedStandardStreams();
  tzset();
  // The destinations' buffers take about a megabyte: let the heap grow in one
  // step rather than in many (pages are still only mapped when written).
  mallopt(M_TOP_PAD, 2 << 20);
}

}  // namespace firm
