// cli/params_command.cc - firmdyn params: the parameter table.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "cli/command.h"
#include "input/param_text.h"
#include "io/fd_write.h"

namespace firm::cli {
namespace {

// s padded to width, or followed by one blank when it is as wide.
std::string Pad(std::string s, size_t width) {
  // The text is never cut: 12 characters at width 10 grow to 13, so a long entry pushes the rest
  // of its row to the right.
  s.resize(std::max(width, s.size() + 1), ' ');
  return s;
}

// Gathers the header, a row per table entry and the closing notes in one string and writes it at
// once. Header and rows share the same widths, which is what lines the columns up.
int PrintParams() {
  const Parameters defaults = Resolved(Parameters{});
  // The names' column as wide as the longest name and a blank.
  size_t names = 12;
  for (const ParamInfo& info : ParameterTable())
    names = std::max(names, std::strlen(info.name) + 1);
  std::string out =
      Pad("name", names) + Pad("default", 10) + Pad("class", 9) + Pad("allowed", 34) + "meaning\n";
  for (const ParamInfo& info : ParameterTable()) {
    out += Pad(info.name, names) + Pad(ValueText(info, defaults), 10) +
           Pad(ClassName(info.cls), 9) + Pad(info.range, 34) + info.meaning + "\n";
  }
  // The formulas use integer division: at na = 20 they give 1 + 209 / 38 = 6 and 1 + 475 / 38 =
  // 13, the band named.
  out +=
      "\nent_first and ent_last default to the points nearest the band 6..13 of na = 20 in\n"
      "standardised productivity, z from -27/19 to 15/19, on every grid (at tauchen_m = 3\n"
      "1 + (10 (na - 1) + 19) / 38 and 1 + (24 (na - 1) + 19) / 38). For sweeps and\n"
      "calibration use wage_method=bracket: the fixed step diverges or stalls on many models.\n"
      "Free entry makes the mean entrant value W(., 1) equal -ce_entry: an entrant pays\n"
      "cf - ce_entry (9.5445 at the defaults) beyond its first period's fixed cost, so raising\n"
      "ce_entry lowers it. Fixed mode's ce (EntryValue + cf) is that entry cost as implied.\n";
  WriteStdout(out);
  return 0;
}

}  // namespace

// Parsing only stores the action; the table prints when the caller runs it. action is captured by
// reference and must still exist when the callback fires.
CLI::App* AddParamsCommand(CLI::App& app, Action& action, const CommandContext&) {
  CLI::App* sub = app.add_subcommand("params", "list every parameter: default, class, range");
  sub->allow_extras();
  sub->callback([&action] { action = [] { return PrintParams(); }; });
  return sub;
}

}  // namespace firm::cli
