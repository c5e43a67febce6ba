// tasks/memory.cc - limits, cgroup and available memory.
#include "tasks/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/errors.h"
#include "tasks/pool.h"

namespace firm::tasks {
namespace {

// Works out how many bytes the process may still take and sizes work against that before any of it
// is allocated. Each reader returns bytes left, or kNone where no limit is known; kNone is the
// largest int64_t, so std::min of two readings drops an absent one by itself. FitWorkers turns the
// readings into a worker count, CheckFits into a pass or a RunError. Nothing is cached, so an
// answer holds only for the moment of the call.
constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
// Address space a worker thread maps beyond its model: its stack and the
// reserve of its malloc arena.
constexpr int64_t kThreadMapped = (8 << 20) + (64 << 20);

// The first field of statm is the total mapped size in pages; if it can't be read, 0 is returned
// and nothing is deducted.
int64_t Mapped() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  statm >> pages;
  return pages * ::sysconf(_SC_PAGESIZE);
}

// Clamped at 0 because a limit may have been lowered below what is already mapped.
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

int64_t CgroupLeft() {
  const int64_t max = FileNumber("/sys/fs/cgroup/memory.max");
  if (max == kNone) return kNone;
  // An unreadable usage counts as 0; kNone itself would swallow the whole limit.
  const int64_t used = FileNumber("/sys/fs/cgroup/memory.current");
  return std::max<int64_t>(0, max - (used == kNone ? 0 : used));
}

int64_t Available() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    // Position 0 makes rfind test only the start of the line; the prefix is 13 characters long.
    if (line.rfind("MemAvailable:", 0) == 0) {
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

// With 8 cores the floor wins (64 over 32); with 32 cores the cap is 128.
int MostWorkers() { return std::max(kLeastCap, kWorkersPerCore * AvailableCores()); }

int FitWorkers(int wanted, int64_t bytes_each, std::string& note) {
  note.clear();
  // More threads than a few per core only add their stacks and arenas.
  const int cores = AvailableCores();
  const int most = MostWorkers();
  std::string capped;
  if (wanted > most) {
    capped = "running " + std::to_string(most) + " workers, the most a process runs (" +
             std::to_string(kWorkersPerCore) + " per core of the " + std::to_string(cores) +
             " it may use, at least " + std::to_string(kLeastCap) + ")";
    wanted = most;
    note = capped;
  }
  // Memory the models use, and address space the threads map as well.
  const int64_t memory = std::min(CgroupLeft(), Available());
  const int64_t space = std::min(LimitLeft(RLIMIT_AS), LimitLeft(RLIMIT_DATA));
  // The divisor is kept at 1 or more in case bytes_each is 0; kThreadMapped does that for the next
  // line.
  const int64_t fit_memory = memory == kNone ? wanted : memory / std::max<int64_t>(1, bytes_each);
  // With 100 MiB models, 1000 MiB of memory fits 10 workers, but the same address space only 1000
  // / 172 = 5.
  const int64_t fit_space = space == kNone ? wanted : space / (bytes_each + kThreadMapped);
  const int64_t fit = std::min<int64_t>({wanted, fit_memory, fit_space});
  if (fit == wanted) return wanted;
  // Said in the terms of the limit that binds.
  const bool by_space = fit_space < fit_memory;
  // Here fit is below wanted, so the binding limit is a real figure and not kNone.
  const int64_t usable = by_space ? space : memory;
  const int64_t each = by_space ? bytes_each + kThreadMapped : bytes_each;
  const std::string what = by_space ? " of address space" : "";
  if (fit < 1) {
    throw RunError(kExitNoMemory, "a worker needs about " + MiB(each) + what + ", more than the " +
                                      MiB(usable) + " this process may use");
  }
  // Replaces the cap's note; wanted is already the capped number.
  note = std::to_string(wanted) + " workers would need about " + MiB(each * wanted) + what + " (" +
         MiB(each) + " each), more than the " + MiB(usable) + " this process may use: running " +
         std::to_string(fit);
  return static_cast<int>(fit);
}

// Address space is tested first, so it is the one named when both fall short.
void CheckFits(int64_t bytes, const std::string& what) {
  const int64_t memory = std::min(CgroupLeft(), Available());
  const int64_t space = std::min(LimitLeft(RLIMIT_AS), LimitLeft(RLIMIT_DATA));
  if (space != kNone && bytes > space) {
    throw RunError(kExitNoMemory, what + " needs about " + MiB(bytes) +
                                      " of address space, more than the " + MiB(space) +
                                      " this process may use");
  }
  if (memory != kNone && bytes > memory) {
    throw RunError(kExitNoMemory, what + " needs about " + MiB(bytes) + ", more than the " +
                                      MiB(memory) + " this process may use");
  }
}

}  // namespace firm::tasks
