// tests/reference/literal.h - the solver's routines written out literally.
//
// Each routine follows the model's rules step by step, with none of the
// shortcuts of solver/: ExpectedValue for every (a, n, n') triple, exp and pow
// inside the innermost loop, the distribution gathered over every source for
// every target. Slow (about 1.25 million grouped sums per sweep) and kept only
// as the oracle that the fast paths must match bit for bit.
#pragma once

#include "core/model_state.h"

namespace firm::literal {

// EV = (S1 + S3) + (S2 + S4) over tra(a, a') * WOld(a', k), written out.
double ExpectedValue(const ModelState& s, int a, int k);

// One value sweep: writes W, DecN, DecX, VChoice, XChoice and EV. With
// `by_rows` each a is solved once, at n = 1, and copied into every column,
// the one shortcut that needs no invariant: n never enters the problem. It
// is 250 times cheaper and serves as the oracle for whole solves.
void ValueSweep(ModelState& s, bool by_rows = false);
// The value loop as stated, with its cap; returns the number of sweeps run.
int SolveValueFunction(ModelState& s, bool by_rows = false);
// The wage iteration as stated around SolveValueFunction(s, true); returns
// the number of wage iterations run.
int SolveWage(ModelState& s);

// One distribution step in gather form: for each target, every source.
void DistributionStep(ModelState& s);
// The distribution loop as stated; at its cap Mu ends all zeros.
int SolveDistribution(ModelState& s);

}  // namespace firm::literal
