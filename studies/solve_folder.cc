// studies/solve_folder.cc - model.conf and the record around a program run.
#include "studies/solve_folder.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "input/config_file.h"
#include "input/input_error.h"
#include "io/text_sink.h"
#include "sweep/record.h"

namespace firm::studies {
namespace {

void WriteWhole(TextSink& sink, const std::string& text) {
  sink.Write([&](std::string& out) { out += text; });
}

}  // namespace

void CheckOutFolder(const std::string& out) {
  if (out.empty()) throw InputError("--out", "no folder given");
  if (out.find('\0') != std::string::npos)
    throw InputError("--out", "the name holds a NUL character");
}

void CheckRecordOutsideFolder(const std::string& out, const std::string& csv,
                              const std::string& option) {
  namespace fs = std::filesystem;
  if (csv.empty()) return;
  std::error_code ec;
  const fs::path record = fs::weakly_canonical(fs::absolute(csv, ec), ec);
  if (ec || record.parent_path() != fs::weakly_canonical(fs::absolute(out, ec), ec)) return;
  std::vector<std::string> names = {kLogName, "model.conf"};
  for (int f = 0; f < kResultFileCount; ++f) {
    names.push_back(ResultFileName(static_cast<ResultFile>(f)));
  }
  for (const std::string& name : names) {
    if (record.filename() == name) {
      throw InputError(option + " " + csv, "it is " + name + " of --out " + out);
    }
  }
}

int SolveIntoFolder(ProgramSetup program, const std::string& out, const std::string& csv_path,
                    bool strict, const AgesFile& ages_file) {
  program.folder = out;
  program.create_folder = true;
  // Opened with the log, written when every other file is closed.
  auto csv = std::make_shared<TextSink>(csv_path);
  auto ages = std::make_shared<TextSink>(ages_file.path);
  const int max_age = CheckMaxAge(ages_file.max_age);
  program.before_solve = [out, csv, ages](const Run& run) {
    TextSink conf(out + "/model.conf");
    conf.Open(conf.name());
    WriteWhole(conf, ConfigText(run.s.p));
    conf.Close();
    if (!csv->name().empty()) csv->Open(csv->name());
    if (!ages->name().empty()) ages->Open(ages->name());
  };
  auto sound = std::make_shared<bool>(true);
  program.after_run = [csv, ages, max_age, sound](const Run& run) {
    *sound = Sound(run);
    if (!csv->name().empty()) {
      WriteWhole(*csv, sweep::RecordHeader(false) + sweep::RecordRow(run));
      csv->Close();
    }
    if (!ages->name().empty()) {
      WriteWhole(*ages, AgeTableText(AgeTable(run.s, max_age)));
      ages->Close();
    }
  };
  const int status = RunProgram(program);
  return status == 0 && strict && !*sound ? kExitUnsound : status;
}

}  // namespace firm::studies
