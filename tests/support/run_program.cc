// tests/support/run_program.cc - fork/exec of a program with arranged streams.
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace firm::testing {
namespace {

std::string Drain(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return s;
}

// What a child writes on its standard error pipe before giving up: which
// step failed and why (errno).
[[noreturn]] void ChildFail(int err_fd, int status, const char* what, const char* arg) {
  const int err = errno;
  const char* parts[] = {"run_program: ", what, " ", arg, ": ", std::strerror(err), "\n"};
  for (const char* p : parts) {
    [[maybe_unused]] const ssize_t n = ::write(err_fd, p, std::strlen(p));
  }
  ::_exit(status);
}

// The signals whose handling the programs are tested for, and the timer's.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP, SIGALRM};

// Drops to uid/gid 65534 in a child; false (errno set) when refused.
bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

struct ScratchRoot {
  std::string path;
  std::string nobody_problem;  // why uid 65534 cannot be used, or empty
};

// Empty when uid 65534 can search the folder `path`, else the reason; found
// out in a child that drops privileges. `switched` tells whether it could.
std::string NobodyReaches(const std::string& path, bool& switched) {
  int p[2];
  if (::pipe(p) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(p[0]);
    if (!BecomeNobody()) ChildFail(p[1], 2, "cannot switch to uid", "65534");
    if (::access(path.c_str(), X_OK) != 0) {
      ChildFail(p[1], 1, "uid 65534 cannot reach", path.c_str());
    }
    ::_exit(0);
  }
  ::close(p[1]);
  std::string why = Drain(p[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  switched = !(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 2);
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) return "";
  if (!why.empty() && why.back() == '\n') why.pop_back();
  return why.empty() ? "the check as uid 65534 failed" : why;
}

bool UsableFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(path.c_str(), W_OK | X_OK) == 0;
}

// The folder scratch folders go in, chosen once per process.
const ScratchRoot& Root() {
  static const ScratchRoot root = [] {
    std::vector<std::string> candidates;
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
      candidates.push_back(tmpdir);
    }
    candidates.push_back("/tmp");
    candidates.push_back("/var/tmp");
    ScratchRoot chosen;
    for (const std::string& c : candidates) {
      if (!UsableFolder(c)) continue;
      if (!CanRunAsNobody()) return ScratchRoot{c, ""};
      bool switched = true;
      const std::string why = NobodyReaches(c, switched);
      if (why.empty()) return ScratchRoot{c, ""};
      if (chosen.path.empty()) chosen.path = c;
      if (!chosen.nobody_problem.empty()) chosen.nobody_problem += "; ";
      chosen.nobody_problem += why;
      if (!switched) break;
    }
    if (chosen.path.empty()) throw std::runtime_error("no writable temporary folder");
    return chosen;
  }();
  return root;
}

}  // namespace

RunResult Run(const char* binary, const std::string& dir, const RunOptions& options) {
  const bool switch_user = options.as_nobody && CanRunAsNobody();
  std::string program = binary;
  if (switch_user) {
    // uid 65534 may not reach the build folder: run a copy it can reach.
    program = dir + "/" + std::filesystem::path(binary).filename().string();
    std::filesystem::copy_file(binary, program, std::filesystem::copy_options::overwrite_existing);
    ::chmod(program.c_str(), 0755);
  }
  const std::string kill_after = std::to_string(options.kill_after);
  const std::string kill_signal = std::to_string(options.kill_signal);
  std::string asan_options;
  if (const char* a = std::getenv("ASAN_OPTIONS")) asan_options = std::string(a) + ":";
  // The preloaded library comes ahead of a sanitizer's runtime.
  asan_options += "verify_asan_link_order=0";

  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  if (options.broken_stdout) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int err_fd = err_pipe[1];
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    for (const int sig : kDefaultSignals) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(dir.c_str()) != 0) ChildFail(err_fd, 120, "cannot enter", dir.c_str());
    if (options.close_stdout) {
      ::close(STDOUT_FILENO);
    } else if (!options.stdout_path.empty()) {
      const int fd = ::open(options.stdout_path.c_str(), O_WRONLY);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
        ChildFail(err_fd, 121, "cannot open", options.stdout_path.c_str());
      }
    } else {
      ::dup2(out_pipe[1], STDOUT_FILENO);
    }
    ::close(out_pipe[1]);
    if (options.file_size_limit != RLIM_INFINITY) {
      const rlimit lim{options.file_size_limit, options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) {
        ChildFail(err_fd, 124, "cannot set", "RLIMIT_FSIZE");
      }
    }
    if (options.kill_after > 0) {
      ::setenv("LD_PRELOAD", kKillAfterWritesLib, 1);
      ::setenv("FIRM_KILL_AFTER", kill_after.c_str(), 1);
      ::setenv("FIRM_KILL_SIGNAL", kill_signal.c_str(), 1);
      ::setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    }
    if (switch_user && !BecomeNobody()) ChildFail(err_fd, 122, "cannot switch to uid", "65534");
    ::dup2(err_fd, STDERR_FILENO);
    ::close(err_fd);
    ::alarm(options.timeout_seconds);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ChildFail(STDERR_FILENO, 123, "cannot start", program.c_str());
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult r;
  if (out_pipe[0] >= 0) r.out = Drain(out_pipe[0]);
  r.err = Drain(err_pipe[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.timed_out = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM;
  if (r.timed_out) {
    r.err += "run_program: stopped after " + std::to_string(options.timeout_seconds) + " s\n";
  }
  return r;
}

bool CanRunAsNobody() { return ::geteuid() == 0; }

const std::string& NobodyUnavailable() { return Root().nobody_problem; }

ScratchDir::ScratchDir() {
  std::string tmpl = Root().path + "/firm_test_XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp in " + Root().path);
  path_ = tmpl;
  ::chmod(path_.c_str(), 0777);
}

ScratchDir::~ScratchDir() {
  // Undo any mode a test set, so that everything can be removed.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) ::chmod(it->path().c_str(), 0777);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::MakeOutput() const {
  const std::string out = path_ + "/Output";
  std::filesystem::create_directory(out);
  ::chmod(out.c_str(), 0777);
  return out;
}

FifoReader::FifoReader(std::string path, size_t limit) : path_(std::move(path)) {
  store_ = ::memfd_create("fifo_reader", MFD_CLOEXEC);
  if (store_ < 0) throw std::runtime_error("memfd_create");
  // Opened here, not waiting for a writer, so that the FIFO has a reader
  // before the constructor returns: a run started next finds one, however
  // late the reader process gets to run.
  const int ready = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (ready < 0) throw std::runtime_error("cannot open " + path_ + ": " + std::strerror(errno));
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(ready);
    throw std::runtime_error("fork");
  }
  if (pid_ == 0) {
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(kTimeLimitSeconds);
    // A read on `ready` before any writer came would see end of file: wait
    // for one with an open that blocks, then keep only that end, so that the
    // writer sees the reader go when this process closes it.
    const int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) ChildFail(STDERR_FILENO, 1, "cannot open", path_.c_str());
    ::close(ready);
    char buf[4096];
    for (size_t got = 0; got < limit;) {
      const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (::write(store_, buf, static_cast<size_t>(n)) != n) ::_exit(1);
      got += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(ready);  // the reader process holds it now
}

FifoReader::~FifoReader() {
  if (pid_ > 0) Finish();
  if (store_ >= 0) ::close(store_);
}

std::string FifoReader::Finish() {
  if (pid_ > 0) {
    // A writer that comes and goes releases a reader still waiting to open.
    const int poke = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (poke >= 0) ::close(poke);
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  std::string s;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(store_, buf, sizeof buf, at);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string MaskStamps(const std::string& log) {
  static const std::regex kStamp(
      R"(started at (0[1-9]|[12][0-9]|3[01])-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-[0-9]{2} ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]  \r\n)");
  return std::regex_replace(log, kStamp, "started at <date> <time>\r\n");
}

}  // namespace firm::testing
