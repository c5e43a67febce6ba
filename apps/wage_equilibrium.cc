// apps/wage_equilibrium.cc - finds the free-entry wage and reports the
// industry at that wage.
#include "program/frame.h"
#include "program/process.h"

int main() {
  firm::PrepareProcess();
  return firm::RunBuiltInProgram(firm::Mode::kWage, "wage_equilibrium");
}
