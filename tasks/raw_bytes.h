// tasks/raw_bytes.h - values as their bytes, for the results of a job's tasks
// and the messages between its processes.
//
// Every process of a job runs the same program on the same kind of machine,
// so a value travels as its own bytes: appended to a result, read back in
// the same order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors.h"

namespace firm::tasks {

// Bytes that are not what their encoding makes: every process of a job is
// the same build, so only a fault gives them (status 48, naming `what`).
[[noreturn]] inline void Malformed(const std::string& what) {
  throw RunError(kExitRankLost, "a malformed " + what);
}

template <typename T>
void AppendRaw(std::string& bytes, T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The value at `at`, which moves past it.
template <typename T>
T ReadRaw(std::string_view bytes, size_t& at) {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  at += sizeof v;
  return v;
}

// A count, then the values.
template <typename T>
void AppendRawVector(std::string& bytes, const std::vector<T>& values) {
  AppendRaw(bytes, static_cast<uint64_t>(values.size()));
  for (const T& v : values) AppendRaw(bytes, v);
}
inline void AppendRawText(std::string& bytes, std::string_view text) {
  AppendRaw(bytes, static_cast<uint64_t>(text.size()));
  bytes.append(text);
}

// Reads what the Append functions wrote, in their order. A read past the
// end gives a zero value and makes ok() false, so that a decoder checks
// once, at its end, that the bytes were what it expects.
class RawReader {
 public:
  explicit RawReader(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  T Read() {
    if (!ok_ || bytes_.size() - at_ < sizeof(T)) {
      ok_ = false;
      return T{};
    }
    return ReadRaw<T>(bytes_, at_);
  }
  template <typename T>
  std::vector<T> ReadVector() {
    const uint64_t n = Read<uint64_t>();
    std::vector<T> values;
    if (!ok_ || n > (bytes_.size() - at_) / sizeof(T)) {
      ok_ = false;
      return values;
    }
    values.resize(static_cast<size_t>(n));
    for (T& v : values) v = ReadRaw<T>(bytes_, at_);
    return values;
  }
  std::string_view ReadText() { return Bytes(Read<uint64_t>()); }
  // The next n bytes.
  std::string_view Bytes(uint64_t n) {
    if (!ok_ || n > bytes_.size() - at_) {
      ok_ = false;
      return {};
    }
    const std::string_view out = bytes_.substr(at_, static_cast<size_t>(n));
    at_ += static_cast<size_t>(n);
    return out;
  }
  // Everything not read yet.
  std::string_view Rest() { return Bytes(bytes_.size() - at_); }
  // Every read so far was within the bytes.
  bool ok() const { return ok_; }
  // Every read was within the bytes, and every byte was read.
  bool Whole() const { return ok_ && at_ == bytes_.size(); }
  bool AtEnd() const { return at_ == bytes_.size(); }
  // Throws Malformed(what) unless Whole().
  void CheckWhole(const std::string& what) const {
    if (!Whole()) Malformed(what);
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace firm::tasks
