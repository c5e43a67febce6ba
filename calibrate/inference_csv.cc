// calibrate/inference_csv.cc - the long table of an estimate's inference.
#include "calibrate/inference_csv.h"

#include "core/real_text.h"

namespace firm::calibrate {

std::string InferenceCsvHeader() { return "quantity,row,column,value\n"; }

// The table goes from the per-parameter rows to the two matrices of differences, then the
// sensitivities, the singular values and the single figures.
std::string InferenceCsv(const Problem& problem, const Result& result) {
  const Inference& in = *result.inference;
  std::string out = InferenceCsvHeader();
  // Names go in unquoted, so a row or column name must hold no comma, quote or line break, or the
  // four columns shift.
  const auto put = [&](const char* quantity, const std::string& row, const std::string& column,
                       double value) {
    out += std::string(quantity) + "," + row + "," + column + "," + RealText(value) + "\n";
  };
  for (size_t j = 0; j < in.k; ++j) {
    const std::string name = problem.free[j].info->name;
    put("estimate", name, "", result.best.*problem.free[j].info->real);
    put("se", name, "", in.se[j]);
    put("lower95", name, "", in.lower[j]);
    put("upper95", name, "", in.upper[j]);
    // The three flags are booleans that widen to double here, so true is written as the real 1 and
    // false as 0.
    put("smooth", name, "", in.smooth[j]);
    put("identified", name, "", in.identified[j]);
    put("one_sided", name, "", in.one_sided[j]);
  }
  for (const auto& [quantity, g] :
       {std::pair{"jacobian", &in.jacobian}, std::pair{"jacobian_half", &in.jacobian_half}}) {
    // Both matrices are m x k, so target i and parameter j sit at i * k + j: with k = 2, target 1
    // and parameter 0 are at index 2.
    for (size_t i = 0; i < in.m; ++i)
      for (size_t j = 0; j < in.k; ++j)
        put(quantity, problem.targets[i].stat->name, problem.free[j].info->name,
            (*g)[i * in.k + j]);
  }
  // This matrix lies the other way, k x m, so the parameter is the outer index: with m = 3,
  // parameter 1 and target 0 are at index 3.
  for (size_t j = 0; j < in.k; ++j)
    for (size_t i = 0; i < in.m; ++i)
      put("sensitivity", problem.free[j].info->name, problem.targets[i].stat->name,
          in.sensitivity[j * in.m + i]);
  for (size_t l = 0; l < in.singular_values.size(); ++l)
    put("singular_value", std::to_string(l + 1), "", in.singular_values[l]);
  put("condition", "", "", in.condition);
  put("rank", "", "", in.rank);
  put("j_stat", "", "", in.j_stat);
  put("j_dof", "", "", in.j_dof);
  put("j_pvalue", "", "", in.j_pvalue);
  return out;
}

}  // namespace firm::calibrate
