// program/whole_file.h - the files a command writes beside a run's folder.
//
// Every writer of a record (solve, sweep, refine, compare, merge) and of a
// model file (calibrate) holds one advisory lock on the file while it works
// on it, from before the work (a missing file is created empty to hold it),
// so a second command on the same file is refused at once instead of
// mixing its bytes with the first's or solving in vain. A record that already holds anything is
// refused (a finished sweep is never written over); a model file is
// replaced. What is written at the end of a command is written whole: to a
// file beside the destination, then renamed into place, so that a command
// stopped at any moment leaves the old file (or none), never an empty or a
// partial one. A FIFO, a device or a link to a file without a name (a
// deleted file behind /dev/stdout) is written in place.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "io/text_sink.h"

namespace firm {

// The lock a writer holds on `fd`, a regular file's descriptor; throws
// InputError(option, "another process is writing this file") when another
// holds it. The lock goes with the descriptor.
void LockForWriting(int fd, const std::string& option);

enum class ExistingFile {
  kRefuse,   // a record: a file that holds anything is refused (InputError)
  kReplace,  // a model file: replaced whole
};

class WholeFile {
 public:
  // Reserves `path` before the work: takes the lock on an existing file and
  // applies `rule`, creates a missing one empty and takes its lock (it is
  // removed again when the command ends without writing it), opens a FIFO
  // or a device (which must have a reader). Throws InputError naming
  // `option` ("--csv s.csv") or RunError naming the file.
  WholeFile(const std::string& path, const std::string& option, ExistingFile rule);
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // Writes the file whole through `fill` and puts it in place; throws
  // RunError naming the file.
  void Write(const std::function<void(TextSink&)>& fill);
  void Write(const std::string& text) {
    Write([&](TextSink& sink) { sink.Write([&](std::string& out) { out += text; }); });
  }

  const std::string& path() const { return path_; }

 private:
  // One look at the path and the lock on what it names; false when the
  // file changed meanwhile and must be looked at again.
  bool Reserve();
  bool Lock(int fd);

  std::string path_, option_;
  std::string target_;  // the file a link names, when path_ is one
  ExistingFile rule_;
  int lock_fd_ = -1;      // the regular file, locked
  bool created_ = false;  // by this command, empty
  bool written_ = false;
  std::unique_ptr<TextSink> in_place_;  // a FIFO or a device
};

}  // namespace firm
