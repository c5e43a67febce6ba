// studies/solve_folder.h - one model solved into a folder: firmdyn solve and Solution.write.
//
// The run of a ProgramSetup with its log and result files in `out` (created
// with its parents), `out`/model.conf holding every parameter as held, and,
// unless `csv` is empty, the run's record (a header and one row) in `csv`,
// written when every other file is closed, and after it, unless `ages.path`
// is empty, the table of firms by age (studies/ages.h). With
// `program.solved` set, the solved run is written as it is, without solving
// it again.
#pragma once

#include <string>
#include <vector>

#include "program/frame.h"
#include "studies/ages.h"

namespace firm::studies {

// Throws InputError("--out", ...) for a folder name that cannot be one.
void CheckOutFolder(const std::string& out);

// The names of the files a solve writes in its folder: its log, the result
// files and model.conf.
std::vector<std::string> FolderFileNames();

// Throws InputError("--csv ...") when the record would be written over a
// file of the folder (its log, a result file or model.conf); `option` names
// the file's option.
void CheckRecordOutsideFolder(const std::string& out, const std::string& csv,
                              const std::string& option = "--csv");

struct AgesFile {
  std::string path;  // empty: no table
  int max_age = kDefaultMaxAge;
};

// Throws RunError (status 41, "the model (NA x NL states) needs about ...")
// when a run of p does not fit in the memory this process may use.
void CheckModelMemory(const Parameters& p);

// Returns the exit status (0, or that of the failure, reported as RunProgram
// does; a model that does not fit, status 41, before anything is allocated); with `strict`, 3 once
// everything is written when a loop did not converge or the economy is not viable. The solve
// runs on up to `workers` workers (tasks::RunHelped): the same bytes as on one.
int SolveIntoFolder(ProgramSetup program, const std::string& out, const std::string& csv,
                    bool strict = false, const AgesFile& ages = {}, int workers = 1);

}  // namespace firm::studies
