// program/frame.cc - the program frame.
#include "program/frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>  // std::to_chars
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "io/fd_write.h"
#include "program/flows.h"

namespace firm {
namespace {

// Formatted without the heap, which has just run out.
void ReportNoMemory(const char* name, const Parameters& p) {
  char line[256];
  char* end = line + sizeof line;
  const auto put = [&](char* at, std::string_view text) {
    // Text is clipped to the space left, so a long name shortens the line instead of running past
    // the buffer.
    const size_t n = std::min(text.size(), static_cast<size_t>(end - at));
    return std::copy_n(text.data(), n, at);
  };
  // std::to_chars returns `end` when the digits do not fit, and each later put then copies
  // nothing.
  const auto num = [&](char* at, long long v) { return std::to_chars(at, end, v).ptr; };
  char* at = put(line, name);
  at = put(at, ": cannot allocate the model: it needs about ");
  // Rounds up to whole MiB: 3145729 bytes, one more than 3 MiB, give (3145729 + 1048575) >> 20 =
  // 4.
  at = num(at, (RunBytes(p) + (1 << 20) - 1) >> 20);
  at = put(at, " MiB for ");
  at = num(at, p.na);
  at = put(at, " x ");
  at = num(at, p.nl);
  at = put(at, " states\n");
  WriteStderr({line, static_cast<size_t>(at - line)});
}

void CreateFolder(const std::string& folder) {
  std::error_code ec;
  // A folder that is already there leaves `ec` clear, so a repeated run does not fail here.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    throw RunError(OpenStatus(ec.value()), "cannot create " + folder + ": " + ec.message(),
                   ec.value());
  }
}

}  // namespace

int RunProgram(const ProgramSetup& setup) {
  // Both are declared ahead of the first try because the second one needs them: `done` may refer
  // to *run, and the handler flushes `files`.
  std::unique_ptr<Run> run;
  std::unique_ptr<RunFiles> files;
  try {
    if (!setup.solved) run = std::make_unique<Run>(setup.params);
    files = std::make_unique<RunFiles>(setup.folder);
  } catch (const std::bad_alloc&) {
    run.reset();
    ReportNoMemory(setup.name, setup.params);
    return kExitNoMemory;
  }
  try {
    if (setup.console == ConsoleLines::kOff) {
      files->console.Discard();
    } else {
      files->console.Attach(setup.console_fd);
    }
    // The folder has to exist before the log is opened inside it.
    if (setup.create_folder) CreateFolder(setup.folder);
    files->log.Open(files->log.name());
    const Run& done = setup.solved ? *setup.solved : *run;
    if (setup.before_solve) setup.before_solve(done);
    if (setup.solved) {
      WriteOutputs(*setup.solved, *files);
    } else {
      run->ws.split = setup.split;
      Flow flow{*run, files.get(), setup.name, setup.console};
      RunFlow(setup.mode, flow);
    }
    // Closing stays inside the try, so a RunError thrown by it still gives the diagnostic and its
    // status instead of 0.
    files->CloseAll();
    if (setup.after_run) setup.after_run(done);
    return 0;
  } catch (const RunError& e) {
    // `files` is set here, since a failure in the first block leaves the function.
    files->FlushAllQuietly();
    const std::string line = std::string(setup.name) + ": " + e.what();
    if (setup.report) {
      setup.report(line, e.error_number());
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
