// sweep/record.cc - record columns and their text.
#include "sweep/record.h"

#include "input/param_text.h"

namespace firm::sweep {

using Opt = std::optional<double>;

std::string RecordHeader(bool with_point) {
  std::string h = with_point ? "point,mode" : "mode";
  for (const ParamInfo& info : ParameterTable()) h += std::string(",") + info.name;
  h += ",converged,wage_iterations,value_sweeps,dist_steps";
  for (const StatField& f : StatFields()) h += std::string(",") + f.name;
  return h + "\n";
}

std::string RecordRow(const Run& run) {
  std::string row = ModeName(run.st.mode);
  for (const ParamInfo& info : ParameterTable()) row += "," + ValueText(info, run.s.p);
  const RunCounts& c = run.counts;
  row += c.converged ? ",1," : ",0,";
  row += std::to_string(c.wage_iterations) + "," + std::to_string(c.value_sweeps) + "," +
         std::to_string(c.dist_steps);
  for (const StatField& f : StatFields()) {
    row += ",";
    if (const Opt v = f.get(run.st)) row += RealText(*v);
  }
  return row + "\n";
}

}  // namespace firm::sweep
