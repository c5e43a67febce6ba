// io/run_error.h - the errors of opening and writing files.
//
// The statuses and RunError itself are base/errors.h's.
#pragma once

#include <string>

#include "base/errors.h"

namespace firm {

// The status of a failed open or create for its errno.
int OpenStatus(int err);

// The errors that name `name`: an open that failed with errno `err`, a FIFO
// with no reader (status 30), a write that failed with `err` (status 38).
RunError OpenError(const std::string& name, int err);
RunError NoReaderError(const std::string& name);
RunError WriteError(const std::string& name, int err);

}  // namespace firm
