// cluster/batch.h - results as they travel from a rank to the leader.
//
// A batch is results one after another, each its task index (8 bytes), its
// length (4 bytes) and its bytes, in the ranks' own byte order: every rank
// of a job runs the same program on the same kind of machine.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace firm::cluster {

inline void AppendResult(std::string& batch, int64_t i, std::string_view result) {
  const uint32_t size = static_cast<uint32_t>(result.size());
  batch.append(reinterpret_cast<const char*>(&i), sizeof i);
  batch.append(reinterpret_cast<const char*>(&size), sizeof size);
  batch.append(result);
}

// Calls take(i, result) for each result of the batch, in order.
template <typename Take>
void ForEachResult(std::string_view batch, Take&& take) {
  for (size_t at = 0; at + sizeof(int64_t) + sizeof(uint32_t) <= batch.size();) {
    int64_t i;
    uint32_t size;
    std::memcpy(&i, batch.data() + at, sizeof i);
    std::memcpy(&size, batch.data() + at + sizeof i, sizeof size);
    at += sizeof i + sizeof size;
    take(i, batch.substr(at, size));
    at += size;
  }
}

}  // namespace firm::cluster
