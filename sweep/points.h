// sweep/points.h - the points of a parameter sweep.
//
// An axis gives one parameter its values: a list, or a range whose values
// are computed when asked for (a range may hold up to 10^9 of them); other
// parameters may move together with it, value for value. The
// points are the Cartesian product of the axes, the last axis varying
// fastest (nested loops in the order the axes are given); point p has
// 0-based index p.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/params.h"

namespace firm::sweep {

inline constexpr int64_t kMaxPoints = 1'000'000'000;

struct Axis {
  const ParamInfo* info = nullptr;
  // A list: the values as held (an integer as its double, the word as its
  // WageMethod's number).
  std::vector<double> list;
  // A range: value i = from + i (to - from) / (count - 1) in double, held by
  // the class (an integer range is exact: every value is an integer).
  bool is_range = false;
  double from = 0, to = 0;
  int64_t range_count = 0;

  // Parameters that move together with this one (--zip): value i of each
  // goes with value i of this axis; each has this axis's count.
  std::vector<Axis> zipped;

  int64_t count() const { return is_range ? range_count : static_cast<int64_t>(list.size()); }
  // Value i as held.
  double Value(int64_t i) const;
  // Sets p's parameter, and those zipped with it, to value i.
  void Apply(int64_t i, Parameters& p) const {
    SetHeld(*info, Value(i), p);
    for (const Axis& z : zipped) z.Apply(i, p);
  }
  // Whether this axis or one zipped with it sets `name`.
  bool Sets(const ParamInfo* name) const;
};

// The points of a sweep over a base model: the product of its axes.
class Points {
 public:
  // Throws InputError (without an option) when a name is varied twice or
  // the product of the counts exceeds kMaxPoints.
  void Add(Axis axis);
  int64_t size() const { return size_; }
  const std::vector<Axis>& axes() const { return axes_; }
  // The base model with point `index`'s values.
  Parameters Point(const Parameters& base, int64_t index) const;
  // Checks every point's model; throws InputError "point P: NAME: reason"
  // for the first that breaks a range or relation. Each value was checked
  // when read, so only the parameters that enter a relation (na, nl, the
  // entrant band) are combined.
  void CheckAll(const Parameters& base) const;

 private:
  std::vector<Axis> axes_;
  int64_t size_ = 1;
};

}  // namespace firm::sweep
