// cli/sweep_axes.h - the axes of a sweep as text.
//
// "NAME=FROM:TO:COUNT": value i = FROM + i (TO - FROM) / (COUNT - 1) in
// double (COUNT = 1 gives FROM), then held by the parameter's class.
// "NAME=V1,V2,...": each value read as text, like --set. Integer parameters
// take lists, or ranges of integers whose every value is an integer; the
// word wage_method takes a list.
#pragma once

#include <string>

#include "sweep/grid.h"

namespace firm::cli {

// Returns the reason on failure, naming the option ("--vary cf=1:2: ...").
std::string ParseAxis(const std::string& text, sweep::Axis& axis);

}  // namespace firm::cli
