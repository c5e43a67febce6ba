// program/process.cc - signals, standard streams, time zone and heap of a program.
#include "program/process.h"

#include <fcntl.h>
#include <malloc.h>  // mallopt
#include <unistd.h>

#include <csignal>
#include <ctime>

namespace firm {
namespace {

// A closed standard stream would let the next open() take its number, and the
// console would then write into the log. Hold the number with /dev/null:
// read-only for standard output, so that its writes still fail (EBADF).
void HoldClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int held = ::open("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR);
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
