// tests/support/kill_after_writes.cc - preloaded (LD_PRELOAD) into a program
// run to stop it at a chosen point of its output: the process sends itself
// the signal FIRM_KILL_SIGNAL right after its FIRM_KILL_AFTER-th call of
// write or ftruncate returns. A test can so stop a run between any two of
// the calls that change its files.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

long EnvNumber(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atol(value) : 0;
}

void Counted() {
  static const long after = EnvNumber("FIRM_KILL_AFTER");
  static const int signal = static_cast<int>(EnvNumber("FIRM_KILL_SIGNAL"));
  static long calls = 0;
  if (++calls == after) {
    const int saved = errno;
    ::kill(::getpid(), signal);
    errno = saved;
  }
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t r = next(fd, buf, n);
  Counted();
  return r;
}

extern "C" int ftruncate(int fd, off_t length) noexcept {
  static const auto next = Next<int (*)(int, off_t)>("ftruncate");
  const int r = next(fd, length);
  Counted();
  return r;
}

extern "C" int ftruncate64(int fd, off64_t length) noexcept {
  static const auto next = Next<int (*)(int, off64_t)>("ftruncate64");
  const int r = next(fd, length);
  Counted();
  return r;
}
