// base/errors.h - every exit status of the programs, and the two errors.
//
// A run that fails throws RunError with its status and a one-line reason
// naming the file; bad input (a command line, a config file, a Python call)
// throws InputError naming the option and the reason. The command line
// prints either one as one stderr line and exits with its status (2 for
// InputError); the Python module raises ValueError for InputError. The statuses
// of a failed open (29, 9, 30), of a write to a read-only file (47) and of a
// failed write (38) are those of the two original programs; the others
// belong to firmdyn and the Python module. Every layer may include this.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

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

// A run that failed. `err` is the errno of the failure, or 0 when it has
// none (a write to a file that could only be opened for reading).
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

// An option as a message shows it: a long list ("--vary cf=1,2,...", a
// million values) cut after its first few values, with their count.
inline std::string ShownOption(const std::string& option) {
  constexpr size_t kLong = 80, kKept = 60;
  if (option.size() <= kLong) return option;
  size_t values = 1;
  for (const char c : option) values += c == ',';
  const size_t cut = option.rfind(',', kKept);
  if (cut == std::string::npos || values < 4) return option.substr(0, kKept) + "...";
  return option.substr(0, cut) + ",... (" + std::to_string(values) + " values)";
}

// Bad input: the option and the reason. `option` names what the user gave,
// as the command line spells it ("--set cf=x", "--config m.conf: line 3"),
// and may be empty while a lower reader does not know it yet: the caller
// that knows it rethrows with NamingOption. Its status is kExitUsage.
class InputError : public std::runtime_error {
 public:
  InputError(std::string option, std::string reason)
      : std::runtime_error(option.empty() ? reason : ShownOption(option) + ": " + reason),
        option_(std::move(option)),
        reason_(std::move(reason)) {}

  const std::string& option() const { return option_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string option_;
  std::string reason_;
};

// Runs f(); an InputError without an option gets `option` and, before its
// reason, `prefix` ("cf: ").
template <class F>
auto NamingOption(const std::string& option, const std::string& prefix, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const InputError& e) {
    if (!e.option().empty()) throw;
    throw InputError(option, prefix + e.reason());
  }
}

}  // namespace firm
