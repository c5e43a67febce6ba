// program/result_files.h - the solution written to a run's folder, one value per line.
//
// Twelve files, opened in this order before any line is written (so a file
// that cannot be opened stops the run with none of them written to):
//   W, DecN, DecX, Mu, tra, sizedist, ellgrid, agrid, Mu1, NormMuSurv,
//   NormMuSurvN1, MuEnt1st.
// Then a productivity pass (agrid(a), NormMuSurv(a, 1), and for n = 1..nl
// W, DecN, DecX, Mu, NormMuSurv at (a, n)), an employment pass (sizedist,
// ellgrid, Mu1, MuEnt1st at k), and last tra: line (a - 1) * na + a' holds
// tra(a, a'). Arrays over (a, n) go out with a outer: line (a - 1) * nl + n.
// Doubles are value lines, DecN and DecX integer lines.
#pragma once

#include <array>
#include <string>

#include "core/model_state.h"
#include "io/text_sink.h"
#include "stats/statistics.h"

namespace firm {

enum ResultFile {
  kW,
  kDecN,
  kDecX,
  kMu,
  kTra,
  kSizedist,
  kEllgrid,
  kAgrid,
  kMu1,
  kNormMuSurv,
  kNormMuSurvN1,
  kMuEnt1st,
  kResultFileCount
};

// The sinks exist from start-up, so that writing them allocates nothing.
// Each is named by its path: the folder, "/", the file name.
struct ResultFiles {
  explicit ResultFiles(const std::string& folder);
  std::array<TextSink, kResultFileCount> sinks;
};

// File name of a result file ("W.txt").
const char* ResultFileName(ResultFile f);

// st must hold its distribution arrays (ComputeDistributionArrays).
void WriteResultFiles(const ModelState& s, const Statistics& st, ResultFiles& files);

}  // namespace firm
