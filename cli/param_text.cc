// cli/param_text.cc - reading and writing parameter values.
#include "cli/param_text.h"

#include <algorithm>
#include <charconv>  // std::from_chars, std::to_chars
#include <cmath>
#include <vector>

namespace firm::cli {
namespace {

// Converts parameter values between text and Parameters, by the class of each table entry.
// ReadValue parses the text, checks the range and stores the number through the entry's member
// pointer; ValueText goes the other way with std::to_chars. SplitAssignment resolves a name in the
// table and asks NearestParameter for a suggestion on a miss; ModelInput::Set joins it with
// ReadValue and refuses a repeated name. Failures come back as text, and an empty string means
// success.
std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// True only when the parse uses up the text: "12x" reads 12, stops at x and gives false with ec
// clear. ec lets the caller tell a number out of range from malformed text.
template <class T>
bool ReadWhole(std::string_view text, T& out, std::errc& ec) {
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, out);
  ec = r.ec;
  return r.ec == std::errc() && r.ptr == end;
}

// Levenshtein distance ignoring case, kept in a single row. Before pass i, row[j] is the distance
// between the first i-1 characters of a and the first j of b; diag saves the upper-left value that
// writing row[j] would lose. "sed" against "seed" gives 1.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const bool same = std::tolower(a[i - 1]) == std::tolower(b[j - 1]);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string ReadDouble(std::string_view text, double& x) {
  if (text.empty()) return "no value";
  std::errc ec{};
  if (!ReadWhole(text, x, ec)) {
    return ec == std::errc::result_out_of_range ? "value " + Quoted(text) + " out of range"
                                                : "malformed value " + Quoted(text);
  }
  // from_chars accepts "inf" and "nan", so a successful parse can still be non-finite.
  return std::isfinite(x) ? "" : "must be finite";
}

std::string ReadValue(const ParamInfo& info, std::string_view text, Parameters& p) {
  if (text.empty()) return "no value";
  std::errc ec{};
  double held = 0.0;
  switch (info.cls) {
    case ParamClass::kSingle: {
      // Parsing straight to float rounds once; going through double could round twice and miss the
      // nearest float.
      float f = 0.0f;
      if (!ReadWhole(text, f, ec)) {
        return ec == std::errc::result_out_of_range ? "value " + Quoted(text) + " out of range"
                                                    : "malformed value " + Quoted(text);
      }
      held = Widen(f);
      break;
    }
    case ParamClass::kDouble:
      if (std::string why = ReadDouble(text, held); !why.empty()) return why;
      break;
    case ParamClass::kInteger: {
      long long v = 0;
      if (!ReadWhole(text, v, ec)) {
        return ec == std::errc::result_out_of_range
                   ? "value " + Quoted(text) + " out of range"
                   : "malformed value " + Quoted(text) + " (an integer)";
      }
      held = static_cast<double>(v);
      break;
    }
    case ParamClass::kWord:
      if (text == "seed") {
        p.wage_method = WageMethod::kFixedStep;
      } else if (text == "bracket") {
        p.wage_method = WageMethod::kBracket;
      } else {
        return "malformed value " + Quoted(text) + " (seed or bracket)";
      }
      // A word has no number to range-check, so it skips the steps below.
      return {};
  }
  // p is written only after this check, so a rejected value leaves it unchanged.
  if (std::string why = CheckRange(info, held); !why.empty()) return why;
  if (info.real) p.*info.real = held;
  if (info.integer) p.*info.integer = static_cast<int>(held);
  return {};
}

std::string ValueText(const ParamInfo& info, const Parameters& p) {
  char buf[64];
  std::to_chars_result r{buf, std::errc()};
  switch (info.cls) {
    case ParamClass::kSingle:
      // The cast to float gives the shortest text for a float: one read from "0.1" prints as 0.1,
      // where its widened double would print as 0.10000000149011612.
      r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(p.*info.real));
      break;
    case ParamClass::kDouble:
      r = std::to_chars(buf, buf + sizeof buf, p.*info.real);
      break;
    case ParamClass::kInteger:
      r = std::to_chars(buf, buf + sizeof buf, p.*info.integer);
      break;
    case ParamClass::kWord:
      return WageMethodName(p.wage_method);
  }
  return std::string(buf, r.ptr);
}

std::string NearestName(std::string_view name, const std::set<std::string>& names) {
  std::string best;
  // One more than the largest distance accepted: a 6-letter name allows 2 edits, a 12-letter name
  // 4. The strict comparison below keeps the first name in set order on a tie.
  size_t best_d = std::max<size_t>(2, name.size() / 3) + 1;
  for (const std::string& n : names) {
    const size_t d = EditDistance(name, n);
    if (d < best_d) {
      best_d = d;
      best = n;
    }
  }
  return best;
}

std::string NearestParameter(std::string_view name) {
  std::set<std::string> names;
  for (const ParamInfo& info : ParameterTable()) names.insert(info.name);
  return NearestName(name, names);
}

// Cuts at the first '=', so "a=b=c" has the value "b=c", and trims no blanks. name and value are
// views into text and must not outlive it.
std::string SplitAssignment(std::string_view text, std::string_view& name, std::string_view& value,
                            const ParamInfo*& info) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return "expected NAME=VALUE";
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  if (name.empty()) return "no parameter name before '='";
  info = FindParameter(name);
  if (!info) {
    const std::string near = NearestParameter(name);
    return "unknown parameter " + Quoted(name) +
           (near.empty() ? "" : " (did you mean " + Quoted(near) + "?)");
  }
  if (value.empty()) return "no value for " + std::string(name);
  return {};
}

std::string ModelInput::Set(std::string_view assignment) {
  std::string_view name, value;
  const ParamInfo* info = nullptr;
  const auto fail = [&](const std::string& why) {
    return "--set " + std::string(assignment) + ": " + why;
  };
  if (std::string why = SplitAssignment(assignment, name, value, info); !why.empty()) {
    return fail(why);
  }
  // Only given is consulted, so --set may name a parameter that a config file also set; the value
  // written later stays in p.
  if (!given.insert(info->name).second) return fail(std::string(info->name) + " is set twice");
  if (std::string why = ReadValue(*info, value, p); !why.empty()) {
    return fail(std::string(info->name) + ": " + why);
  }
  return {};
}

}  // namespace firm::cli
