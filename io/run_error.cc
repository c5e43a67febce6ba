// io/run_error.cc - the status of a failed open.
#include "io/run_error.h"

#include <cerrno>

namespace firm {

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

}  // namespace firm
