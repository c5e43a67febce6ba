// stats/statistics.h - statistics of the stationary distribution.
//
// Filled once per run by ReportStatistics. Sums start at +0 and add their
// terms one at a time, a = 1..na outer and n = 1..nl inner; each term is
// formed as its comment shows. The arrays NormMuSurv, sizedist, Mu1 and
// MuEnt1st go to the result files. A zero divisor gives the IEEE infinity or
// NaN, which is reported like any other value.
#pragma once

#include <array>

#include "core/model_state.h"

namespace firm {

struct Statistics {
  // Distribution arrays; k is always DecN(a, n) of the state in hand.
  std::array<double, kStates> MuSurv{};      // Mu without this period's entrants
  std::array<double, kStates> NormMu{};      // Mu / NFirm
  std::array<double, kStates> NormMuSurv{};  // MuSurv / NSurv
  std::array<double, nl> sizedist{};         // NormMu by chosen index k
  std::array<double, nl> Mu1{};              // the same sums, kept apart

  double NFirm = 0, NExit = 0;  // sum m, sum m*x
  double Emp = 0, EmpSq = 0;    // sum m*l, sum (m*l)*l
  double EmpExit = 0;           // sum (m*x)*l
  double NSurv = 0, EmpSurv = 0;
  double ExitRate = 0, AvgEmp = 0, AvgEmpSurv = 0, AvgEmpExit = 0, CoworkerMean = 0;
  // Growth of log employment over states with n >= 2 and k >= 2.
  double MeanG = 0, MeanLogN = 0, MeanLogK = 0;
  double VarG = 0, VarLogN = 0, VarLogK = 0, CovLogNK = 0, Correlation = 0;
  double JCSum = 0, JDSum = 0, JC = 0, JD = 0;  // job creation and destruction

  // Entrant cohort: entry period and the period after.
  std::array<double, na> EntDist{};           // entmass on the entrant indices
  std::array<double, nl> MuEnt1st{};          // entrant mass by chosen index
  std::array<double, kStates> MuEntNext{};    // surviving entrants at (j, k) next period
  std::array<double, nl> MuEnt2nd{};          // their choices next period
  double NewFirmSize = 0;
  double E[4] = {}, Z[4] = {}, Etot = 0, Ztot = 0, share[4] = {};

  // Aggregates.
  double Y = 0;           // sum ((l^alpha * e) - cf) * m
  double L = 0;           // sum l * m
  double MM = 0;          // wage_equilibrium: wage / (YNet * 1.362258)
  double EntryValue = 0;  // fixed_wage
  double ce = 0, Scale = 0, AA = 0;
};

// Size class 1..4 of an employment level, 0 for a level in [499, 500).
int SizeClass(double level);

}  // namespace firm
