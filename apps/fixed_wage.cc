// apps/fixed_wage.cc - solves the industry at a wage of 1 and reports the
// implied entry cost.
#include "program/frame.h"
#include "program/process.h"

int main() {
  firm::PrepareProcess();
  return firm::RunBuiltInProgram(firm::Mode::kFixed, "fixed_wage");
}
