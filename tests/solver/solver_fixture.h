// tests/solver/solver_fixture.h - a built model, solves with their own
// scratch, and exact state comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/grids.h"
#include "core/model_state.h"
#include "solver/distribution.h"
#include "solver/value_iteration.h"
#include "solver/wage_iteration.h"
#include "solver/workspace.h"
#include "tests/support/model_setup.h"

namespace firm::testing {

// Grids, tra and cleared arrays at the wage p.wage, as a Run starts.
inline ModelState StartedState(const Parameters& p = Parameters{}) {
  ModelState s(p);
  BuildGrids(s);
  BuildTransition(s);
  ClearValues(s);
  ClearDistribution(s);
  return s;
}

// The default model at `wage`.
inline ModelState StartedState(double wage) {
  Parameters p;
  p.wage = wage;
  return StartedState(p);
}

// The solver's entry points with scratch made for the call: a solve keeps
// nothing in its scratch from one call to the next.
inline LoopOutcome ValueSolve(ModelState& s, ValueObserver* observer = nullptr) {
  SolverWorkspace ws(s);
  return SolveValueFunction(s, ws, observer);
}
inline DistributionOutcome DistributionSolve(ModelState& s,
                                             DistributionObserver* observer = nullptr) {
  SolverWorkspace ws(s);
  return SolveDistribution(s, ws, observer);
}
inline LoopOutcome WageSolve(ModelState& s, WageObserver& observer) {
  SolverWorkspace ws(s);
  return SolveWage(s, ws, observer);
}

template <class T>
::testing::AssertionResult BitsEqual(const char* name, const std::vector<T>& x,
                                     const std::vector<T>& y) {
  if (x.size() != y.size()) {
    return ::testing::AssertionFailure() << name << ": " << x.size() << " elements vs " << y.size();
  }
  for (size_t i = 0; i < x.size(); ++i) {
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
  EXPECT_TRUE(BitsEqual("Err", fast.Err, ref.Err));
  EXPECT_EQ(fast.iter, ref.iter);
}

// Everything a distribution solve writes, `fast` having ended with `out`.
// At the cap the literal loop leaves Mu all zeros, the fast one keeps the
// last distribution in Mu as well as in MuOld (also when it stopped early
// for want of exits, as at a cap of 1).
inline void ExpectSameDistribution(const ModelState& fast, const DistributionOutcome& out,
                                   const ModelState& ref) {
  const bool kept = out.at_cap || out.stop == DistStop::kNoExit;
  EXPECT_TRUE(BitsEqual("MuOld", fast.MuOld, ref.MuOld));
  EXPECT_TRUE(BitsEqual("Mu", fast.Mu, kept ? ref.MuOld : ref.Mu));
  EXPECT_TRUE(BitsEqual("Err", fast.Err, ref.Err));
  EXPECT_EQ(fast.iter, ref.iter);
  if (kept) {
    for (double m : ref.Mu) ASSERT_EQ(m, 0.0);
  }
}

}  // namespace firm::testing
