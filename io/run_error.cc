// io/run_error.cc - the status of a failed open.
#include "io/run_error.h"

#include <cerrno>
#include <cstring>

namespace firm {

// Turns the errno of a failed open or write into a RunError whose message names the file. Opens
// get a status by cause, writes share one.
int OpenStatus(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kExitNotFound;
    case EACCES:
    case EPERM:
      return kExitAccessDenied;
    default:
      return kExitOpenFailed;
  }
}

RunError OpenError(const std::string& name, int err) {
  return RunError(OpenStatus(err), "cannot open " + name + ": " + std::strerror(err), err);
}

RunError NoReaderError(const std::string& name) {
  // ENXIO is the errno a non-blocking write-only open gives for a FIFO without a reader.
  return RunError(kExitOpenFailed, "cannot open " + name + ": the FIFO has no reader", ENXIO);
}

RunError WriteError(const std::string& name, int err) {
  return RunError(kExitWriteFailed, "error during write to " + name + ": " + std::strerror(err),
                  err);
}

}  // namespace firm
