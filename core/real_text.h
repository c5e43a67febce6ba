// core/real_text.h - a double as the shortest text that reads back to it.
//
// std::to_chars gives the shortest round-trip digits ("inf" and "-inf"
// included); every NaN is written "nan". Records, config files, tables and
// messages all write reals this way, so a value read back has the same bits.
#pragma once

#include <string>

namespace firm {

std::string RealText(double x);
// The same appended to `out`, without a string of its own (records write many).
void AppendRealText(std::string& out, double x);

}  // namespace firm
