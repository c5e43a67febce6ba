// tests/solver/solver_fixture.h - a built model and exact state comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "core/grids.h"
#include "core/model_state.h"

namespace firm::testing {

// Grids, tra and cleared arrays, as at the end of start-up.
inline ModelState StartedState(double wage = 1.0) {
  ModelState s;
  BuildGrids(s);
  BuildTransition(s);
  ClearValues(s);
  ClearDistribution(s);
  s.wage = wage;
  return s;
}

template <class T, size_t N>
::testing::AssertionResult BitsEqual(const char* name, const std::array<T, N>& x,
                                     const std::array<T, N>& y) {
  for (size_t i = 0; i < N; ++i) {
    if (std::memcmp(&x[i], &y[i], sizeof(T)) != 0) {
      return ::testing::AssertionFailure()
             << name << " differs at linear index " << i << ": " << x[i] << " vs " << y[i];
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult BitsEqual(const char* name, double x, double y) {
  if (std::memcmp(&x, &y, sizeof x) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << ": " << x << " vs " << y;
}

// Everything a value solve writes.
inline void ExpectSameValueState(const ModelState& fast, const ModelState& ref) {
  EXPECT_TRUE(BitsEqual("W", fast.W, ref.W));
  EXPECT_TRUE(BitsEqual("WOld", fast.WOld, ref.WOld));
  EXPECT_TRUE(BitsEqual("DecN", fast.DecN, ref.DecN));
  EXPECT_TRUE(BitsEqual("DecX", fast.DecX, ref.DecX));
  EXPECT_TRUE(BitsEqual("VChoice", fast.VChoice, ref.VChoice));
  EXPECT_TRUE(BitsEqual("XChoice", fast.XChoice, ref.XChoice));
  EXPECT_TRUE(BitsEqual("Err", fast.Err, ref.Err));
  EXPECT_TRUE(BitsEqual("EV", fast.EV, ref.EV));
  EXPECT_EQ(fast.iter, ref.iter);
}

}  // namespace firm::testing
