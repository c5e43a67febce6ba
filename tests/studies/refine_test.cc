// tests/studies/refine_test.cc - unit tests for studies/refine.cc
#include "studies/refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/errors.h"

namespace firm::studies {
namespace {

// A level's result decodes to what was encoded: an empty row and no
// values, a long row with every kind of value, each warning bit; other
// bytes are refused naming the result.
TEST(RefineTest, ALevelsResultDecodesToWhatWasEncoded) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const RefineLevel levels[] = {
      {"", {}, 0},
      {"7," + std::string(5000, '1') + "\n", {nan, -inf, -0.0, 1e-310, 0.1}, 0xff},
      {"0,a,b\n", std::vector<double>(300, 2.5), 5},
  };
  for (const RefineLevel& level : levels) {
    const RefineLevel back = RefineLevel::Decode(level.Encode());
    EXPECT_EQ(back.row, level.row);
    EXPECT_EQ(back.warnings, level.warnings);
    ASSERT_EQ(back.values.size(), level.values.size());
    for (size_t k = 0; k < level.values.size(); ++k) {  // NaN and -0 as their bits
      EXPECT_EQ(std::memcmp(&back.values[k], &level.values[k], sizeof(double)), 0) << k;
    }
  }
  const std::string bytes = levels[1].Encode();
  for (const std::string& bad : {bytes.substr(0, bytes.size() - 1), bytes + '\0'}) {
    try {
      RefineLevel::Decode(bad);
      ADD_FAILURE() << "accepted " << bad.size() << " bytes";
    } catch (const RunError& e) {
      EXPECT_STREQ(e.what(), "a malformed refine level result");
    }
  }
}

}  // namespace
}  // namespace firm::studies
