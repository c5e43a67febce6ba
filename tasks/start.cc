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

// A process's part of the start, gathered on the leader: its status, its
// plan's digest and, when it cannot take part, why.
struct PlanWord {
  int32_t status = 0;
  uint64_t digest = 0;
  std::string reason;

  std::string Encode() const {
    std::string bytes;
    AppendRaw(bytes, status);
    AppendRaw(bytes, digest);
    return bytes + reason;
  }
  static PlanWord Decode(std::string_view bytes) {
    RawReader in(bytes);
    PlanWord w;
    w.status = in.Read<int32_t>();
    w.digest = in.Read<uint64_t>();
    w.reason = std::string(in.Rest());
    in.CheckWhole("start plan");
    return w;
  }
};

// The leader's word, on every process: 0 to go on, or the status to end with.
int SharedWord(Job& job, int word) {
  std::string bytes;
  AppendRaw(bytes, static_cast<int32_t>(word));
  job.Share(bytes);
  RawReader in(bytes);
  const int32_t shared = in.Read<int32_t>();
  in.CheckWhole("start word");
  return shared;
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

int StartTogether::Meet(int status, const std::string& text) {
  met_ = true;
  if (!armed_) return status;
  // A digest stands for the plan: a plan may list a million values.
  uint64_t digest = 14695981039346656037ull;  // FNV-1a
  for (const unsigned char c : text) digest = (digest ^ c) * 1099511628211ull;
  const std::vector<std::string> all =
      job_.Gather(PlanWord{static_cast<int32_t>(status), digest, status != 0 ? text : ""}.Encode());
  int word = status;
  if (job_.Leads() && status == 0) {
    const uint64_t leader = PlanWord::Decode(all[0]).digest;
    for (size_t r = 1; r < all.size() && word == 0; ++r) {
      const PlanWord its = PlanWord::Decode(all[r]);
      const std::string rank = "rank " + std::to_string(r) + " of " + std::to_string(all.size());
      if (its.status != 0) {
        word = its.status;
        WriteStderr(DiagnosticLine(command_ + ": " + rank + ": " +
                                   (its.reason.empty() ? "it cannot take part" : its.reason)));
      } else if (its.digest != leader) {
        word = kExitUsage;
        WriteStderr(DiagnosticLine(command_ + ": " + rank +
                                   ": its plan differs from rank 0's (the model, the axes, the "
                                   "shard or the command: check its config and options)"));
      }
    }
  }
  return SharedWord(job_, word);
}

void StartTogether::Fail(int status, const std::string& reason) { Meet(status, reason); }

int StartTogether::Share(int status) {
  shared_ = true;
  if (!armed_) return status;
  return SharedWord(job_, status);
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
