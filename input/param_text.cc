// input/param_text.cc - reading and writing parameter values.
#include "input/param_text.h"

#include <algorithm>
#include <charconv>  // std::from_chars, std::to_chars
#include <cmath>
#include <limits>
#include <vector>

namespace firm {
namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Reads the whole text into out; throws InputError naming the fault.
template <class T>
void ReadWhole(std::string_view text, T& out, const char* kind = "") {
  // Tested first because std::from_chars reports empty text as invalid, which would otherwise read
  // as "malformed value ''".
  if (text.empty()) throw InputError("", "no value");
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, out);
  if (r.ec == std::errc::result_out_of_range) {
    throw InputError("", "value " + Quoted(text) + " out of range");
  }
  // Parsing stops at the first character it cannot use, so "12x" yields 12 without an error code;
  // comparing the stop with the end is what refuses the tail.
  if (r.ec != std::errc() || r.ptr != end) {
    throw InputError("", "malformed value " + Quoted(text) + kind);
  }
}

// Levenshtein distance with case ignored, kept in a single row: after pass i, row[j] is the number
// of edits between the first i characters of a and the first j of b.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // row[j] still holds the previous pass here. It is saved because the next column needs it as
      // its diagonal after row[j] has been overwritten.
      const size_t up = row[j];
      const bool same = std::tolower(a[i - 1]) == std::tolower(b[j - 1]);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Works on the value after rounding to the parameter's class, so the range is judged on what the
// model will hold and not on what was typed.
void CheckHeld(const ParamInfo& info, double held) {
  if (std::string why = CheckRange(info, held); !why.empty()) throw InputError("", why);
  // A single below the floats' normal range would be flushed to zero.
  const float f = static_cast<float>(held);
  if (info.cls == ParamClass::kSingle && std::fpclassify(f) == FP_SUBNORMAL) {
    throw InputError("", "too small: a nonzero single must be at least 1.1754944e-38 in magnitude");
  }
}

// The held value of text.
double HeldFromText(const ParamInfo& info, std::string_view text) {
  switch (info.cls) {
    case ParamClass::kSingle: {
      float f = 0.0f;
      ReadWhole(text, f);
      return Widen(f);
    }
    case ParamClass::kDouble:
      return ReadDouble(text);
    case ParamClass::kInteger: {
      long long v = 0;
      ReadWhole(text, v, " (an integer)");
      return static_cast<double>(v);
    }
    case ParamClass::kWord:
      // A negative number means no word matched; only then is empty text told apart from a wrong
      // word.
      if (const int w = WordNumber(info, text); w >= 0) return static_cast<double>(w);
      if (text.empty()) throw InputError("", "no value");
      throw InputError("", "malformed value " + Quoted(text) + " (" + info.range + ")");
  }
  return 0.0;
}

}  // namespace

std::string ValueShown(const ParamValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<long long>(&v)) return std::to_string(*i);
  return RealText(std::get<double>(v));
}

double ReadDouble(std::string_view text) {
  double x = 0.0;
  ReadWhole(text, x);
  // std::from_chars accepts "inf" and "nan", so the parsed number goes through the checks for
  // typed reals. It is passed as a double, so ReadReal does not call back here.
  return ReadReal(x);
}

double ReadReal(const ParamValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return ReadDouble(*s);
  // An integer is always finite and never subnormal, so it skips the checks below; beyond 2^53 in
  // magnitude it may be rounded.
  if (const auto* i = std::get_if<long long>(&v)) return static_cast<double>(*i);
  const double x = std::get<double>(v);
  if (!std::isfinite(x)) throw InputError("", "must be finite");
  if (std::fpclassify(x) == FP_SUBNORMAL) {
    throw InputError("", "too small: a nonzero value must be at least " +
                             RealText(std::numeric_limits<double>::min()) + " in magnitude");
  }
  return x;
}

long long ReadInteger(std::string_view text) {
  long long v = 0;
  ReadWhole(text, v, " (an integer)");
  return v;
}

double HeldValue(const ParamInfo& info, const ParamValue& v) {
  double held = 0.0;
  if (const auto* s = std::get_if<std::string>(&v)) {
    held = HeldFromText(info, *s);
    // A word has already been matched against its list, so the numeric checks of CheckHeld are
    // skipped.
    if (info.cls == ParamClass::kWord) return held;
  } else if (const auto* i = std::get_if<long long>(&v)) {
    // An integer reads as its decimal text would.
    held = HeldFromText(info, std::to_string(*i));
  } else {
    // A typed real is refused here even when it is whole, such as 3.0.
    if (info.cls == ParamClass::kInteger) throw InputError("", "takes an integer");
    if (info.cls == ParamClass::kWord) throw InputError("", std::string("takes ") + info.range);
    held = Hold(info, ReadReal(v));
  }
  CheckHeld(info, held);
  return held;
}

// The value is fully read and checked before SetHeld runs, so a throw from HeldValue leaves p as
// it was.
void ReadValue(const ParamInfo& info, const ParamValue& v, Parameters& p) {
  SetHeld(info, HeldValue(info, v), p);
}

std::string ValueText(const ParamInfo& info, const Parameters& p) {
  std::string out;
  AppendValueText(out, info, p);
  return out;
}

void AppendValueText(std::string& out, const ParamInfo& info, const Parameters& p) {
  char buf[64];
  std::to_chars_result r{buf, std::errc()};
  switch (info.cls) {
    case ParamClass::kSingle:
      // The cast to float matters: the shortest digits are then those that identify a float, 0.1
      // instead of 0.10000000149011612.
      r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(p.*info.real));
      break;
    case ParamClass::kDouble:
      r = std::to_chars(buf, buf + sizeof buf, p.*info.real);
      break;
    case ParamClass::kInteger:
      r = std::to_chars(buf, buf + sizeof buf, p.*info.integer);
      break;
    case ParamClass::kWord:
      // A word is appended directly, and returning here skips the append of buf, which was never
      // filled.
      out += WordOf(info, p);
      return;
  }
  out.append(buf, r.ptr);
}

// The parameter must be a real one, since info.real is followed before the class is looked at.
double WrittenReal(const ParamInfo& info, const Parameters& p) {
  const double held = p.*info.real;
  if (info.cls != ParamClass::kSingle) return held;
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(held));
  double x = held;
  std::from_chars(buf, r.ptr, x);
  return x;
}

std::string NearestName(std::string_view name, const std::set<std::string>& names) {
  std::string best;
  // One more than the largest distance accepted: a 2-letter name allows 2 edits (limit 3), a
  // 12-letter name 4 (limit 5). When nothing is closer, best stays empty and no suggestion is
  // made.
  size_t best_d = std::max<size_t>(2, name.size() / 3) + 1;
  for (const std::string& n : names) {
    const size_t d = EditDistance(name, n);
    // Being strict, this keeps the first name in the set's sorted order when several are equally
    // near.
    if (d < best_d) {
      best_d = d;
      best = n;
    }
  }
  return best;
}

std::string UnknownName(std::string_view noun, std::string_view name,
                        const std::set<std::string>& names) {
  const std::string near = NearestName(name, names);
  return "unknown " + std::string(noun) + " " + Quoted(name) +
         (near.empty() ? "" : " (did you mean " + Quoted(near) + "?)");
}

const ParamInfo& FindParameterOrThrow(std::string_view name) {
  if (const ParamInfo* info = FindParameter(name)) return *info;
  // The set of names is built only on failure, to find a suggestion.
  std::set<std::string> names;
  for (const ParamInfo& info : ParameterTable()) names.insert(info.name);
  throw InputError("", UnknownName("parameter", name, names));
}

std::vector<std::string_view> SplitFields(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    // At the last field end is npos, and substr clamps the oversized length to the rest of the
    // text. So "a," gives "a" and "", and empty text gives one empty field.
    fields.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// Cuts at the first '=', so a value may itself contain one. The returned value is a view into
// text, which must outlive the Assignment.
Assignment SplitAssignment(std::string_view text) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) throw InputError("", "expected NAME=VALUE");
  const std::string_view name = text.substr(0, eq);
  if (name.empty()) throw InputError("", "no parameter name before '='");
  const ParamInfo& info = FindParameterOrThrow(name);
  const std::string_view value = text.substr(eq + 1);
  if (value.empty()) throw InputError("", "no value for " + std::string(name));
  return {&info, value};
}

uint64_t ReadSeed(std::string_view text) {
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);  // digits only: no sign, no 0x
  // "12a" stops early and 18446744073709551616 overflows; both get the same message as empty text.
  if (text.empty() || r.ec != std::errc() || r.ptr != end) {
    throw InputError("--seed " + std::string(text),
                     "must be a whole decimal number from 0 to 18446744073709551615");
  }
  return v;
}

}  // namespace firm
