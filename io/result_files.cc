// io/result_files.cc - opening and writing the twelve result files.
#include "io/result_files.h"

#include "io/text_format.h"

namespace firm {
namespace {

// Writes a model state and its statistics as text files, one number a line. Each sink is named by
// its path at construction, then opened and filled through Value and Integer. ResultFile values
// index both the paths and the sinks, so the order here must follow that enum. Lines may still be
// buffered on return, so the caller has to flush or close the sinks.
constexpr const char* kPaths[kResultFileCount] = {
    "Output/W.txt",        "Output/DecN.txt",       "Output/DecX.txt",
    "Output/Mu.txt",       "Output/tra.txt",        "Output/sizedist.txt",
    "Output/ellgrid.txt",  "Output/agrid.txt",      "Output/Mu1.txt",
    "Output/NormMuSurv.txt", "Output/NormMuSurvN1.txt", "Output/MuEnt1st.txt"};

void Value(TextSink& sink, double x) {
  sink.Write([x](std::string& out) { AppendValueLine(out, x); });
}

void Integer(TextSink& sink, int32_t v) {
  sink.Write([v](std::string& out) { AppendIntegerLine(out, v); });
}

}  // namespace

ResultFiles::ResultFiles()
    : sinks{TextSink(kPaths[0]), TextSink(kPaths[1]), TextSink(kPaths[2]),
            TextSink(kPaths[3]), TextSink(kPaths[4]), TextSink(kPaths[5]),
            TextSink(kPaths[6]), TextSink(kPaths[7]), TextSink(kPaths[8]),
            TextSink(kPaths[9]), TextSink(kPaths[10]), TextSink(kPaths[11])} {}

const char* ResultFilePath(ResultFile f) { return kPaths[f]; }

void WriteResultFiles(const ModelState& s, const Statistics& st, ResultFiles& files) {
  auto& f = files.sinks;
  // Every file is opened before any line is written: an open that throws leaves the content of
  // existing files as it was.
  for (int i = 0; i < kResultFileCount; ++i) f[i].Open(kPaths[i]);

  for (int a = 1; a <= na; ++a) {
    // The counters start at 1; Idx takes them as they are, while the plain arrays need the - 1.
    Value(f[kAgrid], s.agrid[a - 1]);
    Value(f[kNormMuSurvN1], st.NormMuSurv[Idx(a, 1)]);
    for (int n = 1; n <= nl; ++n) {
      const int i = Idx(a, n);
      Value(f[kW], s.W[i]);
      Integer(f[kDecN], s.DecN[i]);
      Integer(f[kDecX], s.DecX[i]);
      Value(f[kMu], s.Mu[i]);
      Value(f[kNormMuSurv], st.NormMuSurv[i]);
    }
  }
  for (int k = 1; k <= nl; ++k) {
    Value(f[kSizedist], st.sizedist[k - 1]);
    Value(f[kEllgrid], s.ellgrid[k - 1]);
    Value(f[kMu1], st.Mu1[k - 1]);
    Value(f[kMuEnt1st], st.MuEnt1st[k - 1]);
  }
  for (int a = 1; a <= na; ++a) {
    // Gives na * na lines, with b changing fastest.
    for (int b = 1; b <= na; ++b) Value(f[kTra], s.tra[Idx(a, b)]);
  }
}

}  // namespace firm
