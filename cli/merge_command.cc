// cli/merge_command.cc - firmdyn merge: the shards of a sweep into one file.
//
// Given the sweep's own options (--mode, --set, --config, --vary), merge also
// checks the shards against that sweep; OUT is then the file the unsharded
// sweep writes. The checks are the sweep library's.
#include <memory>

#include "base/errors.h"
#include "cli/command.h"
#include "io/fd_write.h"
#include "sweep/sweep_file.h"

namespace firm::cli {
namespace {

struct MergeOptions {
  std::string out;
  std::vector<std::string> shards;
  ModelOptions model;
  AxesOptions axes;
};

int Merge(const MergeOptions& o) {
  std::vector<NamedFile> inputs = o.model.Inputs();
  for (const std::string& shard : o.shards) inputs.push_back({"", shard});
  CheckOutputsApart(inputs, {{"", o.out}});
  std::optional<sweep::SweepPlan> plan;
  if (!o.axes.vary.empty()) {
    plan = sweep::MakeSweepPlan(o.model.Build(), o.axes.Build(), sweep::Shard{}, 1);
  }
  const sweep::ShardRows rows = sweep::ReadShards(o.shards, plan ? &*plan : nullptr);
  sweep::WriteMerged(o.out, rows);
  return 0;
}

}  // namespace

CLI::App* AddMergeCommand(CLI::App& app, Action& action, const CommandContext&) {
  auto o = std::make_shared<MergeOptions>();
  CLI::App* sub = app.add_subcommand("merge", "merge the shards of a sweep into one file");
  sub->allow_extras();
  sub->add_option("out", o->out, "OUT.csv: the merged file")->required();
  sub->add_option("shards", o->shards, "SHARD.csv...: the shards' files")->required();
  o->model.Add(*sub);
  o->axes.Add(*sub,
              "the sweep's own --vary (with its --zip, --mode, --set, --config): check the "
              "shards against it");
  sub->callback([o, sub, &action] {
    o->axes.TakeOrder(*sub);
    action = [o] { return Merge(*o); };
  });
  return sub;
}

}  // namespace firm::cli
