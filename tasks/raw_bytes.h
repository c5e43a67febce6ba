// tasks/raw_bytes.h - values as their bytes, for the results of a job's tasks.
//
// Every process of a job runs the same program on the same kind of machine,
// so a value travels as its own bytes: appended to a result, read back in
// the same order.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace firm::tasks {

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

}  // namespace firm::tasks
