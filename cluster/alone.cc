// cluster/alone.cc - joining without MPI: every process is a job of one.
#include "cluster/join.h"
#include "io/run_error.h"

namespace firm::cluster {

std::unique_ptr<JoinedJob> Join(int*, char***) {
  if (StartedByLauncher()) {
    throw RunError(kExitUsage,
                   "started by an MPI launcher, but this firmdyn was built without MPI; "
                   "run it alone, or build it where MPI is installed");
  }
  return OneProcess();
}

}  // namespace firm::cluster
