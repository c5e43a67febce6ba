// tasks/start.cc - the plans compared by digest, the workers fitted, the word shared.
#include "tasks/start.h"

#include <optional>

#include "io/fd_write.h"
#include "tasks/memory.h"
#include "tasks/raw_bytes.h"

namespace firm::tasks {
namespace {

// A rank that cannot take part tells the leader through the job's first Map,
// which then ends the job naming it; returns the status to end with.
int Decline(Job& job, const RunError& unfit) {
  try {
    // A Map of one task whose solve rethrows `unfit`, so the failure goes out by the job's own
    // protocol. Taking drops its result and the poll never asks for a stop.
    job.Map(
        0, 0, 1, [&](Worker&, int64_t) -> std::string { throw unfit; }, [](int64_t, std::string) {},
        [] { return true; });
  } catch (const RunError& e) {
    return e.status();
  }
  return unfit.status();
}

}  // namespace

StartTogether::~StartTogether() {
  if (!armed_) return;
  if (!met_) {
    Fail(kExitUsage, "");
  } else if (!shared_) {
    Share(kExitUsage);
  }
}

// Gathers every process's status and digest, lets the leader judge them, and returns the leader's
// word, the same on every rank. An armed process that fails still makes both collective calls,
// since the others wait in them.
int StartTogether::Meet(int status, const std::string& text) {
  met_ = true;
  if (!armed_) return status;
  // A digest stands for the plan: a plan may list a million values.
  uint64_t digest = 14695981039346656037ull;  // FNV-1a
  // Bytes are read unsigned so that those above 127 are not sign-extended; the product wraps
  // modulo 2^64.
  for (const unsigned char c : text) digest = (digest ^ c) * 1099511628211ull;
  std::string mine;
  AppendRaw(mine, static_cast<int32_t>(status));
  AppendRaw(mine, digest);
  // Only a failure sends its text, as the reason; a plan travels as 12 bytes, status then digest.
  if (status != 0) mine += text;
  const std::vector<std::string> all = job_.Gather(mine);
  // A leader that failed itself skips the comparison and shares its own status.
  int word = status;
  if (job_.Leads() && status == 0) {
    size_t at = 0;
    ReadRaw<int32_t>(all[0], at);
    const uint64_t leader = ReadRaw<uint64_t>(all[0], at);
    for (size_t r = 1; r < all.size() && word == 0; ++r) {
      at = 0;
      const int32_t its = ReadRaw<int32_t>(all[r], at);
      const uint64_t plan = ReadRaw<uint64_t>(all[r], at);
      const std::string rank = "rank " + std::to_string(r) + " of " + std::to_string(all.size());
      // Tested before the digest, which for a failed rank is that of its reason and not of a plan.
      if (its != 0) {
        word = its;
        // `at` is 12 here, past the status (4) and the digest (8).
        const std::string reason = all[r].substr(at);
        WriteStderr(DiagnosticLine(command_ + ": " + rank + ": " +
                                   (reason.empty() ? "it cannot take part" : reason)));
      } else if (plan != leader) {
        word = kExitUsage;
        WriteStderr(DiagnosticLine(command_ + ": " + rank +
                                   ": its plan differs from rank 0's (the model, the axes, the "
                                   "shard or the command: check its config and options)"));
      }
    }
  }
  std::string bytes;
  AppendRaw(bytes, static_cast<int32_t>(word));
  job_.Share(bytes);
  size_t at = 0;
  return ReadRaw<int32_t>(bytes, at);
}

void StartTogether::Fail(int status, const std::string& reason) { Meet(status, reason); }

int StartTogether::Share(int status) {
  shared_ = true;
  if (!armed_) return status;
  std::string bytes;
  AppendRaw(bytes, status);
  job_.Share(bytes);
  size_t at = 0;
  return ReadRaw<int>(bytes, at);
}

Started StartTogether::Begin(const StartPlan& plan) {
  // The command is part of the digest, so equal plans under different commands still differ.
  if (const int word = Meet(0, command_ + "\n" + plan.plan); word != 0) {
    return {false, job_.Leads() ? word : 0, 0};
  }
  if (plan.agreed) plan.agreed();
  std::optional<RunError> unfit;
  int workers = 0;
  if (plan.workers > 0) {
    const std::string rank = job_.Size() > 1 ? "rank " + std::to_string(job_.Rank()) + ": " : "";
    std::string note;
    try {
      workers = FitWorkers(plan.workers, plan.worker_bytes, note);
      if (!note.empty()) WriteStderr(DiagnosticLine(command_ + ": " + rank + note));
    } catch (const RunError& e) {
      // Leaves before Share(0): the destructor then shares a nonzero word, on which the other
      // ranks stop.
      if (job_.Leads()) throw;
      // Kept, not thrown, because this rank must still take part in the Share below.
      unfit = e;
      workers = 1;
    }
  }
  if (job_.Leads() && plan.open) plan.open();
  // The 0 counts only on the leader; other ranks get the leader's word.
  if (Share(0) != 0) return {false, 0, 0};
  if (unfit) return {false, Decline(job_, *unfit), 0};
  return {true, 0, workers};
}

}  // namespace firm::tasks
