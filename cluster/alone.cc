// cluster/alone.cc - joining without MPI: every process is a job of one.
#include "base/errors.h"
#include "cluster/join.h"

namespace firm::cluster {

std::unique_ptr<JoinedJob> Join(int*, char***) {
  if (StartedByLauncher()) {
    throw InputError("firmdyn",
                     "started by an MPI launcher, but this firmdyn was built without MPI; "
                     "run it alone, or build it where MPI is installed");
  }
  return OneProcess();
}

}  // namespace firm::cluster
