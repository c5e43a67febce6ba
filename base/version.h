// base/version.h - the version of firmdyn, from the one in CMakeLists.txt.
//
// project(... VERSION ...) sets it, and the base target defines FIRM_VERSION
// for everything built on it: firmdyn --version and firmdyn.__version__
// print this, and the documentation takes its release from firmdyn.
#pragma once

namespace firm {

inline constexpr const char* kVersion = FIRM_VERSION;

}  // namespace firm
