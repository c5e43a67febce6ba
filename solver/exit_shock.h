// solver/exit_shock.h - the firm's problem with a taste shock on the exit choice.
//
// With exit_shock = s > 0 the choice between staying and exiting carries
// i.i.d. type-I extreme-value shocks of scale s. For state (a, n) and choice
// k, with EV(a, k) the grouped sum of core and x(k) the exit value of
// core/policy.h (-wage fire_cost ell(k) with a firing cost, else 0):
//   c(a, k) = max(EV, x) + s * log1p(exp(-|EV - x| / s))   (= s log(e^{EV/s} + e^{x/s}))
//   p(a, k) = 1 / (1 + exp((EV - x) / s))                    the chance of exiting
//   V(a, n, k) = (((P(a, k) - cf) + beta * c) - ell(k) * wage) - A(n, k)
// with P and A those of solver/adjustment.h. W(a, n) is the largest V over k,
// DecN the first k attaining it, ExitProb(a, n) = p(a, DecN) and DecX the
// more likely choice (1 when p > 1/2). As s tends to 0, c tends to max(EV, x)
// and p to the hard exit's flag. Without a cost of adjustment, V does not
// depend on n and each a needs one scan; with one, each (a, n) scans every k.
// The loop of steps is the value iteration's (solver/bellman_step.h).
#pragma once

#include "core/model_state.h"
#include "solver/workspace.h"

namespace firm {

// One Bellman step: W, DecN, DecX and ExitProb of every state from WOld, with
// ws.tra_rows made (TransitionRows). Returns max |WOld - W|.
double ExitShockStep(ModelState& s, SolverWorkspace& ws);

}  // namespace firm
