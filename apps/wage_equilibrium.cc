// apps/wage_equilibrium.cc - finds the free-entry wage and reports the
// industry at that wage.
#include "solver/frame.h"

int main() { return firm::RunProgram(firm::Program::kWageEquilibrium, "wage_equilibrium"); }
