// io/fd_write.h - whole writes to a file descriptor.
#pragma once

#include <string>
#include <string_view>

namespace firm {

// Writes all of `text` to `fd`, going on after short writes and EINTR.
// Returns 0, or the errno of the failure (EIO for a write that took nothing).
int WriteAll(int fd, std::string_view text);

// Writes `text`, whole lines, to `fd` as WriteAll does; when the write fails
// part way, a regular file is cut back to where `text` began, so that it
// still ends on a whole line (a pipe or a device keeps what it took).
// Returns 0, or the errno of the failure.
int WriteLines(int fd, std::string_view text);

// A diagnostic on standard error, best effort (a failure has nowhere to go).
void WriteStderr(std::string_view text);

// One line for a diagnostic: `text` (which may quote a user's value or path)
// with its control characters written as \n, \t, \xHH, then a line end.
std::string DiagnosticLine(std::string_view text);

}  // namespace firm
