// studies/solved_models.cc - the models solved on the leader's workers, kept whole.
#include "studies/solved_models.h"

#include <algorithm>
#include <atomic>

#include "tasks/pool.h"

namespace firm::studies {

std::optional<std::vector<SolvedModel>> SolveModels(const std::vector<ModelSpec>& specs,
                                                    int workers, const std::function<bool()>& poll,
                                                    tasks::Job& job, tasks::DoneCount* solved) {
  if (!job.Leads()) return std::nullopt;
  std::vector<Parameters> params;
  for (const ModelSpec& spec : specs) params.push_back(spec.Checked());
  std::vector<SolvedModel> models(specs.size());
  // The spare workers help the models' steps where they split (tasks/pool.h).
  int64_t na = 0, nl = 0;
  for (const Parameters& p : params)
    na = std::max<int64_t>(na, p.na), nl = std::max<int64_t>(nl, p.nl);
  const int64_t count = static_cast<int64_t>(specs.size());
  std::atomic<size_t> done{0};
  tasks::RunTasks(
      count, tasks::BusyWorkers(count, workers, na, nl),
      [&](tasks::Worker& worker, int64_t i) {
        const size_t k = static_cast<size_t>(i);
        const Run& run = worker.Solve(specs[k].mode, params[k]);
        SolvedModel& m = models[k];  // written by the one worker that solved it
        m.params = params[k];
        m.s = run.s;
        m.st = run.st;
        m.record = RecordOf(run);
        m.warnings = RunWarnings(run);
        m.warning_bits = WarningBits(run);
        m.sound = Sound(run);
        done.fetch_add(1);
        if (solved) solved->Add();
      },
      poll, true);
  if (done.load() < specs.size()) return std::nullopt;
  return models;
}

}  // namespace firm::studies
