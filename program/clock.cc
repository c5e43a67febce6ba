// program/clock.cc - date and time fields from the local clock.
#include "program/clock.h"

namespace firm {
namespace {

// Lays out a local time as ten-character fields, filled by position with no terminating null, so
// they must be read by length. Each Now function reads the clock itself, so a date and a time
// taken around midnight can belong to different days.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void TwoDigits(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

}  // namespace

Field10 DateField(const std::tm& t) {
  Field10 f;
  TwoDigits(&f[0], t.tm_mday);
  f[2] = '-';
  // % keeps the sign of a negative number; adding 12 brings the index into 0 to 11, so -1 gives
  // 11.
  const char* month = kMonths[(t.tm_mon % 12 + 12) % 12];
  f[3] = month[0];
  f[4] = month[1];
  f[5] = month[2];
  f[6] = '-';
  // tm_year counts from 1900: 124 becomes 2024, then 24.
  TwoDigits(&f[7], ((t.tm_year + 1900) % 100 + 100) % 100);
  f[9] = ' ';
  return f;
}

Field10 TimeField(const std::tm& t) {
  Field10 f;
  TwoDigits(&f[0], t.tm_hour);
  f[2] = ':';
  TwoDigits(&f[3], t.tm_min);
  f[5] = ':';
  TwoDigits(&f[6], t.tm_sec);
  f[8] = ' ';
  f[9] = ' ';
  return f;
}

Field10 DateFieldNow() { return DateField(LocalNow()); }
Field10 TimeFieldNow() { return TimeField(LocalNow()); }

}  // namespace firm
