// io/text_format.cc - field and line layouts.
#include "io/text_format.h"

#include <charconv>  // std::to_chars, std::from_chars
#include <cmath>

namespace firm {
namespace {

// Formats numbers as text fields and whole lines, and appends them to the caller's string without
// touching what is already there. The field functions convert with std::to_chars into a stack
// buffer and pass the result to AppendAligned, which pads it or fills the field with asterisks.
// The line functions join labels, fields and kEol. AppendSignificant stands apart: its text has no
// width. Nothing is kept between calls.
constexpr std::string_view kStartedAt = " started at ";

// Right-aligns `text` in `width` columns, or writes `width` asterisks.
void AppendAligned(std::string& out, std::string_view text, int width) {
  const int len = static_cast<int>(text.size());
  if (len > width) {
    out.append(width, '*');
    return;
  }
  // The width test has to come first: a negative count would turn into a huge size_t and make
  // append throw.
  out.append(width - len, ' ');
  out.append(text);
}

// "NaN", "Infinity" or "-Infinity"; empty for a finite value.
std::string_view NonFiniteText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  return {};
}

// The decimal exponent after the 'e' of std::to_chars' scientific form.
int ParseExponent(std::string_view digits) {
  // std::from_chars accepts a minus sign but no plus, so "+05" would leave the exponent at 0.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int exponent = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  return exponent;
}

// Exponent form: d.ddddddddddddddd E sign ddd (16 significant digits).
void AppendExponentForm(std::string& out, double x) {
  char buf[40];
  // One digit before the point and 15 after it make the 16 significant digits.
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 15);
  std::string_view s(buf, r.ptr - buf);  // e.g. "-1.234567890123456e-06"
  const size_t e = s.find('e');
  char text[32];
  size_t len = 0;
  for (char c : s.substr(0, e)) text[len++] = c;
  const int exponent = ParseExponent(s.substr(e + 1));
  text[len++] = 'E';
  text[len++] = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  // The exponent has three digits whatever std::to_chars wrote: "e-06" becomes "E-006". With a
  // sign the whole text has 23 characters, so it fits the 24 columns.
  text[len++] = static_cast<char>('0' + magnitude / 100);
  text[len++] = static_cast<char>('0' + magnitude / 10 % 10);
  text[len++] = static_cast<char>('0' + magnitude % 10);
  AppendAligned(out, std::string_view(text, len), kNumberFieldWidth);
}

}  // namespace

void AppendFixedField(std::string& out, double x, int width, int decimals) {
  if (const std::string_view nf = NonFiniteText(x); !nf.empty()) {
    AppendAligned(out, nf, width);
    return;
  }
  // Negative zero compares equal to 0.0 and is replaced by positive zero; -0.0000001 does not, and
  // with 6 decimals shows as "-0.000000".
  if (x == 0.0) x = 0.0;  // zero is written without a sign
  // The largest double has 309 integer digits; with sign, point and 6 decimals that is 317
  // characters.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  AppendAligned(out, std::string_view(buf, r.ptr - buf), width);
}

void AppendIntegerField(std::string& out, int64_t v, int width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  AppendAligned(out, std::string_view(buf, r.ptr - buf), width);
}

void AppendNumberField(std::string& out, double x) {
  if (const std::string_view nf = NonFiniteText(x); !nf.empty()) {
    AppendAligned(out, nf, kNumberFieldWidth);
    return;
  }
  // Zero would get exponent 0 below and so the fixed form; it is sent to the exponent form here,
  // as a literal that drops any minus sign.
  if (x == 0.0) {
    AppendExponentForm(out, 0.0);
    return;
  }
  // The decimal exponent of |x| rounded to 15 significant digits decides the
  // form; a value that rounds up to a power of ten is judged by that power.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
  const std::string_view s(buf, r.ptr - buf);
  const int exponent = ParseExponent(s.substr(s.find('e') + 1));
  // 0.05 has exponent -2 and 1e15 has 15, so both take the exponent form; 0.1 (-1) and 1e14 (14)
  // stay fixed.
  if (exponent < -1 || exponent > 14) {
    AppendExponentForm(out, x);
    return;
  }
  // 123.456 has exponent 2, hence 3 integer digits and 12 decimals. 0.5 has exponent -1: its
  // leading 0 is not significant, so all 15 digits are decimals.
  const int int_digits = exponent < 0 ? 0 : exponent + 1;
  const int decimals = 15 - int_digits;
  char fixed[40];
  auto f = std::to_chars(fixed, fixed + sizeof fixed, x, std::chars_format::fixed, decimals);
  if (decimals == 0) *f.ptr++ = '.';  // fifteen integer digits end in the point
  AppendAligned(out, std::string_view(fixed, f.ptr - fixed), kNumberFieldWidth - 5);
  out.append(5, ' ');
}

void AppendValueLine(std::string& out, double x) {
  AppendFixedField(out, x, kValueWidth, kDecimals);
  out.append(kEol);
}

void AppendIntegerLine(std::string& out, int64_t v) {
  AppendIntegerField(out, v, kIntegerWidth);
  out.append(kEol);
}

void AppendStampLine(std::string& out, std::string_view label, int64_t number,
                     std::string_view date_field, std::string_view time_field) {
  out.append(kEol);
  out.append(kEol);
  out.append(label);
  // Two columns hold up to 99; from 100 on the stamp shows "**".
  AppendIntegerField(out, number, kStampNumberWidth);
  out.append(kStartedAt);
  out.append(date_field);
  out.append(time_field);
  out.append(kEol);
}

void AppendLabelValueLine(std::string& out, std::string_view label, double x) {
  out.append(kEol);
  out.append(label);
  // At 6 decimals ten columns reach 999.999999; 1000 needs eleven and shows as ten asterisks.
  AppendFixedField(out, x, kLogValueWidth, kDecimals);
  out.append(kEol);
}

void AppendFreeFormLine(std::string& out, std::string_view label, double x) {
  out.push_back(' ');
  out.append(label);
  AppendNumberField(out, x);
  out.append(kEol);
}

void AppendFreeFormLine(std::string& out, double x) {
  AppendNumberField(out, x);
  out.append(kEol);
}

void AppendSignificant(std::string& out, double x, int digits) {
  char text[32];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, x, std::chars_format::general, digits);
  // When the conversion fails the buffer's content is unspecified, so nothing is appended.
  out.append(text, ec == std::errc() ? end : text);
}

}  // namespace firm
