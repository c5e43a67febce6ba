// sweep/points.cc - axes, points and the check of every point.
#include "sweep/points.h"

#include <cmath>

#include "base/errors.h"

namespace firm::sweep {

double Axis::Value(int64_t i) const {
  if (!is_range) return list[static_cast<size_t>(i)];
  // A single value has no step; the divisions below would be by zero.
  if (range_count == 1) return from;
  if (info->cls == ParamClass::kInteger) {
    const auto lo = static_cast<int64_t>(from), hi = static_cast<int64_t>(to);
    // Exact only if count - 1 divides hi - lo: 10 to 50 in 5 values has step 10, so i = 3 gives
    // 40.
    return static_cast<double>(lo + i * ((hi - lo) / (range_count - 1)));
  }
  const double x =
      from + static_cast<double>(i) * (to - from) / static_cast<double>(range_count - 1);
  if (std::isfinite(x)) return Hold(*info, x);
  // TO - FROM, or i times it, overflows: the same point weighted from both ends.
  const double t = static_cast<double>(i) / static_cast<double>(range_count - 1);
  // From -1e308 to 1e308 the difference overflows; with 5 values, i = 1 has t = 0.25 and gives
  // -5e307.
  return Hold(*info, from * (1.0 - t) + to * t);
}

// Compares ParamInfo addresses, so callers must pass the table's own entry, not a copy.
bool Axis::Sets(const ParamInfo* name) const {
  if (info == name) return true;
  for (const Axis& z : zipped) {
    if (z.Sets(name)) return true;
  }
  return false;
}

// All checks come before the first change, so a throw leaves the axes and size_ as they were.
void Points::Add(Axis axis) {
  const auto twice = [](const ParamInfo* name) {
    return InputError("", name->name + std::string(" is varied twice"));
  };
  // Position 0 is the axis's own parameter, position z its zipped[z - 1].
  for (size_t z = 0; z <= axis.zipped.size(); ++z) {
    const ParamInfo* name = z == 0 ? axis.info : axis.zipped[z - 1].info;
    for (const Axis& a : axes_) {
      if (a.Sets(name)) throw twice(name);
    }
    for (size_t w = 0; w < z; ++w) {
      if ((w == 0 ? axis.info : axis.zipped[w - 1].info) == name) throw twice(name);
    }
  }
  // Dividing keeps the product from overflowing; the axis must hold at least one value, or this
  // divides by zero.
  if (size_ > kMaxPoints / axis.count()) {
    throw InputError("", "the sweep has more than 1000000000 points");
  }
  size_ *= axis.count();
  axes_.push_back(std::move(axis));
}

// Reads the index as mixed-radix digits, last axis first: with counts 2 and 3, index 4 gives value
// 1 on both axes.
Parameters Points::Point(const Parameters& base, int64_t index) const {
  Parameters p = base;
  for (size_t i = axes_.size(); i-- > 0;) {
    const Axis& a = axes_[i];
    a.Apply(index % a.count(), p);
    index /= a.count();
  }
  return p;
}

void Points::CheckAll(const Parameters& base) const {
  // Only the axes of na, nl, ent_first and ent_last can make a point break a
  // relation; walk their combinations with the other axes at their first value.
  std::vector<size_t> related;
  std::vector<int64_t> stride(axes_.size());
  int64_t s = 1;
  for (size_t i = axes_.size(); i-- > 0;) {
    // The distance in point index between neighbouring values of axis i: the product of the later
    // axes' counts.
    stride[i] = s;
    s *= axes_[i].count();
    bool relation = false;
    for (const char* name : {"na", "nl", "ent_first", "ent_last"}) {
      relation |= axes_[i].Sets(FindParameter(name));
    }
    if (relation) related.push_back(i);
  }
  int64_t combos = 1;
  for (size_t i : related) combos *= axes_[i].count();
  for (int64_t c = 0; c < combos; ++c) {
    int64_t rest = c, index = 0;
    for (size_t i : related) {
      // With counts 2 and 3, both related, c = 3 adds 1 * 3, then 1 * 1: index 4. Axes left out
      // add nothing and so stay at value 0.
      index += (rest % axes_[i].count()) * stride[i];
      rest /= axes_[i].count();
    }
    if (std::string why = Validate(Resolved(Point(base, index))); !why.empty()) {
      throw InputError("", "point " + std::to_string(index) + ": " + why);
    }
  }
}

}  // namespace firm::sweep
