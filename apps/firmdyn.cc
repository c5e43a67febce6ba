// apps/firmdyn.cc - the model at run time: solve, params, sweep, merge, calibrate,
// refine and compare (firmdyn --help).
#include "cli/command.h"

int main(int argc, char** argv) { return firm::cli::RunFirmdyn(argc, argv); }
