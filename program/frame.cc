// program/frame.cc - the program frame.
#include "program/frame.h"

#include <fcntl.h>
#include <malloc.h>  // mallopt
#include <unistd.h>

#include <charconv>  // std::to_chars
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "core/float_mode.h"
#include "io/fd_write.h"
#include "program/flows.h"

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

// Formatted without the heap, which has just run out.
void ReportNoMemory(const char* name, const Parameters& p) {
  char line[256];
  char* end = line + sizeof line;
  const auto put = [&](char* at, std::string_view text) {
    const size_t n = std::min(text.size(), static_cast<size_t>(end - at));
    return std::copy_n(text.data(), n, at);
  };
  const auto num = [&](char* at, long long v) { return std::to_chars(at, end, v).ptr; };
  char* at = put(line, name);
  at = put(at, ": cannot allocate the model: it needs about ");
  at = num(at, (RunBytes(p.na, p.nl) + (1 << 20) - 1) >> 20);
  at = put(at, " MiB for ");
  at = num(at, p.na);
  at = put(at, " x ");
  at = num(at, p.nl);
  at = put(at, " states\n");
  WriteStderr({line, static_cast<size_t>(at - line)});
}

void CreateFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw RunError(OpenStatus(ec.value()), "cannot create " + folder + ": " + ec.message());
}

}  // namespace

int RunProgram(const ProgramSetup& setup) {
  FlushToZeroScope flush_to_zero;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Load the time zone now: the first stamp would otherwise read it mid-run,
  // with the C library allocating as it does.
  tzset();
  HoldClosedStandardStreams();
  // The destinations' buffers take about a megabyte: let the heap grow in one
  // step rather than in many (pages are still only mapped when written).
  mallopt(M_TOP_PAD, 2 << 20);
  std::unique_ptr<Run> run;
  std::unique_ptr<RunFiles> files;
  try {
    run = std::make_unique<Run>(setup.params);
    files = std::make_unique<RunFiles>(setup.folder);
  } catch (const std::bad_alloc&) {
    run.reset();
    ReportNoMemory(setup.name, setup.params);
    return kExitNoMemory;
  }
  try {
    files->console.Attach(setup.console_fd);
    if (setup.create_folder) CreateFolder(setup.folder);
    files->log.Open(files->log.name());
    if (setup.before_solve) setup.before_solve(*run);
    Flow flow{*run, files.get(), setup.name};
    RunFlow(setup.mode, flow);
    files->CloseAll();
    if (setup.after_run) setup.after_run(*run);
    return 0;
  } catch (const RunError& e) {
    files->FlushAllQuietly();
    const std::string line = std::string(setup.name) + ": " + e.what();
    if (setup.report) {
      setup.report(line);
    } else {
      WriteStderr(DiagnosticLine(line));
    }
    return e.status();
  }
}

int RunBuiltInProgram(Mode mode, const char* name) {
  ProgramSetup setup;
  setup.mode = mode;
  setup.name = name;
  return RunProgram(setup);
}

}  // namespace firm
