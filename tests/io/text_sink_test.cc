// tests/io/text_sink_test.cc - unit tests for io/text_sink.cc
#include "io/text_sink.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/run_program.h"

namespace firm {
namespace {

namespace support = firm::testing;

// How sinks are named in diagnostics: deliberately not the path opened, so
// the tests see that messages use the name.
constexpr const char* kName = "Output/X.txt";

void Line(TextSink& sink, std::string_view text) {
  sink.Write([text](std::string& out) {
    out.append(text);
    out.append("\r\n");
  });
}

// "ok", or the status and the message of the RunError thrown.
template <class F>
std::string Outcome(F&& f) {
  try {
    f();
    return "ok";
  } catch (const RunError& e) {
    return std::to_string(e.status()) + " " + e.what();
  }
}

std::string Failure(int status, const std::string& what) {
  return std::to_string(status) + " " + what;
}

// Runs `body` in a child process, as uid/gid 65534 when `as_nobody` and this
// process is root (root ignores file modes; any other user is subject to
// them already), and returns the text it produced.
std::string InChild(bool as_nobody, const std::function<std::string()>& body) {
  int p[2];
  if (::pipe(p) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(p[0]);
    std::string result;
    if (as_nobody && support::CanRunAsNobody() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(support::kNobody) != 0 ||
         ::setuid(support::kNobody) != 0)) {
      result = "cannot drop privileges";
    } else {
      result = body();
    }
    [[maybe_unused]] const ssize_t n = ::write(p[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(p[1]);
  std::string result;
  char buf[512];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.append(buf, static_cast<size_t>(n));
  }
  ::close(p[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) return "child failed: " + result;
  return result;
}

// SIGPIPE ignored for the scope, as the program frame has it: a write to a
// pipe without reader then fails with EPIPE instead of killing the process.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() { previous_ = std::signal(SIGPIPE, SIG_IGN); }
  ~IgnoreSigpipe() { std::signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int);
};

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Bytes readable from `fd` without waiting (`fd` is non-blocking).
// The descriptor the next open gets: the lowest free one.
int NextFd() {
  const int fd = ::open("/dev/null", O_RDONLY);
  ::close(fd);
  return fd;
}

std::string ReadAvailable(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

TEST(TextSinkOpen, CreatesMissingFileEmptyWithMode0666LessUmask) {
  support::ScratchDir dir;
  const mode_t saved = ::umask(0);
  TextSink a(kName), b(kName);
  a.Open(dir / "a.txt");
  ::umask(027);
  b.Open(dir / "b.txt");
  ::umask(saved);
  EXPECT_EQ(ModeOf(dir / "a.txt"), 0666u);
  EXPECT_EQ(ModeOf(dir / "b.txt"), 0640u);
  EXPECT_EQ(SizeOf(dir / "a.txt"), 0);
}

TEST(TextSinkOpen, FailureThrowsStatusAndNamesTheFile) {
  support::ScratchDir dir;
  support::WriteFile(dir / "plain", "x\r\n");
  ::mkdir((dir / "folder").c_str(), 0777);
  support::WriteFile(dir / "locked.txt", "old\r\n");
  ::chmod((dir / "locked.txt").c_str(), 0);
  ::mkdir((dir / "closed").c_str(), 0555);
  struct Row {
    const char* what;
    std::string path;
    bool as_nobody;
    int status;
    int err;
  };
  const Row rows[] = {
      {"folder missing", dir / "none/x.txt", false, kExitNotFound, ENOENT},
      {"a file used as a folder", dir / "plain/x.txt", false, kExitNotFound, ENOTDIR},
      {"a folder", dir / "folder", false, kExitOpenFailed, EISDIR},
      // Neither read-write nor read-only: access denied.
      {"mode 000", dir / "locked.txt", true, kExitAccessDenied, EACCES},
      // Creating the file is refused, and there is nothing to open read-only.
      {"new file in a read-only folder", dir / "closed/x.txt", true, kExitAccessDenied, EACCES},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.as_nobody && !support::NobodyUnavailable().empty()) continue;
    const std::string outcome = InChild(row.as_nobody, [&] {
      TextSink sink(kName);
      return Outcome([&] { sink.Open(row.path); });
    });
    EXPECT_EQ(outcome, Failure(row.status, std::string("cannot open ") + kName + ": " +
                                               std::strerror(row.err)));
  }
  EXPECT_FALSE(support::Exists(dir / "closed/x.txt"));
  ::chmod((dir / "locked.txt").c_str(), 0644);
  EXPECT_EQ(support::ReadFile(dir / "locked.txt"), "old\r\n");
  if (!support::NobodyUnavailable().empty()) {
    GTEST_SKIP() << "skipped the rows run as uid 65534: " << support::NobodyUnavailable();
  }
}

TEST(TextSinkOpen, ReadOnlyFileOpensAndFailsAtFirstLine) {
  if (!support::NobodyUnavailable().empty()) GTEST_SKIP() << support::NobodyUnavailable();
  support::ScratchDir dir;
  const std::string path = dir / "ro.txt";
  support::WriteFile(path, "old content\r\n");
  ::chmod(path.c_str(), 0444);
  const std::string outcome = InChild(true, [&] {
    TextSink sink(kName);
    const std::string open = Outcome([&] { sink.Open(path); });
    const std::string write = Outcome([&] { Line(sink, "new"); });
    const std::string quiet = Outcome([&] { sink.FlushQuietly(); });
    return "open: " + open + "; write: " + write + "; flush quietly: " + quiet;
  });
  EXPECT_EQ(outcome, "open: ok; write: " +
                         Failure(kExitReadOnly, std::string("cannot write to ") + kName +
                                                    ": the file is read-only") +
                         "; flush quietly: ok");
  EXPECT_EQ(support::ReadFile(path), "old content\r\n");
}

// Opening keeps an existing file as it is; the first lines written replace
// it at once (the file is cut after them); later lines wait for a flush.
TEST(TextSinkWrite, FirstLinesReplaceOldContentLaterLinesAreBuffered) {
  support::ScratchDir dir;
  const std::string path = dir / "f.txt";
  const std::string old(200000, 'j');
  support::WriteFile(path, old);
  TextSink sink(kName);
  const int fd = NextFd();
  sink.Open(path);
  EXPECT_EQ(support::ReadFile(path), old) << "open must not empty the file";
  sink.Write([](std::string& out) { out.append("first\r\nsecond\r\n"); });
  EXPECT_EQ(support::ReadFile(path), "first\r\nsecond\r\n");
  Line(sink, "third");
  EXPECT_EQ(support::ReadFile(path), "first\r\nsecond\r\n");
  sink.Flush();
  EXPECT_EQ(support::ReadFile(path), "first\r\nsecond\r\nthird\r\n");
  Line(sink, "fourth");
  sink.Close();
  EXPECT_EQ(NextFd(), fd) << "close must release the descriptor";
  EXPECT_EQ(support::ReadFile(path), "first\r\nsecond\r\nthird\r\nfourth\r\n");

  // A sink that never writes leaves the file untouched.
  const std::string kept = dir / "kept.txt";
  support::WriteFile(kept, old);
  TextSink idle(kName);
  idle.Open(kept);
  idle.Close();
  EXPECT_EQ(support::ReadFile(kept), old);
}

// Without any flush, buffered lines reach the file in order as the buffer
// fills, and no more than one buffer's worth is ever pending.
TEST(TextSinkWrite, FullBufferGoesOutWithoutFlush) {
  support::ScratchDir dir;
  const std::string path = dir / "big.txt";
  TextSink sink(kName);
  sink.Open(path);
  std::string expected;
  bool held_back = false;
  for (int i = 0; i < 12000; ++i) {
    const std::string text = std::string(8, 'a' + i % 26) + std::to_string(1000000 + i);
    Line(sink, text);
    expected += text + "\r\n";
    const off_t size = SizeOf(path);
    ASSERT_LE(size, static_cast<off_t>(expected.size())) << "line " << i;
    ASSERT_LT(static_cast<off_t>(expected.size()) - size, static_cast<off_t>(TextSink::kBufferSize))
        << "line " << i;
    held_back |= size < static_cast<off_t>(expected.size());
  }
  EXPECT_TRUE(held_back);
  const std::string before_close = support::ReadFile(path);
  EXPECT_GT(before_close.size(), TextSink::kBufferSize);
  EXPECT_EQ(before_close, expected.substr(0, before_close.size()));
  sink.Close();
  EXPECT_EQ(support::ReadFile(path), expected);
}

TEST(TextSinkWrite, FailedWriteThrows38AndNamesTheSink) {
  IgnoreSigpipe ignore;
  // Each row prepares the sink and returns a descriptor to close afterwards.
  struct Row {
    const char* what;
    std::function<int(TextSink&)> arrange;
    int err;
  };
  const Row rows[] = {
      {"full device",
       [](TextSink& s) {
         s.Open("/dev/full");
         return -1;
       },
       ENOSPC},
      {"closed descriptor",
       [](TextSink& s) {
         const int fd = ::dup(STDERR_FILENO);
         ::close(fd);
         s.Attach(fd);
         return -1;
       },
       EBADF},
      {"pipe without reader",
       [](TextSink& s) {
         int p[2] = {-1, -1};
         EXPECT_EQ(::pipe(p), 0);
         ::close(p[0]);
         s.Attach(p[1]);
         return p[1];
       },
       EPIPE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TextSink sink(kName);
    const int fd = row.arrange(sink);
    EXPECT_EQ(Outcome([&] { Line(sink, "first"); }),
              Failure(kExitWriteFailed, std::string("error during write to ") + kName + ": " +
                                            std::strerror(row.err)));
    if (fd >= 0) ::close(fd);
  }
}

// On a descriptor: the first line goes out at once, later ones on Flush; a
// reader that has gone makes the flush of buffered lines fail with status 38,
// except through FlushQuietly. An attached descriptor is never closed.
TEST(TextSinkWrite, AttachedDescriptorBuffersAndReportsBrokenPipeAtFlush) {
  IgnoreSigpipe ignore;
  struct Pipe {
    int r = -1, w = -1;
    Pipe() {
      int p[2];
      if (::pipe(p) == 0) {
        r = p[0];
        w = p[1];
        ::fcntl(r, F_SETFL, O_NONBLOCK);
      }
    }
    ~Pipe() {
      if (r >= 0) ::close(r);
      if (w >= 0) ::close(w);
    }
  };

  {
    Pipe p;
    ASSERT_GE(p.w, 0);
    TextSink sink("standard output");
    sink.Attach(p.w);
    Line(sink, "first");
    EXPECT_EQ(ReadAvailable(p.r), "first\r\n");
    Line(sink, "second");
    EXPECT_EQ(ReadAvailable(p.r), "");
    sink.Flush();
    EXPECT_EQ(ReadAvailable(p.r), "second\r\n");
    Line(sink, "third");
    sink.Close();
    EXPECT_EQ(ReadAvailable(p.r), "third\r\n");
    EXPECT_NE(::fcntl(p.w, F_GETFD), -1) << "an attached descriptor must stay open";
  }
  for (const bool quietly : {false, true}) {
    SCOPED_TRACE(quietly ? "FlushQuietly" : "Flush");
    Pipe p;
    ASSERT_GE(p.w, 0);
    TextSink sink("standard output");
    sink.Attach(p.w);
    Line(sink, "first");
    Line(sink, "second");
    ::close(p.r);
    p.r = -1;
    const std::string outcome = Outcome([&] { quietly ? sink.FlushQuietly() : sink.Flush(); });
    EXPECT_EQ(outcome, quietly ? "ok"
                               : Failure(kExitWriteFailed,
                                         std::string("error during write to standard output: ") +
                                             std::strerror(EPIPE)));
  }
}

}  // namespace
}  // namespace firm
