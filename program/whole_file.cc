// program/whole_file.cc - the writers' lock and files written whole.
#include "program/whole_file.h"

#include <fcntl.h>
#include <sys/file.h>  // flock
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/errors.h"

namespace firm {

void LockForWriting(int fd, const std::string& option) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    throw InputError(option, "another process is writing this file");
  }
}

WholeFile::WholeFile(const std::string& path, const std::string& option, ExistingFile rule)
    : path_(path), option_(option), rule_(rule) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err != ENOENT) throw OpenError(path, err);
    // Missing: its folder must take a new file.
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    if (::stat(folder.c_str(), &st) != 0) throw OpenError(path, errno);
    if (!S_ISDIR(st.st_mode)) throw OpenError(path, ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) throw OpenError(path, errno);
    return;
  }
  if (S_ISDIR(st.st_mode)) throw OpenError(path, EISDIR);
  // A link is written through: the file it names is replaced, not the link.
  // A link to a file that has no name to replace (/dev/stdout on a deleted
  // file) is written in place, as a device is.
  bool nameless = false;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (!ec) target_ = target.string();
    nameless = ec.operator bool();
  }
  if (!S_ISREG(st.st_mode) || nameless) {
    in_place_ = std::make_unique<TextSink>(path);
    in_place_->Open(path);
    return;
  }
  lock_fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (lock_fd_ < 0) throw OpenError(path, errno);
  try {
    LockForWriting(lock_fd_, option);
    if (rule == ExistingFile::kRefuse && ::fstat(lock_fd_, &st) == 0 && st.st_size > 0) {
      throw InputError(option, "the file exists and is not empty (nothing is written over it)");
    }
  } catch (...) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    throw;
  }
}

WholeFile::~WholeFile() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void WholeFile::Write(const std::function<void(TextSink&)>& fill) {
  if (in_place_) {
    fill(*in_place_);
    in_place_->Close();
    return;
  }
  const std::string& dest = target_.empty() ? path_ : target_;
  const std::string temp = dest + ".writing." + std::to_string(::getpid());
  try {
    TextSink sink(path_);  // named as the user knows it
    sink.Open(temp);
    fill(sink);
    sink.Close();
    // A record that did not exist is linked into place, which fails when
    // another process created the file meanwhile; a file that cannot take a
    // link is renamed.
    bool placed = false;
    if (lock_fd_ < 0 && rule_ == ExistingFile::kRefuse) {
      if (::link(temp.c_str(), dest.c_str()) == 0) {
        placed = true;
        ::unlink(temp.c_str());
      } else if (errno == EEXIST) {
        throw RunError(kExitUsage,
                       option_ + ": another process created this file meanwhile; nothing written");
      }
    }
    if (!placed && ::rename(temp.c_str(), dest.c_str()) != 0) {
      const int err = errno;
      throw RunError(OpenStatus(err),
                     "cannot rename " + temp + " to " + dest + ": " + std::strerror(err), err);
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

}  // namespace firm
