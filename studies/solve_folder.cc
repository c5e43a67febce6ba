// studies/solve_folder.cc - model.conf and the record around a program run.
#include "studies/solve_folder.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "input/config_file.h"
#include "io/fd_write.h"
#include "io/text_sink.h"
#include "program/record.h"
#include "program/whole_file.h"
#include "tasks/memory.h"
#include "tasks/pool.h"

namespace firm::studies {
namespace {

void WriteWhole(TextSink& sink, const std::string& text) {
  sink.Write([&](std::string& out) { out += text; });
}

}  // namespace

void CheckOutFolder(const std::string& out) {
  // An empty name would turn out + "/model.conf" into a file of the root directory.
  if (out.empty()) throw InputError("--out", "no folder given");
  // A std::string can hold a NUL, but a path given to the system ends at the first one, so another
  // folder than the one named would be opened.
  if (out.find('\0') != std::string::npos)
    throw InputError("--out", "the name holds a NUL character");
}

std::vector<std::string> FolderFileNames() {
  std::vector<std::string> names = {kLogName, "model.conf"};
  for (int f = 0; f < kResultFileCount; ++f) {
    names.push_back(ResultFileName(static_cast<ResultFile>(f)));
  }
  return names;
}

// Both paths are made absolute and canonical before they are compared, so a record given as
// run/../run/model.conf is still recognised as a file of run. A path that cannot be resolved
// passes here.
void CheckRecordOutsideFolder(const std::string& out, const std::string& csv,
                              const std::string& option) {
  namespace fs = std::filesystem;
  if (csv.empty()) return;
  std::error_code ec;
  const fs::path record = fs::weakly_canonical(fs::absolute(csv, ec), ec);
  if (ec || record.parent_path() != fs::weakly_canonical(fs::absolute(out, ec), ec)) return;
  for (const std::string& name : FolderFileNames()) {
    if (record.filename() == name) {
      throw InputError(option + " " + csv, "it is " + name + " of --out " + out);
    }
  }
}

void CheckModelMemory(const Parameters& p) {
  tasks::CheckFits(RunBytes(p), "the model (" + std::to_string(p.na) + " x " +
                                    std::to_string(p.nl) + " states)");
}

int SolveIntoFolder(ProgramSetup program, const std::string& out, const std::string& csv_path,
                    bool strict, const AgesFile& ages_file, int workers) {
  program.folder = out;
  program.create_folder = true;
  // The record and the age table are reserved before the solve and written
  // whole after every other file is closed.
  std::shared_ptr<WholeFile> csv, ages;
  // This call stands outside the try block, so what it throws reaches the caller instead of
  // becoming an exit status.
  const int max_age = CheckMaxAge(ages_file.max_age);
  try {
    // Refused by its size before any array is allocated or file made.
    if (!program.solved) CheckModelMemory(program.params);
    if (!csv_path.empty()) {
      csv = std::make_shared<WholeFile>(csv_path, "--csv " + csv_path, ExistingFile::kRefuse);
    }
    if (!ages_file.path.empty()) {
      ages = std::make_shared<WholeFile>(ages_file.path, "--ages " + ages_file.path,
                                         ExistingFile::kReplace);
    }
  } catch (const RunError& e) {
    const std::string line = std::string(program.name) + ": " + e.what();
    if (program.report) {
      program.report(line, e.error_number());
    } else {
      WriteStderr(DiagnosticLine(line));
    }
    return e.status();
  }
  program.before_solve = [out](const Run& run) {
    TextSink conf(out + "/model.conf");
    conf.Open(conf.name());
    WriteWhole(conf, ConfigText(run.s.p));
    conf.Close();
  };
  // Shared because the callback that sets it is copied into the program. It starts true, so a run
  // that ends before after_run keeps its own status.
  auto sound = std::make_shared<bool>(true);
  program.after_run = [csv, ages, max_age, sound](const Run& run) {
    *sound = Sound(run);
    if (csv) csv->Write(RecordHeader(false) + RecordRow(RecordOf(run)));
    if (ages) ages->Write(AgeTableText(AgeTable(run.s, max_age)));
  };
  int status = 0;
  // The sizes that decide whether the steps split are read from the resolved parameters, not from
  // those given.
  const Parameters q = Resolved(program.params);
  if (workers > 1 && !program.solved && StepsSplit(q.na, q.nl)) {
    // The splitter belongs to the worker, so the whole program runs inside the task that lends it;
    // program.split must not be used after RunHelped returns.
    tasks::RunHelped(workers, q.na, q.nl, [&](tasks::Worker& worker) {
      program.split = &worker.Splitter();
      status = RunProgram(program);
    });
  } else {
    status = RunProgram(program);
  }
  // Strict only replaces a status of 0; a failure keeps the status it already has.
  return status == 0 && strict && !*sound ? kExitUnsound : status;
}

}  // namespace firm::studies
