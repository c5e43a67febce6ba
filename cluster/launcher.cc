// cluster/launcher.cc - whether an MPI launcher started this process, and
// the job of a process started alone.
#include <cstdlib>

#include "cluster/join.h"

namespace firm::cluster {

bool StartedByLauncher() {
  // Open MPI's mpirun, PMIx (srun --mpi=pmix, prterun), and PMI-1/2
  // (MPICH's hydra, srun --mpi=pmi2).
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"}) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

std::unique_ptr<JoinedJob> OneProcess() {
  struct One final : JoinedJob {
    tasks::Job& job() override { return tasks::Alone(); }
    int Finish(int status, const std::function<bool()>&) override { return status; }
  };
  return std::make_unique<One>();
}

}  // namespace firm::cluster
