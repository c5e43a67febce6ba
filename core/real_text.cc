// core/real_text.cc - shortest round-trip text of a double.
#include "core/real_text.h"

#include <charconv>  // std::to_chars
#include <cmath>

namespace firm {

std::string RealText(double x) {
  std::string out;
  AppendRealText(out, x);
  return out;
}

void AppendRealText(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);  // "inf", "-inf"
  out.append(buf, r.ptr);
}

}  // namespace firm
