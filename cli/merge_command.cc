// cli/merge_command.cc - firmdyn merge: the shards of a sweep into one file.
//
// Every shard must have the same header and hold complete rows; together
// they must hold the points 0..P exactly once (P the largest point found).
// Given the sweep's own options (--mode, --set, --config, --vary), merge also
// checks that the shards hold every point of that sweep and that each row's
// parameters are its point's, so that a shard cut short or one of another
// sweep is caught. OUT is then the file the unsharded sweep writes.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>

#include "cli/command.h"
#include "cli/record.h"
#include "cli/sweep_plan.h"
#include "io/fd_write.h"
#include "io/text_sink.h"

namespace firm::cli {
namespace {

struct MergeOptions {
  std::string out;
  std::vector<std::string> shards;
  ModelOptions model;
  std::vector<std::string> vary;
};

int Merge(const MergeOptions& o) {
  std::string header;
  std::map<long long, std::pair<std::string, std::string>> rows;  // point -> row, file
  for (const std::string& path : o.shards) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError(path + ": cannot read");
    std::string line;
    if (!std::getline(in, line) || in.eof()) throw UsageError(path + ": no header line");
    line += '\n';
    if (line.rfind("point,", 0) != 0)
      throw UsageError(path + ": not a sweep file (no point column)");
    if (header.empty()) {
      header = line;
    } else if (line != header) {
      throw UsageError(path + ": its header differs from " + o.shards.front() + "'s");
    }
    for (int number = 2; std::getline(in, line); ++number) {
      const std::string at = path + ": line " + std::to_string(number);
      if (in.eof()) throw UsageError(at + ": incomplete row (resume that shard first)");
      long long point = -1;
      const size_t comma = line.find(',');
      try {
        size_t used = 0;
        point = std::stoll(line.substr(0, comma), &used);
        if (used != comma) point = -1;
      } catch (const std::exception&) {
        point = -1;
      }
      if (point < 0) throw UsageError(at + ": no point index");
      const auto [it, fresh] = rows.emplace(point, std::make_pair(line + "\n", path));
      if (!fresh) {
        throw UsageError("point " + std::to_string(point) + " is in both " + it->second.second +
                         " and " + path);
      }
    }
  }
  long long expect = 0;
  for (const auto& [point, row] : rows) {
    if (point != expect) throw UsageError("point " + std::to_string(expect) + " is missing");
    ++expect;
  }
  if (!o.vary.empty()) {
    const SweepPlan plan = MakeSweepPlan(o.model, o.vary, "", 1);
    if (header != RecordHeader(true)) throw UsageError("the shards' header is not a sweep's");
    if (expect < plan.count) throw UsageError("point " + std::to_string(expect) + " is missing");
    for (const auto& [point, row] : rows) {
      if (point >= plan.count || row.first.rfind(plan.RowStart(point), 0) != 0) {
        throw UsageError(row.second + ": point " + std::to_string(point) +
                         " is not a point of this sweep");
      }
    }
  }
  struct stat st {};
  if (::stat(o.out.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    throw UsageError(o.out + ": the file exists and is not empty");
  }
  try {
    TextSink sink(o.out);
    sink.Open(o.out);
    sink.Write([&](std::string& out) { out += header; });
    for (const auto& [point, row] : rows) {
      sink.Write([&](std::string& out) { out += row.first; });
    }
    sink.Close();
  } catch (const RunError& e) {
    WriteStderr(DiagnosticLine(std::string("firmdyn merge: ") + e.what()));
    return e.status();
  }
  return 0;
}

}  // namespace

void AddMergeCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<MergeOptions>();
  CLI::App* sub = app.add_subcommand("merge", "merge the shards of a sweep into one file");
  sub->allow_extras();
  sub->add_option("out", o->out, "OUT.csv: the merged file")->required();
  sub->add_option("shards", o->shards, "SHARD.csv...: the shards' files")->required();
  o->model.Add(*sub);
  sub->add_option("--vary", o->vary,
                  "the sweep's own --vary (with its --mode, --set, --config): check the shards "
                  "against it");
  sub->callback([o, &action] { action = [o] { return Merge(*o); }; });
}

}  // namespace firm::cli
