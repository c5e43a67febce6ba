// calibrate/inference_csv.cc - the long table of an estimate's inference.
#include "calibrate/inference_csv.h"

#include "core/real_text.h"

namespace firm::calibrate {

// Flattens an inference into CSV text by appending line after line to one string, so the order of
// the loops in InferenceCsv is the order of the table. Rows and columns are labelled by index from
// the problem's targets and free parameters, so the problem must be the one the inference was
// computed for.
std::string InferenceCsvHeader() { return "quantity,row,column,value\n"; }

std::string InferenceCsv(const Problem& problem, const Result& result) {
  const Inference& in = *result.inference;
  std::string out = InferenceCsvHeader();
  // Nothing is quoted or escaped here, so names and values must hold no comma or line break.
  const auto put_text = [&](const char* quantity, const std::string& row, const std::string& column,
                            const std::string& value) {
    out += std::string(quantity) + "," + row + "," + column + "," + value + "\n";
  };
  // Flags and the rank pass through here too: bool and int convert to double, so true is written
  // from the value 1.
  const auto put = [&](const char* quantity, const std::string& row, const std::string& column,
                       double value) { put_text(quantity, row, column, RealText(value)); };
  const auto target = [&](Eigen::Index i) {
    return std::string(problem.targets[static_cast<size_t>(i)].stat->name);
  };
  const auto param = [&](Eigen::Index j) {
    return std::string(problem.free[static_cast<size_t>(j)].info->name);
  };
  for (size_t j = 0; j < problem.free.size(); ++j) {
    const std::string name = problem.free[j].info->name;
    // result.best holds a whole parameter set; the member pointer info->real picks this
    // parameter's field out of it.
    put("estimate", name, "", result.best.*problem.free[j].info->real);
    put("se", name, "", in.se[j]);
    put("lower95", name, "", in.lower[j]);
    put("upper95", name, "", in.upper[j]);
    put("smooth", name, "", in.smooth[j]);
    put("identified", name, "", in.identified[j]);
    put("one_sided", name, "", in.one_sided[j]);
  }
  for (const auto& [quantity, g] :
       {std::pair{"jacobian", &in.jacobian}, std::pair{"jacobian_half", &in.jacobian_half}}) {
    for (Eigen::Index i = 0; i < g->rows(); ++i)
      for (Eigen::Index j = 0; j < g->cols(); ++j) put(quantity, target(i), param(j), (*g)(i, j));
  }
  for (Eigen::Index i = 0; i < in.smooth_moments.rows(); ++i)
    for (Eigen::Index j = 0; j < in.smooth_moments.cols(); ++j)
      put("smooth_moment", target(i), param(j), in.smooth_moments(i, j));
  // Sensitivity is parameters by targets, the transpose of the Jacobian's shape, so here the
  // parameter labels the row.
  for (Eigen::Index j = 0; j < in.sensitivity.rows(); ++j)
    for (Eigen::Index i = 0; i < in.sensitivity.cols(); ++i)
      put("sensitivity", param(j), target(i), in.sensitivity(j, i));
  for (Eigen::Index l = 0; l < in.singular_values.size(); ++l)
    put("singular_value", std::to_string(l + 1), "", in.singular_values(l));
  put("condition", "", "", in.condition);
  put("rank", "", "", in.rank);
  put("j_stat", "", "", in.j_stat);
  // The empty value needs put_text, since put takes a double and has no way to write an absent
  // one.
  if (in.j_dof) {
    put("j_dof", "", "", *in.j_dof);
  } else {
    put_text("j_dof", "", "", "");  // not defined: fewer targets than parameters
  }
  put("j_pvalue", "", "", in.j_pvalue);
  return out;
}

}  // namespace firm::calibrate
