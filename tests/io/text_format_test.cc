// tests/io/text_format_test.cc - unit tests for io/text_format.cc
#include "io/text_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace firm {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string Blanks(int n) { return std::string(n, ' '); }

std::string Fixed(double x, int width) {
  std::string out;
  AppendFixedField(out, x, width, kDecimals);
  return out;
}

std::string Number(double x) {
  std::string out;
  AppendNumberField(out, x);
  return out;
}

// ---------------------------------------------------------------------------
// Independent renderings from the C library's printf (C locale). glibc rounds
// the exact binary value, ties to even, so these agree with the product on
// every double.

std::string Printf(const char* format, int precision, double x) {
  const int n = std::snprintf(nullptr, 0, format, precision, x);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), format, precision, x);
  s.resize(static_cast<size_t>(n));
  return s;
}

std::string RightAligned(const std::string& text, int width) {
  if (static_cast<int>(text.size()) > width) return std::string(width, '*');
  return Blanks(width - static_cast<int>(text.size())) + text;
}

std::string NonFinite(double x) {
  if (std::isnan(x)) return "NaN";
  return x < 0 ? "-Infinity" : "Infinity";
}

std::string ReferenceFixed(double x, int width) {
  if (!std::isfinite(x)) return RightAligned(NonFinite(x), width);
  if (x == 0) x = 0;  // no sign on zero
  return RightAligned(Printf("%.*f", 6, x), width);
}

std::string ReferenceNumber(double x) {
  if (!std::isfinite(x)) return RightAligned(NonFinite(x), 24);
  if (x == 0) return RightAligned("0.000000000000000E+000", 24);
  // The exponent of |x| rounded to 15 significant digits picks the form.
  const std::string e15 = Printf("%.*e", 14, x);
  const int exponent = std::atoi(e15.c_str() + e15.find('e') + 1);
  if (exponent >= -1 && exponent <= 14) {
    const int decimals = exponent < 0 ? 15 : 14 - exponent;
    std::string text = Printf("%.*f", decimals, x);
    if (decimals == 0) text += '.';
    return RightAligned(text, 19) + Blanks(5);
  }
  std::string text = Printf("%.*E", 15, x);  // d.dddddddddddddddE+dd[d]
  const size_t e = text.find('E');
  const int power = std::abs(std::atoi(text.c_str() + e + 1));
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", power);
  text = text.substr(0, e + 2) + digits;
  return RightAligned(text, 24);
}

// ---------------------------------------------------------------------------

TEST(FixedField, LayoutRoundingAndOverflow) {
  struct Row {
    double x;
    int width;
    std::string expected;
  };
  const Row rows[] = {
      {0.5, 15, Blanks(7) + "0.500000"},
      {-0.9792573549279204, 15, Blanks(6) + "-0.979257"},
      {5000, 15, Blanks(4) + "5000.000000"},
      {8.455499649047852, 15, Blanks(7) + "8.455500"},
      {18, 15, Blanks(6) + "18.000000"},
      {0.0, 15, Blanks(7) + "0.000000"},
      {-0.0, 15, Blanks(7) + "0.000000"},  // zero carries no sign
      {-0.0, 10, Blanks(2) + "0.000000"},
      // A negative value keeps its sign even when it rounds to zero.
      {-1e-9, 15, Blanks(6) + "-0.000000"},
      {-1e-9, 10, Blanks(1) + "-0.000000"},
      {4e-7, 15, Blanks(7) + "0.000000"},
      // Exact binary halfway cases round to even.
      {0.0078125, 15, Blanks(7) + "0.007812"},
      {0.0234375, 15, Blanks(7) + "0.023438"},
      // 999.9999995 is stored just below the tie, -99.9999995 just beyond it.
      {999.9999995, 10, "999.999999"},
      {999.9999996, 10, std::string(10, '*')},
      {-99.99999949, 10, "-99.999999"},
      {-99.9999995, 10, std::string(10, '*')},
      {1000, 10, std::string(10, '*')},
      {-100, 10, std::string(10, '*')},
      {99999999.99999949, 15, "99999999.999999"},
      {99999999.99999951, 15, std::string(15, '*')},  // rounds to 100000000.000000
      {-9999999.99999949, 15, "-9999999.999999"},
      {-9999999.9999995, 15, std::string(15, '*')},
      {1e8, 15, std::string(15, '*')},
      {-1e300, 15, std::string(15, '*')},
      {kNaN, 15, Blanks(12) + "NaN"},
      {kInf, 15, Blanks(7) + "Infinity"},
      {-kInf, 10, Blanks(1) + "-Infinity"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "x=" << row.x << " width=" << row.width);
    EXPECT_EQ(Fixed(row.x, row.width), row.expected);
  }
}

TEST(IntegerField, LayoutAndOverflow) {
  struct Row {
    int64_t v;
    int width;
    std::string expected;
  };
  const Row rows[] = {
      {0, 6, "     0"},      {1, 6, "     1"},       {250, 6, "   250"},     {-99999, 6, "-99999"},
      {999999, 6, "999999"}, {1000000, 6, "******"}, {-100000, 6, "******"}, {7, 2, " 7"},
      {99, 2, "99"},         {-9, 2, "-9"},          {100, 2, "**"},         {-10, 2, "**"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "v=" << row.v << " width=" << row.width);
    std::string out;
    AppendIntegerField(out, row.v, row.width);
    EXPECT_EQ(out, row.expected);
  }
}

TEST(NumberField, FixedAndExponentForms) {
  struct Row {
    double x;
    std::string expected;
  };
  const std::string five = Blanks(5);
  const Row rows[] = {
      {0.125, Blanks(2) + "0.125000000000000" + five},
      {-0.125, Blanks(1) + "-0.125000000000000" + five},
      {1, Blanks(3) + "1.00000000000000" + five},
      {18, Blanks(3) + "18.0000000000000" + five},
      {-8.455499649047852, Blanks(2) + "-8.45549964904785" + five},
      {0.1, Blanks(2) + "0.100000000000000" + five},
      // Rounds up to 0.1 at 15 digits, so it is judged as 0.1: fixed form.
      {0.09999999999999999, Blanks(2) + "0.100000000000000" + five},
      {0.09999999999999, Blanks(2) + "9.999999999999000E-002"},
      // Fifteen integer digits: no decimals, the text ends in the point.
      {123456789012345, Blanks(3) + "123456789012345." + five},
      {-123456789012345, Blanks(2) + "-123456789012345." + five},
      // Exact ties at the fifteenth digit go to even.
      {123456789012345.5, Blanks(3) + "123456789012346." + five},
      {123456789012344.5, Blanks(3) + "123456789012344." + five},
      // Rounds up to 1e15 at 15 digits: exponent form, 16 digits.
      {999999999999999.9, Blanks(2) + "9.999999999999999E+014"},
      {1e15, Blanks(2) + "1.000000000000000E+015"},
      {1e-6, Blanks(2) + "1.000000000000000E-006"},
      {-1e-6, Blanks(1) + "-1.000000000000000E-006"},
      // Exact ties at the sixteenth digit go to even (2^-24; 107 * 2^-20).
      {5.9604644775390625e-8, Blanks(2) + "5.960464477539062E-008"},
      {0.00010204315185546875, Blanks(2) + "1.020431518554688E-004"},
      {1e100, Blanks(2) + "1.000000000000000E+100"},
      {-1.5e-300, Blanks(1) + "-1.500000000000000E-300"},
      {5e-324, Blanks(2) + "4.940656458412465E-324"},  // smallest subnormal
      {0.0, Blanks(2) + "0.000000000000000E+000"},
      {-0.0, Blanks(2) + "0.000000000000000E+000"},
      {kNaN, Blanks(21) + "NaN"},
      {kInf, Blanks(16) + "Infinity"},
      {-kInf, Blanks(15) + "-Infinity"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "x=" << row.x);
    EXPECT_EQ(Number(row.x), row.expected);
  }
}

// A field depends on its value alone: the digits a longer text left in a
// scratch buffer must not be read as part of the next field's exponent.
TEST(NumberField, IndependentOfEarlierFields) {
  struct Row {
    double before;
    double x;
  };
  const Row rows[] = {
      {-12.5, 1.5},  // a longer exponent text before a shorter one
      {-1.5e-12, 2.5e-3},
      {1.2345678901234567e-300, 0.5},
      {-1e300, 1e-6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "before=" << row.before << " x=" << row.x);
    const std::string alone = ReferenceNumber(row.x);
    std::string out;
    AppendNumberField(out, row.before);
    out.clear();
    AppendNumberField(out, row.x);
    EXPECT_EQ(out, alone);
  }
}

TEST(TextLines, WholeLineLayouts) {
  struct Row {
    const char* what;
    std::string actual;
    std::string expected;
  };
  auto line = [](auto append) {
    std::string out;
    append(out);
    return out;
  };
  const Row rows[] = {
      {"value line", line([](std::string& o) { AppendValueLine(o, 0.5); }),
       Blanks(7) + "0.500000\r\n"},
      {"value line overflow", line([](std::string& o) { AppendValueLine(o, 1e8); }),
       std::string(15, '*') + "\r\n"},
      {"integer line", line([](std::string& o) { AppendIntegerLine(o, 1); }), "     1\r\n"},
      {"integer line", line([](std::string& o) { AppendIntegerLine(o, 250); }), "   250\r\n"},
      {"integer line", line([](std::string& o) { AppendIntegerLine(o, 0); }), "     0\r\n"},
      {"stamp line", line([](std::string& o) {
         AppendStampLine(o, "Iteration ", 7, "22-Dec-26 ", "03:33:58  ");
       }),
       "\r\n\r\nIteration  7 started at 22-Dec-26 03:33:58  \r\n"},
      {"stamp line, number too wide", line([](std::string& o) {
         AppendStampLine(o, "Wage Iteration ", 100, "01-Jan-27 ", "23:59:59  ");
       }),
       "\r\n\r\nWage Iteration ** started at 01-Jan-27 23:59:59  \r\n"},
      {"label and value", line([](std::string& o) { AppendLabelValueLine(o, "error = ", 0.125); }),
       "\r\nerror =   0.125000\r\n"},
      {"label and value overflow",
       line([](std::string& o) { AppendLabelValueLine(o, "error = ", 1000); }),
       "\r\nerror = **********\r\n"},
      {"label and value negative overflow",
       line([](std::string& o) { AppendLabelValueLine(o, "error = ", -100); }),
       "\r\nerror = **********\r\n"},
      {"label and value negative edge",
       line([](std::string& o) { AppendLabelValueLine(o, "wage = ", -99.99999949); }),
       "\r\nwage = -99.999999\r\n"},
      {"free form with label",
       line([](std::string& o) { AppendFreeFormLine(o, "number of firms=", 18); }),
       " number of firms=   18.0000000000000     \r\n"},
      // The label's trailing blank is kept.
      {"free form, label with trailing blank",
       line([](std::string& o) { AppendFreeFormLine(o, "avgemp of exit firms= ", 0.5); }),
       " avgemp of exit firms=   0.500000000000000     \r\n"},
      {"free form without label", line([](std::string& o) { AppendFreeFormLine(o, 1e-6); }),
       "  1.000000000000000E-006\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.actual, row.expected);
  }
}

// Values near the edges of every rule: field overflow, the fixed/exponent
// switch at 0.1 and 1e15, digit-count changes at powers of ten, and exact
// halfway cases at the 6th decimal and at 15 and 16 significant digits.
std::vector<double> EdgeValues() {
  std::vector<double> centres = {0.1,
                                 1,
                                 1e14,
                                 1e15,
                                 1e8,
                                 1e3,
                                 0.0000005,
                                 1e-300,
                                 1e300,
                                 99999999.9999995,
                                 999.9999995,
                                 99.9999995,
                                 9999999.9999995,  // overflow edges
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::denorm_min()};
  for (int j = -8; j <= 17; ++j) {
    const double p = std::pow(10.0, j);
    centres.push_back(p);
    centres.push_back(p * (1 - 5e-16));  // where 15-digit rounding reaches p
    centres.push_back(p * (1 - 5e-17));  // where 16-digit rounding reaches p
  }
  for (double k : {0.0, 1.0, 7.0, 99.0, 999.0, 12345678.0, 99999999.0}) {
    centres.push_back(k + 0.5e-6);
  }
  std::vector<double> values;
  for (double c : centres) {
    double lo = c, hi = c;
    values.push_back(c);
    for (int step = 0; step < 4; ++step) {
      lo = std::nextafter(lo, 0.0);
      hi = std::nextafter(hi, kInf);
      values.push_back(lo);
      values.push_back(hi);
    }
  }
  // Dyadic values whose decimal expansion ends in a 5: exact ties at some
  // digit position, among them the 6th decimal (j / 128) and the 15th and
  // 16th significant digits.
  for (int k = 7; k <= 60; ++k) {
    for (int m = 1; m < 400; m += 2) values.push_back(std::ldexp(m, -k));
  }
  for (int j = 1; j < 128; j += 2) {
    for (double k : {0.0, 3.0, 250.0, 99999.0}) values.push_back(k + j / 128.0);
  }
  for (double m = 1; m < 2000; m += 1) values.push_back(123456789012345.0 + m * 0.5);
  return values;
}

TEST(FieldsAgreeWithPrintf, EdgeAndRandomValues) {
  std::setlocale(LC_ALL, "C");
  std::vector<double> values = EdgeValues();
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 40000; ++i) {
    values.push_back(std::bit_cast<double>(rng()));  // any bit pattern, NaNs included
  }
  // Magnitudes where the fixed forms apply, drawn log-uniformly.
  std::uniform_real_distribution<double> log_magnitude(-8.0, 17.0);
  for (int i = 0; i < 40000; ++i) values.push_back(std::pow(10.0, log_magnitude(rng)));

  int mismatches = 0;
  for (double v : values) {
    for (double x : {v, -v}) {
      const std::string f15 = Fixed(x, 15), f10 = Fixed(x, 10), n = Number(x);
      const bool ok =
          f15 == ReferenceFixed(x, 15) && f10 == ReferenceFixed(x, 10) && n == ReferenceNumber(x);
      if (!ok && ++mismatches <= 10) {
        SCOPED_TRACE(testing::Message() << "x=" << Printf("%.*e", 20, x));
        EXPECT_EQ(f15, ReferenceFixed(x, 15));
        EXPECT_EQ(f10, ReferenceFixed(x, 10));
        EXPECT_EQ(n, ReferenceNumber(x));
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// firmdyn's progress lines: printf's %g to 6 significant digits, the oracle.
TEST(Significant, AgreesWithPrintfG) {
  const double cases[] = {1011.50029751497,
                          0.125,
                          -0.499999625470473,
                          1.028470523523062e-06,
                          1e-06,
                          0.0001,
                          999999.5,
                          123456789.0,
                          0.0,
                          -0.0,
                          1e300,
                          5e-324};
  for (const double x : cases) {
    std::string out;
    AppendSignificant(out, x);
    EXPECT_EQ(out, Printf("%.*g", 6, x)) << Printf("%.*g", 17, x);
  }
  for (const auto& [x, text] : {std::pair{kNaN, "nan"}, {kInf, "inf"}, {-kInf, "-inf"}}) {
    std::string out;
    AppendSignificant(out, x);
    EXPECT_EQ(out, text);
  }
}

}  // namespace
}  // namespace firm
