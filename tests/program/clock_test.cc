// tests/program/clock_test.cc - unit tests for program/clock.cc
#include "program/clock.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace firm {
namespace {

// Calendar values go in as people write them; std::tm counts years from 1900 and months from 0, so
// March 2024 is stored as tm_year 124, tm_mon 2. Weekday and day of the year stay 0, as nothing
// here normalises the struct.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The trailing blanks belong to the expected text: one after the date, two after the time, making
// both fields 10 characters wide.
TEST(ClockTest, FieldsTable) {
  const struct {
    std::tm t;
    const char* date;
    const char* time;
  } cases[] = {
      {At(2024, 3, 5, 13, 4, 59), "05-Mar-24 ", "13:04:59  "},
      {At(2000, 12, 31, 0, 0, 0), "31-Dec-00 ", "00:00:00  "},  // two-digit year 00
      {At(2026, 1, 1, 23, 59, 7), "01-Jan-26 ", "23:59:07  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(std::string(View(DateField(c.t))), c.date);
    EXPECT_EQ(std::string(View(TimeField(c.t))), c.time);
  }
}

// The current time can't be predicted, so only the shape is checked. regex_match must cover the
// whole text, trailing blanks included, and the seconds pattern also admits a leap second, 60.
TEST(ClockTest, NowHasTheLayout) {
  EXPECT_TRUE(std::regex_match(std::string(View(DateFieldNow())),
                               std::regex(R"([0-3][0-9]-[A-Z][a-z]{2}-[0-9]{2} )")));
  EXPECT_TRUE(std::regex_match(std::string(View(TimeFieldNow())),
                               std::regex(R"([0-2][0-9]:[0-5][0-9]:[0-6][0-9]  )")));
}

}  // namespace
}  // namespace firm
