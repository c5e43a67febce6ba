// program/result_files.cc - opening and writing the twelve result files.
#include "program/result_files.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>  // std::index_sequence

#include "io/text_format.h"

namespace firm {
namespace {

constexpr const char* kNames[kResultFileCount] = {
    "W.txt",       "DecN.txt",  "DecX.txt", "Mu.txt",         "tra.txt",          "sizedist.txt",
    "ellgrid.txt", "agrid.txt", "Mu1.txt",  "NormMuSurv.txt", "NormMuSurvN1.txt", "MuEnt1st.txt"};

// Consecutive lines of a file often repeat a value (the columns of W, DecN
// and DecX are equal, most of Mu is zero), so each file keeps the text of its
// last line and the value it shows, and reuses it for an equal bit pattern.
class RepeatedLines {
 public:
  void Value(TextSink& sink, double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    Put(sink, bits, [x](std::string& out) { AppendValueLine(out, x); });
  }
  void Integer(TextSink& sink, int32_t v) {
    Put(sink, static_cast<uint32_t>(v), [v](std::string& out) { AppendIntegerLine(out, v); });
  }

 private:
  template <class AppendLine>
  void Put(TextSink& sink, uint64_t bits, AppendLine append_line) {
    sink.Write([&](std::string& out) {
      if (len_ > 0 && bits == bits_) {
        out.append(text_, len_);
        return;
      }
      const size_t start = out.size();
      append_line(out);
      len_ = out.size() - start;  // a value line is 17 bytes, an integer line 8
      std::memcpy(text_, out.data() + start, len_);
      bits_ = bits;
    });
  }

  char text_[kValueWidth + kEol.size()];
  size_t len_ = 0;
  uint64_t bits_ = 0;
};

template <size_t... I>
std::array<TextSink, kResultFileCount> MakeSinks(const std::string& folder,
                                                 std::index_sequence<I...>) {
  return {TextSink(folder + "/" + kNames[I])...};
}

}  // namespace

ResultFiles::ResultFiles(const std::string& folder)
    : sinks(MakeSinks(folder, std::make_index_sequence<kResultFileCount>{})) {}

const char* ResultFileName(ResultFile f) { return kNames[f]; }

void WriteResultFiles(const ModelState& s, const Statistics& st, ResultFiles& files) {
  assert(st.has_distribution_arrays());
  auto& f = files.sinks;
  for (TextSink& sink : f) sink.Open(sink.name());
  RepeatedLines lines[kResultFileCount];
  const auto Value = [&](ResultFile file, double x) { lines[file].Value(f[file], x); };
  const auto Integer = [&](ResultFile file, int32_t v) { lines[file].Integer(f[file], v); };

  const int na = s.na, nl = s.nl;
  for (int a = 1; a <= na; ++a) {
    Value(kAgrid, s.agrid[a - 1]);
    Value(kNormMuSurvN1, st.NormMuSurv[s.Idx(a, 1)]);
    for (int n = 1; n <= nl; ++n) {
      const int i = s.Idx(a, n);
      Value(kW, s.W[i]);
      Integer(kDecN, s.DecN[i]);
      Integer(kDecX, s.DecX[i]);
      Value(kMu, s.Mu[i]);
      Value(kNormMuSurv, st.NormMuSurv[i]);
    }
  }
  for (int k = 1; k <= nl; ++k) {
    Value(kSizedist, st.sizedist[k - 1]);
    Value(kEllgrid, s.ellgrid[k - 1]);
    Value(kMu1, st.Mu1[k - 1]);
    Value(kMuEnt1st, st.MuEnt1st[k - 1]);
  }
  for (int a = 1; a <= na; ++a) {
    for (int b = 1; b <= na; ++b) Value(kTra, s.tra[s.Idx(a, b)]);
  }
}

}  // namespace firm
