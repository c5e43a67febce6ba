// core/held_bytes.h - what an array of the heap holds, for the sizes that
// structures report so that a worker's memory can be counted before it starts.
#pragma once

#include <cstdint>

namespace firm {

// The bytes one allocation of count elements of elem_bytes takes from the
// heap: nothing when empty; else its size with the allocator's header,
// rounded to 16 bytes, and, from 128 KiB (where large blocks are mapped on
// their own), to whole pages of 4 KiB. An upper bound of the usual
// allocators' rounding.
constexpr int64_t HeldBytes(int64_t count, int64_t elem_bytes) {
  if (count <= 0) return 0;
  const int64_t with_header = count * elem_bytes + 16;
  if (with_header >= (int64_t{128} << 10)) return (with_header + 4095) / 4096 * 4096;
  return (with_header + 15) / 16 * 16;
}

}  // namespace firm
