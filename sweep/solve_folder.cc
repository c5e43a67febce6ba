// sweep/solve_folder.cc - model.conf and the record around a program run.
#include "sweep/solve_folder.h"

#include <memory>

#include "input/config_file.h"
#include "input/input_error.h"
#include "io/text_sink.h"
#include "sweep/record.h"

namespace firm::sweep {
namespace {

void WriteWhole(TextSink& sink, const std::string& text) {
  sink.Write([&](std::string& out) { out += text; });
}

}  // namespace

void CheckOutFolder(const std::string& out) {
  // Checked here so that the error names the option.
  if (out.empty()) throw InputError("--out", "no folder given");
  // System calls take a path as a C string, which would end at the NUL and name another folder.
  if (out.find('\0') != std::string::npos) throw InputError("--out", "the name holds a NUL character");
}

int SolveIntoFolder(ProgramSetup program, const std::string& out, const std::string& csv_path) {
  program.folder = out;
  // The setup is taken by value, so these changes and the two hooks below stay out of the caller's
  // copy.
  program.create_folder = true;
  // Opened with the log, written when every other file is closed.
  auto csv = std::make_shared<TextSink>(csv_path);
  // Both hooks share one sink through the shared_ptr. A sink with an empty name means no CSV, and
  // both then skip it.
  program.before_solve = [out, csv](const Run& run) {
    TextSink conf(out + "/model.conf");
    conf.Open(conf.name());
    WriteWhole(conf, ConfigText(run.s.p));
    conf.Close();
    if (!csv->name().empty()) csv->Open(csv->name());
  };
  program.after_run = [csv](const Run& run) {
    if (csv->name().empty()) return;
    WriteWhole(*csv, RecordHeader(false) + RecordRow(run));
    csv->Close();
  };
  return RunProgram(program);
}

}  // namespace firm::sweep
