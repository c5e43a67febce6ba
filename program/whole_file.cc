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

namespace {

// True when `path` names the file open as `fd` (through links).
bool Names(const std::string& path, int fd) {
  struct stat named {};
  struct stat open {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace

WholeFile::WholeFile(const std::string& path, const std::string& option, ExistingFile rule)
    : path_(path), option_(option), rule_(rule) {
  // A file that is replaced (by this process or another) between the look
  // and the lock is looked at again; a few rounds settle any sound race.
  for (int round = 0; round < 4; ++round) {
    if (Reserve()) return;
  }
  throw InputError(option_, "another process is writing this file");
}

bool WholeFile::Reserve() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    const int err = errno;
    if (err != ENOENT) throw OpenError(path_, err);
    // Missing: created empty and locked now, so that a second command is
    // refused at once; removed again unless it is written. The file is
    // locked beside its place and then linked into it, so that no other
    // process finds it there unlocked.
    std::string dest = path_;
    struct stat link {};
    if (::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // A link to a file not there yet: the file it names is created.
      std::error_code ec;
      const std::filesystem::path named = std::filesystem::read_symlink(path_, ec);
      if (ec) throw OpenError(path_, ec.value());
      dest = (std::filesystem::path(path_).parent_path() / named).lexically_normal().string();
      if (named.is_absolute()) dest = named.string();
    }
    const std::string temp = dest + ".writing." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw OpenError(path_, errno);
    ::flock(fd, LOCK_EX);  // a file no one else has opened yet
    const int linked = ::link(temp.c_str(), dest.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
      ::close(fd);
      if (linked == EEXIST) return false;  // another process created it meanwhile
      // A file system without links: created in place, then locked.
      fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) return false;
      if (fd < 0) throw OpenError(path_, errno);
    }
    created_ = true;
    return Lock(fd);
  }
  if (S_ISDIR(st.st_mode)) throw OpenError(path_, EISDIR);
  // A link to a file that has no name to replace (/dev/stdout on a deleted
  // file) is written in place, as a device is.
  bool nameless = false;
  struct stat link {};
  if (::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    nameless = std::filesystem::canonical(path_, ec).empty() || ec;
  }
  if (!S_ISREG(st.st_mode) || nameless) {
    in_place_ = std::make_unique<TextSink>(path_);
    in_place_->Open(path_);
    return true;
  }
  created_ = false;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;  // removed meanwhile
    throw OpenError(path_, errno);
  }
  return Lock(fd);
}

bool WholeFile::Lock(int fd) {
  try {
    LockForWriting(fd, option_);
    // The file locked may have been put in place by its writer, or removed
    // by one that gave it up, since it was opened: then look again.
    if (!Names(path_, fd)) {
      ::close(fd);
      return false;
    }
    struct stat st {};
    if (rule_ == ExistingFile::kRefuse && ::fstat(fd, &st) == 0 && st.st_size > 0) {
      throw InputError(option_, "the file exists and is not empty (nothing is written over it)");
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  lock_fd_ = fd;
  // A link is written through: the file it names is replaced, not the link.
  struct stat link {};
  if (::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(path_, ec);
    if (!ec) target_ = target.string();
  }
  return true;
}

WholeFile::~WholeFile() {
  if (lock_fd_ < 0) return;
  // A file reserved by this command and never written goes again.
  const std::string& dest = target_.empty() ? path_ : target_;
  if (created_ && !written_ && Names(dest, lock_fd_)) ::unlink(dest.c_str());
  ::close(lock_fd_);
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
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
      const int err = errno;
      throw RunError(OpenStatus(err),
                     "cannot rename " + temp + " to " + dest + ": " + std::strerror(err), err);
    }
    written_ = true;
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

}  // namespace firm
