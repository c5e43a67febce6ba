// io/text_sink.cc - open semantics, buffering and write failures.
#include "io/text_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace firm {
namespace {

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

[[noreturn]] void ThrowOpen(const std::string& name, int err) {
  throw RunError(OpenStatus(err), "cannot open " + name + ": " + std::strerror(err));
}

// Opened read-write, a FIFO has this process as a reader of its own lines:
// they would fill the pipe until the run blocks, or vanish at close. Returns
// a write-only descriptor for it in place of `rw`, after checking that some
// other process reads. Throws RunError (status 30) when none does.
int WriteOnlyFifo(const char* path, int rw, const std::string& name) {
  // Opened while `rw` still reads, so this cannot fail for want of a reader,
  // and a reader already attached never sees the writers drop to none.
  const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const int err = errno;
  ::close(rw);
  if (fd < 0) ThrowOpen(name, err);
  // Without `rw`, a write-only open that does not wait fails when no one reads.
  const int probe = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) {
    const int probe_err = errno;
    ::close(fd);
    if (probe_err == ENXIO) {
      throw RunError(kExitOpenFailed, "cannot open " + name + ": the FIFO has no reader");
    }
    ThrowOpen(name, probe_err);
  }
  ::close(probe);
  // Writes wait for the reader; one that goes away makes them fail (EPIPE).
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

TextSink::TextSink(std::string name) : name_(std::move(name)) {
  buffer_.reserve(kBufferSize + 4096);
}

TextSink::~TextSink() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

void TextSink::Open(const char* path) {
  int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  bool read_only = false;
  if (fd < 0) {
    const int err = errno;
    // Writing refused: a file that can still be read opens read-only.
    if (err != EACCES && err != EPERM && err != EROFS && err != ETXTBSY) ThrowOpen(name_, err);
    // Not waiting: a FIFO opened for reading would wait for a writer.
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) ThrowOpen(name_, err);
    read_only = true;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    ThrowOpen(name_, EISDIR);
  }
  if (S_ISFIFO(st.st_mode) && !read_only) fd = WriteOnlyFifo(path, fd, name_);
  fd_ = fd;
  owns_fd_ = true;
  read_only_ = read_only;
  truncatable_ = S_ISREG(st.st_mode);
}

void TextSink::Attach(int fd) {
  fd_ = fd;
  owns_fd_ = false;
}

void TextSink::Commit() {
  if (read_only_) {
    buffer_.clear();
    failed_ = true;
    throw RunError(kExitReadOnly, "cannot write to " + name_ + ": the file is read-only");
  }
  if (!started_ || buffer_.size() >= kBufferSize) WriteOut();
}

void TextSink::WriteOut() {
  if (failed_ || buffer_.empty()) return;
  const char* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      buffer_.clear();
      failed_ = true;
      throw RunError(kExitWriteFailed,
                     "error during write to " + name_ + ": " + std::strerror(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
    written_ += n;
  }
  buffer_.clear();
  if (!started_ && truncatable_) {
    // The old content ends right after the first lines of this run.
    if (::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
      const int err = errno;
      failed_ = true;
      throw RunError(kExitWriteFailed,
                     "error during write to " + name_ + ": " + std::strerror(err));
    }
  }
  started_ = true;
}

void TextSink::Flush() {
  if (fd_ >= 0) WriteOut();
}

void TextSink::Close() {
  Flush();
  if (owns_fd_ && fd_ >= 0) {
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) {
      throw RunError(kExitWriteFailed,
                     "error during write to " + name_ + ": " + std::strerror(errno));
    }
  }
  fd_ = -1;
}

void TextSink::FlushQuietly() noexcept {
  try {
    Flush();
  } catch (const RunError&) {
  }
}

}  // namespace firm
