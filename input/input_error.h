// input/input_error.h - the one error of bad input: the option and the reason.
//
// Every reader of text or values from a user (a command line, a config file,
// a Python call) throws InputError. `option` names what the user gave, as the
// command line spells it ("--set cf=x", "--config m.conf: line 3"), and may be
// empty while a lower reader does not know it yet: the caller that knows it
// rethrows with In(). The command line prints what() and exits with status 2;
// the Python module raises ValueError(what()).
#pragma once

#include <stdexcept>
#include <string>

namespace firm {

// An option as a message shows it: a long list ("--vary cf=1,2,...", a
// million values) cut after its first few values, with their count.
inline std::string ShownOption(const std::string& option) {
  constexpr size_t kLong = 80, kKept = 60;
  if (option.size() <= kLong) return option;
  size_t values = 1;
  for (const char c : option) values += c == ',';
  const size_t cut = option.rfind(',', kKept);
  if (cut == std::string::npos || values < 4) return option.substr(0, kKept) + "...";
  return option.substr(0, cut) + ",... (" + std::to_string(values) + " values)";
}

class InputError : public std::runtime_error {
 public:
  InputError(std::string option, std::string reason)
      : std::runtime_error(option.empty() ? reason : ShownOption(option) + ": " + reason),
        option_(std::move(option)),
        reason_(std::move(reason)) {}

  const std::string& option() const { return option_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string option_;
  std::string reason_;
};

// Runs f(); an InputError without an option gets `option` and, before its
// reason, `prefix` ("cf: ").
template <class F>
auto NamingOption(const std::string& option, const std::string& prefix, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const InputError& e) {
    if (!e.option().empty()) throw;
    throw InputError(option, prefix + e.reason());
  }
}

}  // namespace firm
