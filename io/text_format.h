// io/text_format.h - the characters of every line the programs write.
//
// Lines end in CR LF everywhere, standard output included. Four formatted
// layouts serve the files and the log:
//   value line           fixed field of 15 columns, 6 decimals
//   integer line         integer field of 6 columns
//   stamp line           2 empty lines, then label, 2-column integer,
//                        " started at ", date field, time field
//   label-and-value line 1 empty line, then label and a 10-column fixed field
// Console lines are free-form: a leading blank and a label, then a 24-column
// number field; or the number field alone. A number that does not fit its
// field shows as many asterisks as the field is wide. All digits come from
// std::to_chars: exactly rounded, ties to even, independent of the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace firm {

inline constexpr std::string_view kEol = "\r\n";
inline constexpr int kValueWidth = 15;
inline constexpr int kIntegerWidth = 6;
inline constexpr int kStampNumberWidth = 2;
inline constexpr int kLogValueWidth = 10;
inline constexpr int kDecimals = 6;
inline constexpr int kNumberFieldWidth = 24;

// Appends to `out` the fixed-point field of `width` columns with `decimals`
// decimals: zero without sign, a negative value keeps its minus sign even when
// it rounds to zero, "NaN" / "Infinity" / "-Infinity" right-aligned.
void AppendFixedField(std::string& out, double x, int width, int decimals);
// Appends the integer field of `width` columns.
void AppendIntegerField(std::string& out, int64_t v, int width);
// Appends the 24-column number field of a free-form line: 15 significant
// digits in fixed form when 0.1 <= |x| (rounded) < 1e15, followed by 5 blanks;
// otherwise 16 significant digits in exponent form (d.dddE+ddd). Zero is the
// exponent form of zero; a NaN or an infinity is right-aligned in 24 columns.
void AppendNumberField(std::string& out, double x);

// Whole lines, terminator included.
void AppendValueLine(std::string& out, double x);
void AppendIntegerLine(std::string& out, int64_t v);
void AppendStampLine(std::string& out, std::string_view label, int64_t number,
                     std::string_view date_field, std::string_view time_field);
void AppendLabelValueLine(std::string& out, std::string_view label, double x);
// Console line with a label: one blank, the label, the number field.
void AppendFreeFormLine(std::string& out, std::string_view label, double x);
// Console line holding only the number field.
void AppendFreeFormLine(std::string& out, double x);
// Appends x to `digits` significant digits in printf's %g form (1.23457e-05,
// 322.993, -0.5); "nan", "inf" and "-inf" for the others. For text a reader
// scans; records keep the shortest round-trip form.
void AppendSignificant(std::string& out, double x, int digits = 6);

}  // namespace firm
