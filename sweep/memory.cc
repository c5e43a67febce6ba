// sweep/memory.cc - limits, cgroup and available memory.
#include "sweep/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "io/run_error.h"

namespace firm::sweep {
namespace {

// Doubles as "no limit": being the largest int64_t, it drops out of a std::min as soon as another
// source gives a real number.
constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
constexpr int64_t kThreadStack = 8 << 20;  // a worker thread's stack, mapped at start

// The first field of statm is the total mapped size in pages; if it can't be read the result is 0.
int64_t Mapped() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  statm >> pages;
  return pages * ::sysconf(_SC_PAGESIZE);
}

// The whole mapped size is taken off RLIMIT_DATA too, though that limit covers only part of it, so
// the result errs low.
int64_t LimitLeft(int resource) {
  struct rlimit r {};
  if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return kNone;
  return std::max<int64_t>(0, static_cast<int64_t>(r.rlim_cur) - Mapped());
}

// A number from the first line of a file, or kNone ("max", missing).
int64_t FileNumber(const char* path) {
  std::ifstream in(path);
  int64_t v = 0;
  if (in >> v) return v;
  return kNone;
}

// A missing memory.current counts as nothing used; usage above the limit gives 0, not a negative
// amount.
int64_t CgroupLeft() {
  const int64_t max = FileNumber("/sys/fs/cgroup/memory.max");
  if (max == kNone) return kNone;
  const int64_t used = FileNumber("/sys/fs/cgroup/memory.current");
  return std::max<int64_t>(0, max - (used == kNone ? 0 : used));
}

int64_t Available() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemAvailable:", 0) == 0) {
      // 13 is the length of "MemAvailable:"; the number after it is in KiB.
      std::istringstream fields(line.substr(13));
      int64_t kib = 0;
      if (fields >> kib) return kib * 1024;
    }
  }
  return kNone;
}

// Rounds up, so 1 byte shows as 1 MiB.
std::string MiB(int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

}  // namespace

int64_t UsableMemory() {
  return std::min({LimitLeft(RLIMIT_AS), LimitLeft(RLIMIT_DATA), CgroupLeft(), Available()});
}

// With 92 MiB each plus the 8 MiB stack, 350 MiB usable and 4 jobs, 350 / 100 gives 3 workers and
// a note. Dividing avoids overflow in each * jobs before the check.
int FitWorkers(int jobs, int64_t bytes_each, std::string& note) {
  note.clear();
  const int64_t usable = UsableMemory();
  const int64_t each = bytes_each + kThreadStack;
  if (usable == kNone || usable / each >= jobs) return jobs;
  // The quotient is below jobs here, so it fits an int.
  const int fit = static_cast<int>(usable / each);
  if (fit < 1) {
    throw RunError(kExitNoMemory, "a model needs about " + MiB(bytes_each) +
                                      ", more than the " + MiB(usable) +
                                      " this process may use");
  }
  note = std::to_string(jobs) + " workers would need about " + MiB(each * jobs) + " (" +
         MiB(bytes_each) + " each), more than the " + MiB(usable) +
         " this process may use: running " + std::to_string(fit);
  return fit;
}

}  // namespace firm::sweep
