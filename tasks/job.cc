// tasks/job.cc - the job of one process.
#include "tasks/job.h"

namespace firm::tasks {

int64_t LocalJob::Map(int64_t first, int64_t count, int workers, const Produce& produce,
                      const Take& take, const std::function<bool()>& poll) {
  return RunTasks(
      count, workers,
      [&](Worker& worker, int64_t i) { take(first + i, produce(worker, first + i)); }, poll, true);
}

Job& Alone() {
  static LocalJob job;  // holds no state
  return job;
}

}  // namespace firm::tasks
