// solver/frame.cc - the program frame.
#include "solver/frame.h"

#include <fcntl.h>
#include <malloc.h>  // mallopt

#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>
#include <unistd.h>

#include "core/grids.h"
#include "solver/flows.h"

#if defined(__SSE__)
#include <xmmintrin.h>  // _mm_getcsr, _mm_setcsr
#endif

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

void RunFiles::CloseAll() {
  console.Close();
  log.Close();
  for (TextSink& f : results.sinks) f.Close();
}

void RunFiles::FlushAllQuietly() noexcept {
  console.FlushQuietly();
  log.FlushQuietly();
  for (TextSink& f : results.sinks) f.FlushQuietly();
}

void SetFlushToZero() {
#if defined(__SSE__)
  _mm_setcsr(_mm_getcsr() | 0x8040);  // FTZ (bit 15) and DAZ (bit 6)
#elif defined(__aarch64__)
  uint64_t fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr | (uint64_t{1} << 24)));  // FZ
#else
#error "no flush-to-zero mode known for this processor"
#endif
}

int RunProgram(Program program, const char* program_name) {
  SetFlushToZero();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write (EFBIG)
  // Load the time zone now: the first stamp would otherwise read it mid-run,
  // with the C library allocating as it does.
  tzset();
  HoldClosedStandardStreams();
  // The destinations' buffers take about a megabyte: let the heap grow in one
  // step rather than in many (pages are still only mapped when written).
  mallopt(M_TOP_PAD, 2 << 20);
  // Static storage: the state is zero at start and nothing is allocated later.
  static ModelState s;
  static Statistics st;
  static RunFiles files;
  try {
    files.console.Attach(STDOUT_FILENO);
    files.log.Open(kLogPath);
    BuildGrids(s);
    BuildTransition(s);
    ClearValues(s);
    ClearDistribution(s);
    Flow flow{s, st, files, program_name};
    RunFlow(program, flow);
    files.CloseAll();
    return 0;
  } catch (const RunError& e) {
    files.FlushAllQuietly();
    const std::string line = std::string(program_name) + ": " + e.what() + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    return e.status();
  }
}

}  // namespace firm
