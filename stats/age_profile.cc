// stats/age_profile.cc - cohorts moved one period at a time, and their sums.
#include "stats/age_profile.h"

#include <algorithm>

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

// The term of state i with mass m in each sum.
void AddState(const ModelState& s, int i, double m, AgeSums& sums) {
  const int n = i / s.na + 1, k = s.DecN[i];
  const double x = s.DecX[i], l = s.ellgrid[k - 1];
  sums.firms += m;
  sums.exits += m * x;
  sums.emp += m * l;
  sums.emp_surv += (m * (1.0 - x)) * l;
  if (s.DecX[i] == 1) sums.jd += m * l;
  if (k > n) sums.jc += (l - s.ellgrid[n - 1]) * m;
  if (k < n) sums.jd += (s.ellgrid[n - 1] - l) * m;
}

}  // namespace

void AgeCohort::Reserve(const ModelState& s) {
  const size_t states = static_cast<size_t>(s.states()), na = static_cast<size_t>(s.na);
  mass_.resize(states);
  next_.resize(states);
  gathered_.resize(states);
  tra_rows_.resize(na * na);
  columns_.reserve(static_cast<size_t>(s.nl));
  reached_.resize(static_cast<size_t>(s.nl));
}

void AgeCohort::Start(const ModelState& s) {
  const int na = s.na, nl = s.nl, states = s.states();
  Reserve(s);
  std::fill(mass_.begin(), mass_.end(), 0.0);
  std::fill(next_.begin(), next_.end(), 0.0);
  for (int a = 1; a <= na; ++a) {
    for (int b = 1; b <= na; ++b) tra_rows_[(a - 1) * na + (b - 1)] = s.tra[s.Idx(a, b)];
  }
  std::fill(reached_.begin(), reached_.end(), 0);
  reached_[0] = 1;
  for (int i = 0; i < states; ++i) reached_[s.DecN[i] - 1] = 1;
  columns_.clear();
  for (int n = 1; n <= nl; ++n) {
    if (reached_[n - 1]) columns_.push_back(n);
  }
  for (int a = s.p.ent_first; a <= s.p.ent_last; ++a) mass_[a - 1] = s.entmass;
  age_ = 0;
}

void AgeCohort::Next(const ModelState& s) {
  const int na = s.na;
  const int32_t* decn = s.DecN.data();
  const int32_t* decx = s.DecX.data();
  for (int n : columns_) {
    std::fill_n(&gathered_[s.Idx(1, n)], na, 0.0);
    std::fill_n(&next_[s.Idx(1, n)], na, 0.0);
  }
  // The survivors of row a by their choice.
  for (int n : columns_) {
    const double* m = &mass_[s.Idx(1, n)];
    for (int a = 0; a < na; ++a) {
      const int i = s.Idx(a + 1, n);
      if (m[a] == 0.0 || decx[i] == 1) continue;
      gathered_[s.Idx(a + 1, decn[i])] += (1.0 - decx[i]) * m[a];
    }
  }
  for (int a = 1; a <= na; ++a) {
    const double* row = &tra_rows_[(a - 1) * na];
    for (int k : columns_) {
      const double g = gathered_[s.Idx(a, k)];
      if (g == 0.0) continue;
      double* target = &next_[s.Idx(1, k)];
#pragma GCC unroll 8
      for (int b = 0; b < na; ++b) target[b] = (row[b] * g) + target[b];
    }
  }
  mass_.swap(next_);
  ++age_;
}

AgeSums AgeCohort::Sums(const ModelState& s) const {
  AgeSums sums;
  for (int a = 1; a <= s.na; ++a) {
    for (int n : columns_) {
      const int i = s.Idx(a, n);
      if (mass_[i] != 0.0) AddState(s, i, mass_[i], sums);
    }
  }
  return sums;
}

AgeSums TotalSums(const ModelState& s) {
  AgeSums sums;
  for (int a = 1; a <= s.na; ++a) {
    for (int n = 1; n <= s.nl; ++n) {
      const int i = s.Idx(a, n);
      if (s.Mu[i] != 0.0) AddState(s, i, s.Mu[i], sums);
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
  for (int j = 0; j <= max_age + 1; ++j) {
    if (j > 0) cohort.Next(s);
    by_age.push_back(cohort.Sums(s));
    if (j <= max_age) Add(young, by_age.back());
  }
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

YoungMoments Young(const ModelState& s, AgeCohort& cohort, double emp, double jc) {
  AgeSums young;
  cohort.Start(s);
  for (int j = 0; j <= kYoungLastAge; ++j) {
    if (j > 0) cohort.Next(s);
    Add(young, cohort.Sums(s));
  }
  YoungMoments y;
  y.exit = young.exits / young.firms;
  y.emp_share = young.emp / emp;
  y.avgemp = young.emp / young.firms;
  y.jc_share = young.jc / jc;
  return y;
}

}  // namespace firm
