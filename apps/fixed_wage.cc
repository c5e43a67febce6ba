// apps/fixed_wage.cc - solves the industry at a wage of 1 and reports the
// implied entry cost.
#include "solver/frame.h"

int main() { return firm::RunProgram(firm::Program::kFixedWage, "fixed_wage"); }
