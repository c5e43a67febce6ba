// io/owned_fd.h - a file descriptor that closes itself: the one owner of an
// open file, moved and never copied.
#pragma once

#include <unistd.h>

#include <utility>

namespace firm {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~OwnedFd() { Close(); }

  // The descriptor, still owned; -1 when none is held.
  int get() const { return fd_; }
  // Closes the file now, if one is held (a failed close has nothing left to
  // report: every write was checked when it was made).
  void Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace firm
