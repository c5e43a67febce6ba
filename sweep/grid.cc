// sweep/grid.cc - axes, points and the check of the whole grid.
#include "sweep/grid.h"

namespace firm::sweep {
namespace {

// Copies the axis parameter's value from `from` to `to`.
void CopyValue(const ParamInfo& info, const Parameters& from, Parameters& to) {
  if (info.real) to.*info.real = from.*info.real;
  if (info.integer) to.*info.integer = from.*info.integer;
  if (info.cls == ParamClass::kWord) to.wage_method = from.wage_method;
}

}  // namespace

std::string Grid::Add(Axis axis) {
  for (const Axis& a : axes_) {
    if (a.info == axis.info) return std::string(axis.info->name) + " is varied twice";
  }
  if (size_ > kMaxPoints / axis.count()) {
    return "the sweep has more than 1000000000 points";
  }
  size_ *= axis.count();
  axes_.push_back(std::move(axis));
  return {};
}

Parameters Grid::Point(const Parameters& base, int64_t index) const {
  Parameters p = base;
  for (size_t i = axes_.size(); i-- > 0;) {
    const Axis& a = axes_[i];
    CopyValue(*a.info, a.held[static_cast<size_t>(index % a.count())], p);
    index /= a.count();
  }
  return p;
}

std::string Grid::CheckAll(const Parameters& base) const {
  // Only the axes of na, nl, ent_first and ent_last can make a point break a
  // relation; walk their combinations with the other axes at their first value.
  std::vector<size_t> related;
  std::vector<int64_t> stride(axes_.size());
  int64_t s = 1;
  for (size_t i = axes_.size(); i-- > 0;) {
    stride[i] = s;
    s *= axes_[i].count();
    const std::string name = axes_[i].info->name;
    if (name == "na" || name == "nl" || name == "ent_first" || name == "ent_last") {
      related.push_back(i);
    }
  }
  int64_t combos = 1;
  for (size_t i : related) combos *= axes_[i].count();
  for (int64_t c = 0; c < combos; ++c) {
    int64_t rest = c, index = 0;
    for (size_t i : related) {
      index += (rest % axes_[i].count()) * stride[i];
      rest /= axes_[i].count();
    }
    if (std::string why = Validate(Resolved(Point(base, index))); !why.empty()) {
      return "point " + std::to_string(index) + ": " + why;
    }
  }
  return {};
}

}  // namespace firm::sweep
