// tests/reference/literal.h - the solver's routines written out literally.
//
// Each routine follows the model's rules step by step, with none of the
// shortcuts of solver/: ExpectedValue for every (a, n, n') triple, exp and pow
// inside the innermost loop, the distribution gathered over every source for
// every target. Slow (about 1.25 million grouped sums per step at 20 x 250)
// and kept only as the oracle that the fast paths must match bit for bit.
// Every routine works at the state's own grid sizes and parameters.
#pragma once

#include <cstdint>
#include <vector>

#include "core/model_state.h"

namespace firm::literal {

// The literal step's working values, as it leaves them after the last state
// it solved: the value and exit flag of every choice, and the last EV. The
// step sizes the arrays for the state's nl.
struct ChoiceScratch {
  std::vector<double> VChoice;   // value of each choice
  std::vector<int32_t> XChoice;  // 1 where the choice's EV is negative
  double EV = 0.0;               // the last (a, k) evaluated
};

// EV = (S1 + S3) + (S2 + S4) over tra(a, a') * WOld(a', k), S_r summing the
// a' with (a' - 1) mod 4 = r - 1 in increasing a'; written out term by term
// at na = 20.
double ExpectedValue(const ModelState& s, int a, int k);

// One Bellman step: writes W, DecN and DecX, and its working values into
// `scratch`. With `by_rows` each a is solved once, at n = 1, and copied into
// every column, the one shortcut that needs no invariant: n never enters the
// problem. It is nl times cheaper and serves as the oracle for whole solves.
void BellmanStep(ModelState& s, ChoiceScratch& scratch, bool by_rows = false);
// The value loop as stated, with its cap; returns the number of steps run.
int SolveValueFunction(ModelState& s, ChoiceScratch& scratch, bool by_rows = false);
// The same with a scratch of their own.
void BellmanStep(ModelState& s, bool by_rows = false);
int SolveValueFunction(ModelState& s, bool by_rows = false);
// The fixed-step wage iteration as stated around SolveValueFunction(s, true);
// returns the number of wage iterations run.
int SolveWage(ModelState& s);

// One Bellman step of the problem with costs of adjustment and an output tax,
// for every (a, n) and every choice k: EV(a, k) as above, the exit value
// x(k) = -(wage (fire_cost ell(k))) when fire_cost > 0 (else 0), exit when
// EV < x, production exp(agrid) ell^alpha times (1 - output_tax) when the
// tax is above 0, the cost A(n, k) of hiring or firing to k, and
// V = (((P - cf) + beta c) - ell(k) wage) - A; W the first largest V.
void PolicyStep(ModelState& s);
// Its loop, as SolveValueFunction; returns the number of steps run.
int SolvePolicy(ModelState& s);

// One distribution step in gather form: for each target, every source. With
// `by_sources` the step as stated in scatter form instead: for every source
// (a, n), every column included, its terms added to the targets (a',
// DecN(a, n)). Each target gets the same terms in the same order, and the
// scatter is na * nl times cheaper: the oracle for whole distribution solves.
void DistributionStep(ModelState& s, bool by_sources = false);
// The distribution loop as stated; at its cap Mu ends all zeros.
int SolveDistribution(ModelState& s, bool by_sources = false);

}  // namespace firm::literal
