// tests/core/float_mode_test.cc - unit tests for core/float_mode.h
#include "core/float_mode.h"

#include <gtest/gtest.h>

#include <limits>

namespace firm {
namespace {

// A product whose exact value is subnormal: flushed to zero inside the guard.
// The factor goes through memory, so the compiler cannot fold the product.
double Tiny(double x) {
  volatile double v = x;
  return v * 0.5;
}

TEST(FlushToZeroScopeTest, FlushesInsideAndRestoresTheCallersMode) {
  const double smallest_normal = std::numeric_limits<double>::min();
  ASSERT_GT(Tiny(smallest_normal), 0.0);  // the test process starts without flushing
  {
    const FlushToZeroScope outer;
    EXPECT_EQ(Tiny(smallest_normal), 0.0);
    {
      const FlushToZeroScope inner;  // nested: leaves the outer mode on
      EXPECT_EQ(Tiny(smallest_normal), 0.0);
    }
    EXPECT_EQ(Tiny(smallest_normal), 0.0);
    // Denormals are zero: a subnormal operand counts as zero.
    volatile double sub = 0x1p-1060;
    EXPECT_EQ(sub * 1.0, 0.0);
  }
  EXPECT_GT(Tiny(smallest_normal), 0.0);
}

}  // namespace
}  // namespace firm
