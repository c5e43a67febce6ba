// tests/support/lane_sets.h - tests run once per instruction set of
// core/lanes.h; a set this processor does not run is skipped, naming it.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/lanes.h"

namespace firm::lanes {

inline void PrintTo(Isa isa, std::ostream* os) { *os << Name(isa); }

}  // namespace firm::lanes

namespace firm::testing {

class LaneSetTest : public ::testing::TestWithParam<lanes::Isa> {
 protected:
  void SetUp() override {
    if (!lanes::Supported(GetParam())) {
      GTEST_SKIP() << "this processor does not run " << lanes::Name(GetParam());
    }
  }
};

inline std::string LaneSetName(const ::testing::TestParamInfo<lanes::Isa>& set) {
  return lanes::Name(set.param);
}

}  // namespace firm::testing

// Suite, a LaneSetTest, in every set: Suite/Test/baseline, .../avx2, .../avx512.
#define FIRM_IN_EVERY_LANE_SET(Suite)                                              \
  INSTANTIATE_TEST_SUITE_P(Sets, Suite, ::testing::ValuesIn(::firm::lanes::kIsas), \
                           ::firm::testing::LaneSetName)
