// stats/age_profile.cc - cohorts moved one period at a time, and their sums.
#include "stats/age_profile.h"

#include <algorithm>
#include <string>

#include "base/errors.h"
#include "core/held_bytes.h"
#include "core/real_text.h"

namespace firm {
namespace {

void Add(AgeSums& to, const AgeSums& x) {
  to.firms += x.firms;
  to.exits += x.exits;
  to.emp += x.emp;
  to.emp_surv += x.emp_surv;
  to.jc += x.jc;
  to.jd += x.jd;
}

// The share of the firms at offset i that exit after the period: the
// chance ExitProb under an exit shock, else the flag DecX.
inline double ExitShare(const ModelState& s, int i) {
  return s.p.exit_shock > 0.0 ? s.ExitProb[i] : s.DecX[i];
}

// The sums with the terms of state (a, n) at offset i with mass m added
// (taken and returned by value, so that they stay in registers).
inline AgeSums AddState(const ModelState& s, int n, int i, double m, AgeSums sums) {
  const int k = s.DecN[i];
  const double x = ExitShare(s, i), l = s.ellgrid[k - 1];
  sums.firms += m;
  sums.exits += m * x;
  sums.emp += m * l;
  sums.emp_surv += (m * (1.0 - x)) * l;
  // The flows as terms of +0 where they do not apply, so that the sums
  // need no branches; the exiting firms destroy the jobs they chose.
  const double ln = s.ellgrid[n - 1];
  sums.jd += x != 0.0 ? (m * x) * l : 0.0;
  sums.jc += k > n ? (l - ln) * m : 0.0;
  sums.jd += k < n ? (ln - l) * m : 0.0;
  return sums;
}

// The share of all firms below which the firms older than an age are taken
// as none: what is left of Mu less the cohorts is then rounding (the sum of
// the cohorts meets Mu to about 1e-15 of it), or the cohorts beyond the ages
// the distribution's steps reach.
constexpr double kHeldShare = 1e-12;

// True when the distribution holds firms older than the ages summed in
// `young`: more than kHeldShare of the firms and no less of the employment.
bool HoldsOlder(double firms, double emp, const AgeSums& young) {
  return firms - young.firms > kHeldShare * firms && emp - young.emp >= kHeldShare * emp;
}

}  // namespace

void AgeCohort::Reserve(const ModelState& s) {
  const size_t states = static_cast<size_t>(s.states()), na = static_cast<size_t>(s.na),
               nl = static_cast<size_t>(s.nl);
  if (mass_.size() != states || na_ != s.na) {
    // Another grid: every element cleared, as the arrays are between uses.
    mass_.assign(states, 0.0);
    next_.assign(states, 0.0);
    held_.clear();
    na_ = s.na;
  }
  tra_rows_.resize(na * na);
  row_mass_.assign(nl, 0.0);
  held_.reserve(nl);
  targets_.reserve(nl);
  row_choices_.reserve(nl);
  marks_.resize(nl);
}

int64_t AgeCohort::Bytes(int64_t na, int64_t nl) {
  // mass_, next_; tra_rows_; row_mass_; held_, targets_, row_choices_; marks_.
  return 2 * HeldBytes(na * nl, 8) + HeldBytes(na * na, 8) + HeldBytes(nl, 8) +
         3 * HeldBytes(nl, 4) + HeldBytes(nl, 1);
}

void AgeCohort::Start(const ModelState& s) {
  const int na = s.na;
  Reserve(s);
  for (int n : held_) std::fill_n(&mass_[s.Idx(1, n)], na, 0.0);
  for (int a = 1; a <= na; ++a) {
    for (int b = 1; b <= na; ++b) tra_rows_[(a - 1) * na + (b - 1)] = s.tra[s.Idx(a, b)];
  }
  std::fill(marks_.begin(), marks_.end(), 0);
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) mass_[a - 1] = s.entmass;
  held_.assign(1, 1);
  age_ = 0;
}

AgeSums AgeCohort::Next(const ModelState& s) {
  constexpr uint8_t kInRow = 1, kTarget = 2;
  const int na = s.na;
  const int32_t* decn = s.DecN.data();
  // Row by row: the sums of this age, and the row's survivors gathered by
  // their choice k, each sum spread over row a of tra into column k.
  AgeSums sums;
  targets_.clear();
  for (int a = 0; a < na; ++a) {
    row_choices_.clear();
    for (int n : held_) {
      const int i = s.Idx(a + 1, n);
      const double m = mass_[i];
      if (m == 0.0) continue;
      sums = AddState(s, n, i, m, sums);
      const double stay = 1.0 - ExitShare(s, i);
      if (stay == 0.0) continue;
      const int k = decn[i];
      if (!(marks_[k - 1] & kInRow)) {
        marks_[k - 1] |= kInRow;
        row_choices_.push_back(k);
      }
      row_mass_[k - 1] += stay * m;
    }
    const double* row = &tra_rows_[a * na];
    for (int k : row_choices_) {
      const double g = row_mass_[k - 1];
      row_mass_[k - 1] = 0.0;
      marks_[k - 1] &= static_cast<uint8_t>(~kInRow);
      if (g == 0.0) continue;
      if (!(marks_[k - 1] & kTarget)) {
        marks_[k - 1] |= kTarget;
        targets_.push_back(k);
      }
      double* target = &next_[s.Idx(1, k)];
#pragma GCC unroll 8
      for (int b = 0; b < na; ++b) target[b] = (row[b] * g) + target[b];
    }
  }
  std::sort(targets_.begin(), targets_.end());
  for (int k : targets_) marks_[k - 1] = 0;
  // Cleared, mass_ becomes the next step's empty target.
  for (int n : held_) std::fill_n(&mass_[s.Idx(1, n)], na, 0.0);
  mass_.swap(next_);
  held_.swap(targets_);
  ++age_;
  return sums;
}

AgeSums AgeCohort::Sums(const ModelState& s) const {
  AgeSums sums;
  for (int a = 1; a <= s.na; ++a) {
    for (int n : held_) {
      const int i = s.Idx(a, n);
      if (mass_[i] != 0.0) sums = AddState(s, n, i, mass_[i], sums);
    }
  }
  return sums;
}

AgeSums TotalSums(const ModelState& s) {
  AgeSums sums;
  for (int a = 1; a <= s.na; ++a) {
    for (int n = 1; n <= s.nl; ++n) {
      const int i = s.Idx(a, n);
      if (s.Mu[i] != 0.0) sums = AddState(s, n, i, s.Mu[i], sums);
    }
  }
  return sums;
}

std::vector<AgeRow> AgeProfile(const ModelState& s, int max_age) {
  const AgeSums total = TotalSums(s);
  std::vector<AgeSums> by_age;
  by_age.reserve(static_cast<size_t>(max_age) + 2);
  AgeCohort cohort;
  cohort.Start(s);
  AgeSums young;  // ages 0..max_age
  for (int j = 0; j <= max_age; ++j) {
    by_age.push_back(cohort.Next(s));
    Add(young, by_age.back());
    if (!HoldsOlder(total.firms, total.emp, young)) {
      throw InputError("--max-age", std::to_string(max_age) +
                                        " leaves no firms for the last row: the distribution "
                                        "holds none older than " +
                                        std::to_string(j) +
                                        " (its steps reach no further, or they are fewer than " +
                                        RealText(kHeldShare) +
                                        " of all); the largest --max-age for this model is " +
                                        std::to_string(j - 1));
    }
  }
  by_age.push_back(cohort.Sums(s));
  AgeSums old;
  old.firms = total.firms - young.firms;
  old.exits = total.exits - young.exits;
  old.emp = total.emp - young.emp;
  old.emp_surv = total.emp_surv - young.emp_surv;
  old.jc = total.jc - young.jc;
  old.jd = total.jd - young.jd;
  const double entrants = by_age[0].firms;
  const auto row = [&](int age, const AgeSums& g, double firms_reaching, double emp_next) {
    AgeRow r;
    r.age = age;
    r.firm_share = g.firms / total.firms;
    r.emp_share = g.emp / total.emp;
    r.survival = firms_reaching / entrants;
    r.exit_hazard = g.exits / g.firms;
    r.avgemp = g.emp / g.firms;
    r.jc = g.jc / total.emp;
    r.jd = g.jd / total.emp;
    r.net_growth = emp_next / g.emp_surv - 1.0;
    return r;
  };
  std::vector<AgeRow> rows;
  rows.reserve(static_cast<size_t>(max_age) + 2);
  for (int j = 0; j <= max_age; ++j) {
    rows.push_back(row(j, by_age[j], by_age[j].firms, by_age[j + 1].emp));
  }
  // Next period the older firms are the cohort of age max_age + 1 and the
  // older firms' survivors, moved: in the stationary state the latter
  // employ old.emp less that cohort's employment.
  const AgeSums& first_old = by_age[max_age + 1];
  rows.push_back(row(max_age + 1, old, first_old.firms, old.emp - first_old.emp));
  rows.back().open_ended = true;
  return rows;
}

YoungMoments Young(const ModelState& s, AgeCohort& cohort, double firms, double emp, double jc) {
  AgeSums young;
  cohort.Start(s);
  // Only the ages the distribution holds: after fewer steps than ages 0 to
  // 4, every firm is young.
  bool older = true;
  for (int j = 0; j < kYoungLastAge && older; ++j) {
    Add(young, cohort.Next(s));
    older = HoldsOlder(firms, emp, young);
  }
  if (older) Add(young, cohort.Sums(s));
  YoungMoments y;
  y.exit = young.exits / young.firms;
  y.emp_share = young.emp / emp;
  y.avgemp = young.emp / young.firms;
  y.jc_share = young.jc / jc;
  return y;
}

}  // namespace firm
