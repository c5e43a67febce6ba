// cli/sweep_plan.cc - checking a sweep's command line.
#include "cli/sweep_plan.h"

#include <sstream>

#include "cli/sweep_axes.h"
#include "sweep/pool.h"

namespace firm::cli {

// Checks a sweep's options and builds its plan: the base model, then the axes in the order given,
// then the shard and the workers. A violated rule throws UsageError, so a caller gets a complete
// plan or none. The count comes last, since it needs both the finished grid and the shard.
Shard ParseShard(const std::string& text) {
  Shard s;
  if (text.empty()) return s;
  const size_t slash = text.find('/');
  long long k = 0, n = 0;
  std::istringstream ks(text.substr(0, slash)),
      ns(slash == std::string::npos ? "" : text.substr(slash + 1));
  // Each side must be read to its end, so "1/2/3" fails: the split is at the first slash and "2/3"
  // leaves text after the 2.
  if (slash == std::string::npos || !(ks >> k) || !ks.eof() || !(ns >> n) || !ns.eof()) {
    throw UsageError("--shard " + text + ": expected K/N");
  }
  if (n < 1 || k < 1 || k > n) throw UsageError("--shard " + text + ": K must be 1 to N");
  s.k = k;
  s.n = n;
  return s;
}

// The whole command line and the whole grid are checked before anything is
// written.
SweepPlan MakeSweepPlan(const ModelOptions& model, const std::vector<std::string>& vary,
                        const std::string& shard, int jobs) {
  SweepPlan plan;
  plan.input = model.Build();
  plan.mode = model.GetMode();
  if (vary.empty()) throw UsageError("--vary: at least one parameter to vary");
  for (const std::string& v : vary) {
    sweep::Axis axis;
    if (std::string why = ParseAxis(v, axis); !why.empty()) throw UsageError(why);
    if (plan.input.given.count(axis.info->name)) {
      throw UsageError("--vary " + v + ": " + axis.info->name + " is also given by --set");
    }
    if (std::string why = plan.grid.Add(std::move(axis)); !why.empty()) {
      throw UsageError("--vary " + v + ": " + why);
    }
  }
  if (std::string why = plan.grid.CheckAll(plan.input.p); !why.empty()) throw UsageError(why);
  plan.shard = ParseShard(shard);
  plan.jobs = jobs > 0 ? jobs : sweep::AvailableCores();
  // With 10 points and shard 2/4 this is (10 - 2 + 4) / 4 = 3: points 1, 5 and 9.
  plan.count = plan.shard.Count(plan.grid.size());
  return plan;
}

}  // namespace firm::cli
