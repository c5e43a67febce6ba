// cluster/join.h - the job this process belongs to.
//
// A process started by an MPI launcher (mpirun, mpiexec, srun) joins the
// launcher's job: its rank 0 leads, and the sweeps, calibrations and
// refinements are spread over every rank. A process started alone is a job
// of one. A build without MPI refuses to run under a launcher, since every
// process would then do the whole work alone.
#pragma once

#include <functional>
#include <memory>

#include "tasks/job.h"

namespace firm::cluster {

class JoinedJob {
 public:
  virtual ~JoinedJob() = default;
  virtual tasks::Job& job() = 0;
  // Ends this process's part in the job and returns the status to exit with.
  // A process other than the leader first waits, asleep between looks,
  // until the leader ends its part; when `stopped` turns true meanwhile (a
  // stop signal), it tells the leader (tasks::Job::PeerStopped) and waits on.
  virtual int Finish(int status, const std::function<bool()>& stopped = {}) = 0;
};

// Throws RunError when the process cannot join its launcher's job, and
// InputError (a usage error) when this build has no MPI to join it with.
std::unique_ptr<JoinedJob> Join(int* argc, char*** argv);

// True when an MPI launcher started this process.
bool StartedByLauncher();
// The job of a process started alone.
std::unique_ptr<JoinedJob> OneProcess();

}  // namespace firm::cluster
