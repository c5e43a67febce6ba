// io/run_error.h - every exit status of the programs, and the error that carries one.
//
// A run that fails throws RunError with its status and a one-line reason
// naming the file; the entry point prints the line and exits with the status.
// The statuses of a failed open (29, 9, 30), of a write to a read-only file
// (47) and of a failed write (38) are those of the two original programs;
// the others belong to firmdyn and the Python module.
#pragma once

#include <stdexcept>
#include <string>

namespace firm {

inline constexpr int kExitUsage = 2;  // a bad command line or input: nothing written
inline constexpr int kExitUnsound =
    3;  // --strict: a loop did not converge or a model is not viable
inline constexpr int kExitAccessDenied = 9;  // open refused for access
inline constexpr int kExitNotFound = 29;     // file or folder not found
inline constexpr int kExitOpenFailed = 30;   // any other open failure
inline constexpr int kExitWriteFailed = 38;  // a write failed (full disk, closed pipe)
inline constexpr int kExitNoMemory = 41;     // the model does not fit in memory
inline constexpr int kExitReadOnly = 47;     // line written to a read-only file
inline constexpr int kExitRankLost = 48;     // a process of an MPI job failed or stopped answering

// A long command stopped by a signal: 130 for SIGINT, 143 for SIGTERM.
constexpr int SignalStatus(int sig) { return 128 + sig; }

// The status of a failed open or create for its errno.
int OpenStatus(int err);

// `err` is the errno of the failure, or 0 when it has none (a write to a
// file that could only be opened for reading).
class RunError : public std::runtime_error {
 public:
  RunError(int status, const std::string& what, int err = 0)
      : std::runtime_error(what), status_(status), err_(err) {}
  int status() const { return status_; }
  int error_number() const { return err_; }

 private:
  int status_;
  int err_;
};

// The errors that name `name`: an open that failed with errno `err`, a FIFO
// with no reader (status 30), a write that failed with `err` (status 38).
RunError OpenError(const std::string& name, int err);
RunError NoReaderError(const std::string& name);
RunError WriteError(const std::string& name, int err);

}  // namespace firm
