// io/text_sink.cc - open semantics, buffering and write failures.
#include "io/text_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/fd_write.h"

namespace firm {

namespace {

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
  if (fd < 0) throw OpenError(name, err);
  // Without `rw`, a write-only open that does not wait fails when no one reads.
  const int probe = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) {
    const int probe_err = errno;
    ::close(fd);
    if (probe_err == ENXIO) {
      throw NoReaderError(name);
    }
    throw OpenError(name, probe_err);
  }
  ::close(probe);
  // Writes wait for the reader; one that goes away makes them fail (EPIPE).
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Where to cut the regular file `fd` before `lines` are written from its
// start: after the whole lines it already begins with that `lines` begins
// with too (rewriting a file with the same first lines), else at 0; -1 when
// it is empty. Cutting only as far as the common lines keeps the file a
// prefix of this run's lines, and avoids emptying it, which ext4 answers
// with a flush of the file at close (about 0.15 ms a file).
off_t KeptBeforeFirstLines(int fd, const std::string& lines) {
  char old[4096];
  const size_t compared = std::min(sizeof old, lines.size());
  ssize_t n;
  do {
    n = ::pread(fd, old, compared, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return -1;
  off_t keep = 0;
  for (ssize_t i = 0; i < n && old[i] == lines[static_cast<size_t>(i)]; ++i) {
    if (old[i] == '\n') keep = i + 1;
  }
  return keep;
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
    if (err != EACCES && err != EPERM && err != EROFS && err != ETXTBSY)
      throw OpenError(name_, err);
    // Not waiting: a FIFO opened for reading would wait for a writer.
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw OpenError(name_, err);
    read_only = true;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw OpenError(name_, EISDIR);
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

void TextSink::Discard() { discard_ = true; }

void TextSink::Commit() {
  if (read_only_) {
    buffer_.clear();
    failed_ = true;
    throw RunError(kExitReadOnly, "cannot write to " + name_ + ": the file is read-only");
  }
  if (!started_ || buffer_.size() >= kBufferSize) WriteOut();
}

void TextSink::WriteOut() {
  if (discard_) buffer_.clear();
  if (failed_ || buffer_.empty()) return;
  // A regular file is cut before its first lines, not after them: a run
  // stopped at any moment leaves its old content or the first of this run's
  // lines, never new lines followed by old ones.
  if (!started_ && truncatable_) {
    const off_t keep = KeptBeforeFirstLines(fd_, buffer_);
    if (keep >= 0 && ::ftruncate(fd_, keep) != 0) {
      const int err = errno;
      buffer_.clear();
      failed_ = true;
      throw WriteError(name_, err);
    }
  }
  if (const int err = WriteAll(fd_, buffer_); err != 0) {
    buffer_.clear();
    failed_ = true;
    throw WriteError(name_, err);
  }
  buffer_.clear();
  started_ = true;
}

void TextSink::Flush() {
  if (fd_ >= 0 || discard_) WriteOut();
}

void TextSink::Close() {
  Flush();
  if (owns_fd_ && fd_ >= 0) {
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) throw WriteError(name_, errno);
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
