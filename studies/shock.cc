// studies/shock.cc - the four paths of a shock and the linearity check.
#include "studies/shock.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "core/real_text.h"

namespace firm::studies {

namespace {

// Response i of each pair (per unit of shock) over the periods both hold.
std::optional<ShockResult::Nonlinear> Compare(const TransitionResult& full,
                                              const TransitionResult& half, double e, int i,
                                              int sign) {
  // The two paths may differ in length, and only the periods both hold can be compared.
  const size_t rows = std::min(full.rows.size(), half.rows.size());
  double largest = 0, worst = 0;
  int at = 0;
  // Row 0, which ShockCsv prints as t = -1, is left out of both the scale and the comparison.
  for (size_t k = 1; k < rows; ++k) {
    // Dividing by the signed shock puts both paths on one scale. For e = 0.02, a half-path
    // response of 0.5 is 50 per unit and matches a full response of 1.0.
    const double b = half.rows[k].irf[i] / (e / 2);
    // An infinite response would make every finite gap vanish relative to it, so only finite ones
    // set the scale.
    if (std::isfinite(b)) largest = std::max(largest, std::fabs(b));
  }
  for (size_t k = 1; k < rows; ++k) {
    const double a = full.rows[k].irf[i] / e, b = half.rows[k].irf[i] / (e / 2);
    // A response that is -inf in one path and not in the other (entry stops)
    // is as far from linear as it gets.
    const double d = std::isfinite(a) && std::isfinite(b) ? std::fabs(a - b)
                     : a == b                             ? 0.0
                                                          : INFINITY;
    // The strict comparison keeps the earliest period when several share the largest gap.
    if (d > worst) {
      worst = d;
      at = static_cast<int>(full.rows[k].t);
    }
  }
  // With no finite nonzero response there is nothing to divide by: any gap then counts as
  // infinite, and no gap as 0.
  const double relative = largest > 0 ? worst / largest : (worst > 0 ? INFINITY : 0.0);
  if (!(relative > kLinearWithin)) return std::nullopt;
  return ShockResult::Nonlinear{kResponses[i], sign, relative, at};
}

}  // namespace

std::optional<ShockResult> Shock(const ModelSpec& baseline, const TransitionOptions& options,
                                 const std::function<bool()>& poll) {
  if (!options.z) throw InputError("--z", "give EPS,RHO");
  if (!options.z_path.empty()) throw InputError("--z-path", "shock takes --z");
  ShockResult r;
  r.eps = (*options.z)[0];
  r.rho = (*options.z)[1];
  // The comparison divides the responses by the shock, so a shock of 0 has no response per unit.
  if (r.eps == 0) throw InputError("--z", "EPS must not be 0");
  const ModelSpec end = TransitionEnd(baseline, {}, options);
  CheckTransition(baseline, end, options);
  // The order matters below: path k + 2 is the half-size partner of path k, and paths 0 and 1 are
  // the pair that ShockCsv prints.
  const double shocks[4] = {r.eps, -r.eps, r.eps / 2, -r.eps / 2};
  std::vector<TransitionOptions> paths(4, options);
  for (int k = 0; k < 4; ++k) paths[k].z = std::array<double, 2>{shocks[k], r.rho};
  std::optional<std::vector<TransitionResult>> solved = Transitions(baseline, end, paths, poll);
  if (!solved) return std::nullopt;
  for (int k = 0; k < 4; ++k) r.paths[k] = std::move((*solved)[k]);
  for (int sign = 0; sign < 2; ++sign) {
    for (int i = 0; i < kResponseCount; ++i) {
      if (auto n = Compare(r.paths[sign], r.paths[sign + 2], shocks[sign], i, sign ? -1 : 1)) {
        r.nonlinear.push_back(*n);
      }
    }
  }
  return r;
}

std::string ShockCsv(const ShockResult& r) {
  std::string out = "t,z";
  for (const char* name : kResponses) out += std::string(",irf_") + name;
  out += ",z_neg";
  for (const char* name : kResponses) out += std::string(",irf_") + name + "_neg";
  out += '\n';
  const std::vector<TransitionPeriod>&up = r.paths[0].rows, &down = r.paths[1].rows;
  for (size_t k = 0; k < std::max(up.size(), down.size()); ++k) {
    // When one path is shorter, its last row is repeated until the other ends, so every line has
    // all its columns. Each path must hold at least one row.
    const TransitionPeriod& a = up[std::min(k, up.size() - 1)];
    const TransitionPeriod& b = down[std::min(k, down.size() - 1)];
    AppendRealText(out, static_cast<double>(k) - 1);
    for (const TransitionPeriod* row : {&a, &b}) {
      out += ',';
      AppendRealText(out, row->z);
      for (double x : row->irf) {
        out += ',';
        AppendRealText(out, x);
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace firm::studies
