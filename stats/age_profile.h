// stats/age_profile.h - firms by age: the masses of each entry cohort and their statistics.
//
// Age 0 is a firm's entry period: the cohort of age 0 is the entrants,
// entmass at (a, 1) on the entrant indices. The cohort of age j + 1 is the
// cohort of age j moved one period by the stationary decisions, survivors
// only:
//   M(j+1)(a', DecN(a, n)) += tra(a, a') * ((1 - x(a, n)) * M(j)(a, n)),
// x the share that exits: DecX, or under an exit shock the chance ExitProb.
// The distribution is reached from an empty industry by steps that each add
// one cohort, so Mu after its t steps is the sum of the cohorts 0..t-1, and
// the firms older than J are Mu less the cohorts 0..J.
//
// A step gathers the surviving mass of each row a by its choice k and
// spreads each sum over row a of tra, rows in order: with no costs of
// adjustment a row's survivors all choose one k, so a step costs about na
// rows of tra rather than one per source. A step visits only the columns
// its cohort holds mass in, and fills only the columns their survivors choose.
//
// Per age group, a outer and n inner as the record's sums are formed (k = DecN(a, n), x as above,
// l = ell(k)): firms sum m, exits sum m x, emp sum m l, emp_surv sum (m (1 - x)) l,
// and the job flows of the record (the exiting share destroys the jobs it
// chose, a change of index creates or destroys the difference).
#pragma once

#include <cstdint>
#include <vector>

#include "core/model_state.h"

namespace firm {

struct AgeSums {
  double firms = 0, exits = 0, emp = 0, emp_surv = 0, jc = 0, jd = 0;
};

// One entry cohort, moved period by period; sized for the state it starts on.
class AgeCohort {
 public:
  // Sizes the arrays for s, so that Start allocates nothing (memory is kept
  // when the grid shrinks); Start sizes them itself when they are not.
  void Reserve(const ModelState& s);
  // The bytes Reserve sizes the arrays to for an na x nl grid.
  static int64_t Bytes(int64_t na, int64_t nl);
  // Age 0: the entrants.
  void Start(const ModelState& s);
  // One period on: the survivors of this age, moved. Returns the sums of
  // the age it leaves, made in the same pass.
  AgeSums Next(const ModelState& s);
  int age() const { return age_; }
  // The cohort's mass at (a, n), stored as the state's arrays.
  const std::vector<double>& mass() const { return mass_; }
  // The sums of the cohort at its current age.
  AgeSums Sums(const ModelState& s) const;

 private:
  int age_ = 0, na_ = 0;
  std::vector<double> mass_, next_, tra_rows_;
  std::vector<double> row_mass_;  // nl: a row's survivors by choice
  // The columns that may hold mass now, ascending, those the step under way
  // fills, and the choices of the row it gathers (both marked in marks_).
  std::vector<int32_t> held_, targets_, row_choices_;
  std::vector<uint8_t> marks_;
};

// The sums over every state of Mu, formed as those of a cohort.
AgeSums TotalSums(const ModelState& s);

// One row of the age table; the last row (open_ended) is every firm older
// than the last age.
struct AgeRow {
  int age = 0;
  bool open_ended = false;
  double firm_share = 0;   // firms / all firms
  double emp_share = 0;    // emp / all emp
  double survival = 0;     // firms / entrants (the open row: the share reaching its first age)
  double exit_hazard = 0;  // exits / firms
  double avgemp = 0;       // emp / firms
  double jc = 0, jd = 0;   // the group's job flows / all emp: the rows sum to JC and JD
  // Employment next period of the group's survivors over theirs now, less 1.
  double net_growth = 0;
};

// Rows for ages 0..max_age (max_age >= 1) and the row of the older firms:
// max_age + 1 steps of one cohort and one pass over Mu. The last row must be
// firms the distribution holds: Mu after t steps from an empty industry
// holds the ages 0..t-1 only, so Mu less the cohorts 0..max_age must leave
// more than 1e-12 of the firms (and no less of the employment); otherwise
// InputError("--max-age", ...) names the largest max_age that does.
std::vector<AgeRow> AgeProfile(const ModelState& s, int max_age);

// The young firms, aged 0 to 4: their exit hazard, employment share,
// average employment and share of job creation (their jc over all jc).
// Only the ages the distribution holds count, by AgeProfile's rule: after
// fewer than 5 distribution steps the young firms are every firm.
struct YoungMoments {
  double exit = 0, emp_share = 0, avgemp = 0, jc_share = 0;
};
inline constexpr int kYoungLastAge = 4;
// With the totals firms, emp and jc of the whole distribution.
YoungMoments Young(const ModelState& s, AgeCohort& cohort, double firms, double emp, double jc);

}  // namespace firm
