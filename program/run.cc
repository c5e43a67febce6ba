// program/run.cc - sizing a run and starting its model.
#include "program/run.h"

#include <cstring>

#include "core/float_mode.h"
#include "core/grids.h"
#include "program/warnings.h"

namespace firm {

namespace {

// The same held value, bit for bit (+0 and -0 differ, as they may in a result).
bool Same(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

}  // namespace

void Run::Reset(const Parameters& p, const std::atomic<bool>* stop) {
  // The grids and tra are part of the results: built with flush-to-zero on.
  const FlushToZeroScope flush_to_zero;
  // A larger grid is made after the old one is let go: growing each array
  // in place would hold both for a moment, and a worker moving to a larger
  // point would need more memory than its largest model, which is what the
  // memory check counts.
  const Parameters q0 = Resolved(p);
  if (s.na > 0 && (static_cast<int64_t>(q0.na) * q0.nl > static_cast<int64_t>(s.na) * s.nl ||
                   q0.na > s.na || q0.nl > s.nl)) {
    s = ModelState{};
    ws = SolverWorkspace{};
    st = Statistics{};
    tra_built = false;
  }
  const bool built = s.na > 0;
  const Parameters before = s.p;
  s.Reset(p);  // sized, the iterates and the distribution cleared
  ws.Reset(s);
  st.Reset(s);
  // A sweep's next model often keeps a grid: the same inputs give the same
  // bits, so the grid and its transcendental terms are kept.
  const Parameters& q = s.p;
  const bool same_productivity =
      built && tra_built && before.na == q.na && Same(before.abar, q.abar) &&
      Same(before.rho, q.rho) && Same(before.sigma, q.sigma) &&
      Same(before.tauchen_m, q.tauchen_m) && before.grid_method == q.grid_method;
  const bool same_employment =
      built && before.nl == q.nl && Same(before.ell_max, q.ell_max) && Same(before.alpha, q.alpha);
  if (!same_productivity) {
    tra_built = false;
    BuildProductivityGrid(s);
    if (!BuildTransition(s, stop)) throw SolveStopped{};
    tra_built = true;
  }
  if (!same_employment) BuildEmploymentGrid(s);
  counts = {};
}

int64_t RunBytes(const Parameters& p) {
  // The console, the log and the result files.
  const int64_t sinks = (2 + kResultFileCount) * TextSink::kBytes;
  // A solved run's warnings, made once: a line of each kind, held twice.
  const int64_t warnings = 2 * kWarningKinds * 512;
  return ModelState::Bytes(p) + SolverWorkspace::Bytes(p.na, p.nl) + Statistics::Bytes(p.na, p.nl) +
         sinks + warnings;
}

int64_t RunBytes(int64_t na, int64_t nl) {
  Parameters p;
  p.na = static_cast<int>(na);
  p.nl = static_cast<int>(nl);
  p.exit_shock = 1.0;
  return RunBytes(p);
}

void RunFiles::CloseAll() {
  console.Close();
  log.Close();
  for (TextSink& f : results.sinks) f.Close();
}

void RunFiles::FlushAllQuietly() noexcept {
  console.FlushQuietly();
  log.FlushQuietly();
  for (TextSink& f : results.sinks) f.FlushQuietly();
}

}  // namespace firm
