// core/params.h - constants of the firm model and the layout of its arrays.
//
// Each decimal constant holds the float value of the decimal, widened to double
// (beta is 0.800000011920929, not 0.8). Results depend on this to the last
// digit, so such constants are written as float literals through Widen().
// The grid sizes are fixed when the program is built; a benchmark build may
// override them with FIRM_NA and FIRM_NL to show how the cost grows.
#pragma once

namespace firm {

constexpr double Widen(float x) { return static_cast<double>(x); }

#ifndef FIRM_NA
#define FIRM_NA 20
#endif
#ifndef FIRM_NL
#define FIRM_NL 250
#endif

inline constexpr int na = FIRM_NA;  // productivity grid points
inline constexpr int nl = FIRM_NL;  // employment grid points
inline constexpr int kStates = na * nl;

// Arrays over (a, n) store a fastest; element (a, n), 1-based, is at Idx(a, n).
// tra(a, a') uses the same rule with a' in place of n.
constexpr int Idx(int a, int n) { return (a - 1) + na * (n - 1); }

// Entrants arrive on these productivity indices, at employment index 1.
inline constexpr int kFirstEntrant = 6;
inline constexpr int kLastEntrant = 13;

// Parameters of one run. The defaults are the model as it ships; tests and
// experiments may vary a copy without touching the routines.
struct Parameters {
  double beta = Widen(0.8f);     // discount factor on the continuation value
  double alpha = Widen(0.64f);   // exponent of employment in production
  double cf = 18.0;              // fixed cost paid each period (exact)
  double rho = Widen(0.93f);     // persistence of log productivity
  double abar = Widen(0.076f);   // constant of the log-productivity process
  double sigma = Widen(0.253f);  // s.d. of the productivity innovation
  double entmass = 0.125;        // entrant mass per entrant index (exact)

  // Productivity grid: first point mean - 3 sd and step 6 sd / 19, with
  // mean = abar / (1 - rho) and sd = sigma / sqrt(1 - rho^2), computed in
  // double from the widened values and held here as those doubles.
  double agrid_first = -0.9792573549279204;
  double agrid_step = 0.21736544385984702;
  double ell_max = 5000.0;  // largest employment level (exact)

  double tolV = 1e-6;   // value iteration tolerance (nearest double)
  int maxitV = 10000;   // cap on value sweeps
  double tolMu = 1e-6;  // distribution iteration tolerance (nearest double)
  int maxitMu = 10000;  // cap on distribution steps

  // Free-entry wage iteration of wage_equilibrium.
  double ce_entry = Widen(8.4555f);  // entry constant: 8.455499649047852
  double tolWage = 1e-4;             // wage tolerance (nearest double)
  double wage_step = Widen(0.01f);   // 0.009999999776482582
  int maxitWage = 100;               // cap on wage iterations
};

}  // namespace firm
