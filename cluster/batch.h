// cluster/batch.h - results as they travel from a rank to the leader.
//
// A batch is results one after another, each its task index (8 bytes), its
// length (4 bytes) and its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tasks/raw_bytes.h"

namespace firm::cluster {

inline void AppendResult(std::string& batch, int64_t i, std::string_view result) {
  tasks::AppendRaw(batch, i);
  tasks::AppendRaw(batch, static_cast<uint32_t>(result.size()));
  batch.append(result);
}

// Calls take(i, result) for each result of the batch, in order.
template <typename Take>
void ForEachResult(std::string_view batch, Take&& take) {
  for (size_t at = 0; at + sizeof(int64_t) + sizeof(uint32_t) <= batch.size();) {
    const int64_t i = tasks::ReadRaw<int64_t>(batch, at);
    const uint32_t size = tasks::ReadRaw<uint32_t>(batch, at);
    take(i, batch.substr(at, size));
    at += size;
  }
}

}  // namespace firm::cluster
