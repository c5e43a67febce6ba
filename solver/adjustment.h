// solver/adjustment.h - the firm's problem when current employment matters:
// costs of hiring and of firing, and a tax on output.
//
// With hire_cost, fire_cost or output_tax above 0, for state (a, n) and
// choice k (n and k employment indices, ell = ellgrid), with the adjustment
// cost A(n, k) and the exit value x(k) of core/policy.h (a firm that exits
// separates its workers at the start of the next period):
//   EV(a, k) = the grouped sum over a' of tra(a, a') * WOld(a', k) (core)
//   exit when EV(a, k) < x(k) (strictly): c = x(k); otherwise c = EV(a, k)
//   P(a, k)  = exp(agrid(a)) * ell(k)^alpha, times (1 - output_tax) when that
//              is above 0
//   V(a, n, k) = (((P(a, k) - cf) + beta * c) - ell(k) * wage) - A(n, k)
// W(a, n) is the largest V over k, DecN(a, n) the first k attaining it (a
// strictly-greater scan from k = 1), DecX(a, n) the exit flag at DecN. The
// part of V before A is computed once per (a, k) and step; the loop is the
// value iteration's (solver/bellman_step.h).
// With all three at 0, A = +0 and x = +0 and the problem is the one of
// solver/value_iteration.h, which then solves it.
#pragma once

#include "core/lanes.h"
#include "core/model_state.h"
#include "core/policy.h"
#include "solver/workspace.h"

namespace firm {

// The tables of the choices at s.wage (the bill and the exit value), for
// every step at that wage.
void AdjustingTables(const ModelState& s, SolverWorkspace& ws);

// One Bellman step: W, DecN and DecX of every state from WOld, with the
// tables of AdjustingTables, its kernels compiled for `isa` (which must be
// supported; every set gives the same bits). Returns max |WOld - W| over
// every state, as MaxAbsDiff gives it.
double AdjustingStep(ModelState& s, SolverWorkspace& ws, lanes::Isa isa = lanes::Widest());

}  // namespace firm
