// input/param_text.h - parameter values from text or from typed values, and back to text.
//
// A value is read by its parameter's class: "single" as the nearest float
// (std::from_chars), widened; "double" as the nearest double; "integer" as
// a whole-text integer; a word parameter as one of its words. A typed
// value (a number from Python) is held the same way: a real by Hold, an
// integer as if written in decimal. Every real must be finite and lie in the
// parameter's range. A value is written as the shortest text that reads back
// to the same held value, so a record or a config file read back gives the
// same bits. Readers throw InputError.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/errors.h"
#include "core/params.h"
#include "core/real_text.h"  // RealText

namespace firm {

// A value as a user gave it: text (read like --set), an integer or a real.
using ParamValue = std::variant<std::string, long long, double>;
// The value as a command line would spell it, for messages.
std::string ValueShown(const ParamValue& v);

// The whole text as the nearest finite double; throws InputError without an
// option ("no value", "malformed value 'x'", "must be finite"). A subnormal
// value is refused too: the solver flushes it to zero, so it would not be
// the value given.
double ReadDouble(std::string_view text);
// A real from text (as ReadDouble) or from a number, finite and not
// subnormal; throws like ReadDouble.
double ReadReal(const ParamValue& v);
// The whole text as a decimal integer; throws like ReadDouble.
long long ReadInteger(std::string_view text);

// Sets p's parameter `info` to `v`; throws InputError without an option
// ("malformed value 'x'", "must be > 0").
void ReadValue(const ParamInfo& info, const ParamValue& v, Parameters& p);
// The held value of `v` as the parameter's double (an integer as its
// double, the word as its WageMethod's number).
double HeldValue(const ParamInfo& info, const ParamValue& v);
// The shortest text of p's value of `info`.
std::string ValueText(const ParamInfo& info, const Parameters& p);
void AppendValueText(std::string& out, const ParamInfo& info, const Parameters& p);
// The real that p's value of `info` (a real parameter) is written as: a
// single's shortest decimal as the nearest double (beta's held
// 0.800000011920929 is 0.8), what a CSV reader reads; a double as held.
double WrittenReal(const ParamInfo& info, const Parameters& p);

// The known name nearest to `name` (edit distance), or empty when none is close.
std::string NearestName(std::string_view name, const std::set<std::string>& names);
// "unknown NOUN 'name'" with the nearest of `names` suggested.
std::string UnknownName(std::string_view noun, std::string_view name,
                        const std::set<std::string>& names);
// The parameter named `name`; throws InputError without an option
// ("unknown parameter 'x' (did you mean 'y'?)").
const ParamInfo& FindParameterOrThrow(std::string_view name);

// The fields of `text` between the separators ("a,,b" gives "a", "", "b").
std::vector<std::string_view> SplitFields(std::string_view text, char separator = ',');

// Splits "NAME=VALUE" and finds the parameter; throws InputError without an option.
struct Assignment {
  const ParamInfo* info;
  std::string_view value;
};
Assignment SplitAssignment(std::string_view text);

// A seed (--seed): a whole decimal integer, 0 to 2^64 - 1; throws
// InputError("--seed TEXT", ...) for anything else.
uint64_t ReadSeed(std::string_view text);

}  // namespace firm
