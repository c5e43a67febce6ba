// cli/sweep_axes.cc - the text of a sweep's axes.
#include "cli/sweep_axes.h"

#include <charconv>  // std::from_chars
#include <cstdlib>
#include <string_view>

#include "cli/param_text.h"

namespace firm::cli {
namespace {

// Turns the text of one --vary option into an axis: the ends and count of a range, or a list of
// doubles. The option is split into a name and its values, and a colon in the values selects the
// range form. A range is checked by its count, its parameter's class and its two end values; list
// items go one by one through the parameter reader. Failure comes back as text, success as an
// empty string.
bool ReadInteger(std::string_view text, long long& v) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

std::string ParseAxis(const std::string& text, sweep::Axis& axis) {
  const auto fail = [&](const std::string& why) { return "--vary " + text + ": " + why; };
  std::string_view name, values;
  const ParamInfo* info = nullptr;
  if (std::string why = SplitAssignment(text, name, values, info); !why.empty()) {
    return fail(why);
  }
  // The list below is only appended to, so values from an earlier use must go first. A later
  // failure can leave the axis half filled.
  axis = sweep::Axis{};
  axis.info = info;
  const std::string pname = info->name;
  if (values.find(':') != std::string_view::npos) {
    // FROM:TO:COUNT
    const size_t c1 = values.find(':'), c2 = values.find(':', c1 + 1);
    if (c2 == std::string_view::npos || values.find(':', c2 + 1) != std::string_view::npos) {
      return fail("malformed range (FROM:TO:COUNT)");
    }
    const std::string_view from_t = values.substr(0, c1), to_t = values.substr(c1 + 1, c2 - c1 - 1),
                           count_t = values.substr(c2 + 1);
    long long count = 0;
    if (!ReadInteger(count_t, count)) return fail("malformed COUNT '" + std::string(count_t) + "'");
    if (count < 1) return fail("COUNT must be at least 1");
    if (count > sweep::kMaxPoints) return fail("COUNT is more than 1000000000");
    if (info->cls == ParamClass::kWord) return fail(pname + " takes a list (seed,bracket)");
    axis.is_range = true;
    axis.range_count = count;
    if (info->cls == ParamClass::kInteger) {
      long long from = 0, to = 0;
      if (!ReadInteger(from_t, from) || !ReadInteger(to_t, to)) {
        return fail(pname + " is an integer: a range of integers, FROM and TO integers");
      }
      // COUNT = 1 has no step, and testing for it first avoids a division by zero. 1:10:4 passes,
      // as 9 % 3 = 0 (values 1, 4, 7, 10); 1:10:3 fails, as 9 % 2 = 1.
      if (count > 1 && (to - from) % (count - 1) != 0) {
        return fail(pname + " is an integer: (TO - FROM) / (COUNT - 1) must be an integer");
      }
      if (std::llabs(from) > (1LL << 40) || std::llabs(to) > (1LL << 40)) {
        return fail(pname + ": value out of range");
      }
      axis.from = static_cast<double>(from);
      axis.to = static_cast<double>(to);
    } else {
      if (!ReadDouble(from_t, axis.from).empty())
        return fail("malformed FROM '" + std::string(from_t) + "'");
      if (!ReadDouble(to_t, axis.to).empty())
        return fail("malformed TO '" + std::string(to_t) + "'");
    }
    // The values are monotone in i, so the first and the last bound them all.
    for (const int64_t i : {int64_t{0}, static_cast<int64_t>(count - 1)}) {
      if (std::string why = CheckRange(*info, axis.Value(i)); !why.empty()) {
        return fail(pname + " value " + std::to_string(i) + ": " + why);
      }
    }
    return {};
  }
  // V1,V2,...
  size_t start = 0;
  for (;;) {
    const size_t comma = values.find(',', start);
    // For the last item comma is npos, and substr cuts the huge length to the end of the text. In
    // "3,5" the items start at 0 and 2.
    const std::string_view item = values.substr(start, comma - start);
    Parameters p;
    if (std::string why = ReadValue(*info, item, p); !why.empty()) {
      return fail(pname + ": '" + std::string(item) + "': " + why);
    }
    // The value is read back from the field its text was parsed into. With neither member pointer
    // set, the parameter is the word, kept as its enum's number.
    axis.list.push_back(info->real      ? p.*info->real
                        : info->integer ? static_cast<double>(p.*info->integer)
                                        : static_cast<double>(static_cast<int>(p.wage_method)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

}  // namespace firm::cli
