// cli/solve_command.cc - firmdyn solve: one model, the programs' outputs.
//
// The run of wage_equilibrium (--mode wage) or fixed_wage (--mode fixed) with
// the parameters given: the same console lines, log and result files, in
// DIR (created with its parents), plus DIR/model.conf with every parameter
// as held, and with --csv the run's record.
#include <memory>

#include "cli/command.h"
#include "cli/config_file.h"
#include "cli/record.h"
#include "io/text_sink.h"
#include "program/frame.h"

namespace firm::cli {
namespace {

struct SolveOptions {
  ModelOptions model;
  std::string out = "Output";
  std::string csv;
};

void WriteWhole(TextSink& sink, const std::string& text) {
  sink.Write([&](std::string& out) { out += text; });
}

int Solve(const SolveOptions& o) {
  if (o.out.empty()) throw UsageError("--out: no folder given");
  const ModelInput input = o.model.Build();
  CheckModel(input.p);
  ProgramSetup program;
  program.mode = o.model.GetMode();
  program.name = "firmdyn";
  program.params = input.p;
  return SolveIntoFolder(program, o.out, o.csv);
}

}  // namespace

int SolveIntoFolder(ProgramSetup program, const std::string& out, const std::string& csv_path) {
  program.folder = out;
  program.create_folder = true;
  // Opened with the log, written when every other file is closed.
  auto csv = std::make_shared<TextSink>(csv_path);
  program.before_solve = [out, csv](const Run& run) {
    TextSink conf(out + "/model.conf");
    conf.Open(conf.name());
    WriteWhole(conf, ConfigText(run.s.p));
    conf.Close();
    if (!csv->name().empty()) csv->Open(csv->name());
  };
  program.after_run = [csv, mode = program.mode](const Run& run) {
    if (csv->name().empty()) return;
    WriteWhole(*csv, RecordHeader(false) + RecordRow(mode, run));
    csv->Close();
  };
  return RunProgram(program);
}

void AddSolveCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<SolveOptions>();
  CLI::App* sub = app.add_subcommand("solve", "solve one model and write its outputs");
  sub->allow_extras();
  o->model.Add(*sub);
  sub->add_option("--out", o->out, "DIR for the log, the result files and model.conf")
      ->default_str("Output");
  sub->add_option("--csv", o->csv, "FILE: the run's record, a header and one row");
  sub->callback([o, &action] { action = [o] { return Solve(*o); }; });
}

}  // namespace firm::cli
