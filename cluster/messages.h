// cluster/messages.h - the bytes of the protocol's messages (cluster/mpi_job.h
// names them by tag), each message's encoding beside its decoding.
//
// Every rank of a job is the same build, so a value travels as its own
// bytes (tasks/raw_bytes.h). A decoding that finds other bytes than its
// encoding makes throws RunError (status 48) naming the message.
// kAsk, kEnd, kStop, kBeat, kStopped and kLeave carry no bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tasks/raw_bytes.h"

namespace firm::cluster {

// kBlock, leader to a rank: the tasks [first, last) are its.
struct BlockMessage {
  int64_t first = 0, last = 0;

  std::string Encode() const {
    std::string bytes;
    tasks::AppendRaw(bytes, first);
    tasks::AppendRaw(bytes, last);
    return bytes;
  }
  static BlockMessage Decode(std::string_view bytes) {
    tasks::RawReader in(bytes);
    BlockMessage m;
    m.first = in.Read<int64_t>();
    m.last = in.Read<int64_t>();
    in.CheckWhole("block message");
    return m;
  }
};

// kDone, a rank to the leader: its last results are sent. Its status (0, or
// that of its failure, with the reason) and whether its own stop signal
// ended it.
struct DoneMessage {
  int32_t status = 0;
  bool stopped = false;
  std::string reason;

  std::string Encode() const {
    std::string bytes;
    tasks::AppendRaw(bytes, status);
    tasks::AppendRaw(bytes, static_cast<int32_t>(stopped ? 1 : 0));
    return bytes + reason;
  }
  static DoneMessage Decode(std::string_view bytes) {
    tasks::RawReader in(bytes);
    DoneMessage m;
    m.status = in.Read<int32_t>();
    m.stopped = in.Read<int32_t>() != 0;
    m.reason = std::string(in.Rest());
    in.CheckWhole("done message");
    return m;
  }
};

// kVerdict, leader to a rank that ended its part: how the job ended (0: it
// goes on; otherwise the status the leader ends with).
struct VerdictMessage {
  int32_t status = 0;

  std::string Encode() const {
    std::string bytes;
    tasks::AppendRaw(bytes, status);
    return bytes;
  }
  static VerdictMessage Decode(std::string_view bytes) {
    tasks::RawReader in(bytes);
    VerdictMessage m;
    m.status = in.Read<int32_t>();
    in.CheckWhole("verdict message");
    return m;
  }
};

// kResults, a rank to the leader: a batch of results one after another,
// each its task index (8 bytes), its length (4 bytes) and its bytes.
inline void AppendResult(std::string& batch, int64_t i, std::string_view result) {
  tasks::AppendRaw(batch, i);
  tasks::AppendRaw(batch, static_cast<uint32_t>(result.size()));
  batch.append(result);
}

// Calls take(i, result) for each result of the batch, in order.
template <typename Take>
void ForEachResult(std::string_view batch, Take&& take) {
  tasks::RawReader in(batch);
  while (!in.AtEnd()) {
    const int64_t i = in.Read<int64_t>();
    const std::string_view result = in.Bytes(in.Read<uint32_t>());
    if (!in.ok()) tasks::Malformed("results message");
    take(i, result);
  }
}

}  // namespace firm::cluster
