// io/text_sink.h - a buffered destination for whole lines: a file or stdout.
//
// Opening never empties a file: an existing file keeps its content until the
// first lines are written to it. It is cut right before them (after the
// lines it already begins with, if they are the same), so that wherever a
// run stops, the file holds its old content, the first of the run's lines,
// or all of them. A file that can be opened only for reading opens; writing
// a line to it fails (status 47). A FIFO is written only when another
// process reads it: without a reader the open fails (status 30), and a
// reader that goes away fails the next write (status 38).
// The first lines of a sink are written through at once, so a file that
// cannot take data is found at its first line; later lines are buffered.
// Every failure is thrown as RunError carrying the exit status and a one-line
// reason that names the file; the frame reports it and ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/run_error.h"

namespace firm {

class TextSink {
 public:
  static constexpr size_t kBufferSize = 1 << 16;
  // About what a sink holds: its reserved buffer and a name of a path's length.
  static constexpr int64_t kBytes = static_cast<int64_t>(kBufferSize) + 4096 + 1 + 256;

  // `name` is how diagnostics name the destination. The buffer is reserved
  // here, so writing lines never allocates.
  explicit TextSink(std::string name);
  ~TextSink();
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // Opens `path` for reading and writing, creating it when missing, or for
  // reading only when writing is refused; a FIFO for writing only. Throws
  // RunError when it cannot be opened at all (a folder is not a file, a FIFO
  // without a reader). Takes the C string so that opening a fixed path
  // allocates nothing.
  void Open(const char* path);
  void Open(const std::string& path) { Open(path.c_str()); }
  // Uses an already open descriptor (standard output); it is never closed.
  void Attach(int fd);
  // Drops every line written from now on (a console that is switched off).
  void Discard();

  // Appends whole lines through append(std::string&), then commits them.
  template <class AppendLines>
  void Write(AppendLines&& append) {
    append(buffer_);
    // Most lines only join the buffer; everything else is out of line.
    if (read_only_ || !started_ || buffer_.size() >= kBufferSize) Commit();
  }

  // Writes out what is buffered. Throws RunError when the write fails.
  void Flush();
  // Flush and close; throws like Flush.
  void Close();
  // Best effort at an error exit: write what is buffered, report nothing.
  void FlushQuietly() noexcept;

  const std::string& name() const { return name_; }

 private:
  void Commit();
  void WriteOut();

  std::string name_;
  std::string buffer_;
  int fd_ = -1;
  bool owns_fd_ = false;
  bool read_only_ = false;
  bool failed_ = false;
  bool discard_ = false;      // lines are dropped, never written
  bool started_ = false;      // some line has reached the destination
  bool truncatable_ = false;  // a regular file: cut before the first lines
};

}  // namespace firm
