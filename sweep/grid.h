// sweep/grid.h - the points of a parameter sweep.
//
// An axis gives one parameter its held values (each on a copy of a default
// model, so that any parameter's value can be copied out). The points are the Cartesian product of
// the axes, the last axis varying fastest (nested loops in the order the axes are given); point p
// has 0-based index p.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/params.h"

namespace firm::sweep {

inline constexpr int64_t kMaxPoints = 1'000'000'000;

struct Axis {
  const ParamInfo* info = nullptr;
  std::vector<Parameters> held;  // one value per entry, set on a default model
  int64_t count() const { return static_cast<int64_t>(held.size()); }
};

// The axes of a sweep over a base model.
class Grid {
 public:
  // Returns the reason when a name is varied twice or the product of the
  // counts exceeds kMaxPoints.
  std::string Add(Axis axis);
  int64_t size() const { return size_; }
  const std::vector<Axis>& axes() const { return axes_; }
  // The base model with point `index`'s values.
  Parameters Point(const Parameters& base, int64_t index) const;
  // Checks every point's model; returns "point P: NAME: reason" for the
  // first that breaks a range or relation, or empty. Each value was checked
  // when read, so only the parameters that enter a relation (na, nl, the
  // entrant band) are combined.
  std::string CheckAll(const Parameters& base) const;

 private:
  std::vector<Axis> axes_;
  int64_t size_ = 1;
};

}  // namespace firm::sweep
