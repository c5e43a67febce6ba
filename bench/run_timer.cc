// bench/run_timer.cc - run_timer: wall time and peak memory of whole runs.
//
//   run_timer RUNS -- LABEL DIR PROGRAM [ARGS...] [-- LABEL DIR PROGRAM ...]
// runs every command once untimed (to warm the caches), then RUNS rounds in
// which each command runs once, in turn, so that a noisy stretch of time hits
// all of them alike. Each run starts in DIR with standard output sent to
// DIR/stdout.txt; the wall time spans fork to exit. Prints one line per
// command: label, min and median wall time in ms, peak resident set in KiB
// (the largest ru_maxrss over the runs, from wait4).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Command {
  std::string label;
  std::string dir;
  std::vector<char*> argv;  // null-terminated
  std::vector<double> ms;
  long max_rss_kib = 0;
};

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// Runs the command once; false when it could not run or did not exit with 0.
bool RunOnce(Command& c, bool timed) {
  const std::string out = c.dir + "/stdout.txt";
  const double t0 = Now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || chdir(c.dir.c_str()) != 0) _exit(126);
    close(fd);
    execv(c.argv[0], c.argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) return false;
  }
  const double t1 = Now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run_timer: %s ended with status %d\n", c.label.c_str(),
                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return false;
  }
  if (timed) {
    c.ms.push_back(t1 - t0);
    c.max_rss_kib = std::max(c.max_rss_kib, ru.ru_maxrss);
  }
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

int Usage() {
  std::fprintf(stderr, "usage: run_timer RUNS -- LABEL DIR PROGRAM [ARGS...] [-- ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[2], "--") != 0) return Usage();
  const int runs = std::atoi(argv[1]);
  if (runs < 1) return Usage();
  std::vector<Command> commands;
  for (int i = 3; i < argc;) {
    if (argc - i < 3) return Usage();
    Command c;
    c.label = argv[i];
    c.dir = argv[i + 1];
    i += 2;
    while (i < argc && std::strcmp(argv[i], "--") != 0) c.argv.push_back(argv[i++]);
    c.argv.push_back(nullptr);
    commands.push_back(std::move(c));
    if (i < argc) ++i;  // the separator
  }
  for (Command& c : commands) {
    if (!RunOnce(c, false)) return 1;
  }
  for (int r = 0; r < runs; ++r) {
    for (Command& c : commands) {
      if (!RunOnce(c, true)) return 1;
    }
  }
  for (const Command& c : commands) {
    std::printf("%s %.3f %.3f %ld\n", c.label.c_str(), *std::min_element(c.ms.begin(), c.ms.end()),
                Median(c.ms), c.max_rss_kib);
  }
  return 0;
}
