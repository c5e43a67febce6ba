// apps/fixed_wage.cc - solves the industry at a wage of 1 and reports the
// implied entry cost.
#include "program/frame.h"

int main() { return firm::RunBuiltInProgram(firm::Mode::kFixed, "fixed_wage"); }
