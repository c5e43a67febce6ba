// tests/support/run_program.h - running a whole program in a scratch folder.
//
// The programs read nothing but the folder around them, so a test makes a
// fresh folder, arranges "Output" as the case needs, runs the binary there
// (as an unprivileged user where access rights matter: root ignores them)
// and looks at the status, the streams and the files left behind.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace firm::testing {

inline constexpr const char* kFixedWageBin = FIXED_WAGE_BIN;
inline constexpr const char* kWageEquilibriumBin = WAGE_EQUILIBRIUM_BIN;
inline constexpr const char* kTestDataDir = TEST_DATA_DIR;
inline constexpr const char* kKillAfterWritesLib = KILL_AFTER_WRITES_LIB;
inline constexpr int kNobody = 65534;
// How long a run, or a process taking part in it, may take before it is ended:
// a guard against a hang only, far above what a run takes under the
// sanitizers on a loaded machine.
inline constexpr unsigned kTimeLimitSeconds = 600;

struct RunOptions {
  std::string stdout_path;     // redirect standard output to this file (e.g. /dev/full)
  bool close_stdout = false;   // start with standard output closed
  bool broken_stdout = false;  // standard output a pipe that no process reads
  // Run as uid/gid 65534 when this process is root. That user may not reach
  // the build folder, so a copy of the binary placed in the run's folder runs.
  bool as_nobody = false;
  unsigned timeout_seconds = kTimeLimitSeconds;  // then SIGALRM ends the run
  rlim_t file_size_limit = RLIM_INFINITY;        // RLIMIT_FSIZE of the run, in bytes
  // When positive, the run sends itself `kill_signal` right after its
  // kill_after-th call of write or ftruncate returns (a preloaded library).
  int kill_after = 0;
  int kill_signal = SIGKILL;
};

struct RunResult {
  int status = -1;         // exit status, or 128 + signal
  bool timed_out = false;  // ended by the time limit (a note is added to err)
  std::string out;         // standard output, unless redirected
  std::string err;         // standard error
};

// Runs `binary` in the folder `dir`. Every run starts with the signals a
// program meets by default (SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP at their
// default action, none blocked), so that only its own handling counts. When
// the child cannot start the program it says why on stderr and exits with
// 120 (chdir), 121 (stdout_path), 122 (uid 65534), 123 (exec) or 124 (limit).
RunResult Run(const char* binary, const std::string& dir, const RunOptions& options = {});

// True when this process may switch to uid 65534 (it runs as root).
bool CanRunAsNobody();

// Empty when runs as uid 65534 work here: this process is not root (file
// modes bind it already), or it is and that user can reach the scratch
// folders. Otherwise the reason, for a test to skip with.
const std::string& NobodyUnavailable();

// A fresh folder under the temporary folder ($TMPDIR, else /tmp, else
// /var/tmp; when this process is root, the first of them that uid 65534 can
// reach), removed with its content at the end of the scope. World-writable,
// so that an unprivileged run can use it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // Creates the folder "Output" (world-writable) and returns its path.
  std::string MakeOutput() const;

 private:
  std::string path_;
};

// A process that reads the FIFO `path` as the consumer of a run's file would:
// it waits for a writer, then reads to end of file, or closes the FIFO once it
// holds `limit` bytes. It ends after kTimeLimitSeconds at the latest. The
// FIFO has its reader from the constructor on: a run started afterwards
// never finds it without one.
class FifoReader {
 public:
  explicit FifoReader(std::string path, size_t limit = SIZE_MAX);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  // Waits for the reader to end and returns what it read. A reader still
  // waiting for a writer (the run never opened the FIFO) reads end of file.
  std::string Finish();

 private:
  std::string path_;
  pid_t pid_ = -1;
  int store_ = -1;  // memory file the reader fills
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);

// The log with the date and time fields of every stamp line replaced by a
// fixed text, after checking their layout; a malformed field stays as it is
// and so fails the comparison.
std::string MaskStamps(const std::string& log);

}  // namespace firm::testing
