// cluster/mpi_job.h - the job of an MPI launcher's processes, over any
// transport.
//
// Rank 0 leads: its main thread hands out blocks of tasks to the other ranks
// as they ask, takes their results, and solves tasks on its own workers as
// well; every other rank asks for a block while it still holds one, so its
// workers never wait for the network; an ask past the job's window of tasks
// ahead (tasks/job.h) waits for the oldest result. Results travel in batches
// (cluster/messages.h) of up to 64 KiB, sent at least every 20 ms. Both sides
// send a beat every second when they have sent nothing else: a rank silent
// for 30 s has stopped answering. When the job stops, the leader tells every
// rank and waits up to 0.6 s for their last results (a launcher that
// forwards a signal kills the job's processes about a second later). A rank
// that ends its part waits for the leader's verdict: the job goes on, or it
// ended and the leader says why. The times are the Timings given (tests may
// set MPI's silence and answer wait: cluster/mpi_transport.cc). A command
// that runs on the leader alone (and the end of every command) finds the
// other ranks waiting for the leader's word to leave, asleep between looks
// (1 ms doubling to 50 ms); a stop signal there is passed to the leader,
// whose command stops as on a signal of its own.
#pragma once

#include <memory>

#include "cluster/join.h"
#include "cluster/transport.h"

namespace firm::cluster {

// The messages of the protocol, by their tag.
enum Tag : int {
  kAsk = 1,  // follower: a block, please
  kBlock,    // leader: [first, last), two int64
  kEnd,      // leader: no more blocks
  kStop,     // leader: the job stops
  kResults,  // follower: a batch of results
  kDone,     // follower: its last results are sent; status and stopped (int32 each), reason
  kBeat,     // either: still here
  kVerdict,  // leader: how the job ended, to each rank that ended its part (int32 status)
  kStopped,  // a rank waiting for the leader's end: a stop signal reached it
  kLeave,    // leader: its part is over, every rank leaves the job
};

// The job of `transport`'s ranks, timed by `clock`; the clock outlives it.
std::unique_ptr<JoinedJob> MpiJob(std::unique_ptr<Transport> transport, Clock& clock,
                                  const Timings& timings = {});

}  // namespace firm::cluster
