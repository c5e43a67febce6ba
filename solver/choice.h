// solver/choice.h - choosing employment for one productivity point.
//
// The value of choice k is v(k) = (base(k) + bc) - bill(k), with
// base(k) = e * powl(k) - cf fixed for a solve (e = exp(agrid(a)),
// powl(k) = ellgrid(k)^alpha, bill(k) = ellgrid(k) * wage) and bc = beta * c
// the Bellman step's continuation term. The choice is the first k (lowest index)
// whose value is largest: a running best from -inf that moves only on a
// strictly greater value. A NaN is never chosen; all-NaN or all -inf values
// give index 1 with value -inf.
//
// RowChooser evaluates only the choices that can attain the maximum. In exact
// arithmetic v(k) - v(j) = U(k) - U(j) with U = base - bill, whatever bc is;
// each computed v is within 2.01u (|base| + |bc| + |bill|) of the exact one
// (u = 2^-53), and gap(k) = fl(base(k) - bill(k)) within u (|base| + |bill|)
// of U(k). So a choice whose gap lies more than 8u (B + |bc| + L) below the
// largest gap, with B and L bounds on |base| and |bill|, has a value strictly
// below the maximum and cannot be chosen. The threshold applied is wider:
// the candidates are the k with
//   gap(k) >= largest gap - (8u (S + bc_limit) + 1e-300),
// where S = (|e| max |powl| + |cf| + max |bill|) (1 + 2^-40) >= B + L, and
// bc_limit >= |bc| is the largest continuation term they serve. They are
// found again, with bc_limit = 2 |bc| + S, only when |bc| exceeds it, so bc
// can rise towards its fixed point over the Bellman steps of a solve with few
// rebuilds. The 1e-300 covers results flushed to zero (solves run with
// flush-to-zero on), where the relative bounds do not hold. The candidates
// are scanned in increasing k, which keeps the first-maximum rule; their
// values are computed exactly as in the full scan, so the result is the same
// bits. A non-finite bc, or inputs with S not below 1e300 (a NaN or an
// infinity among them, or values near overflow), take the full scan. The
// bound rests only on IEEE rounding, so it holds for every parameter value
// and grid size.
#pragma once

#include <cstdint>

#include "core/lanes.h"

namespace firm {

struct Best {
  double value;
  int32_t index;  // 1-based
};

// The first maximum of v(1..nl).
Best FirstMaximum(const double* v, int nl);
// Fills v(1..nl) = (base + bc) - bill and returns its first maximum.
Best ValuesAndMaximum(const double* base, double bc, const double* bill, double* v, int nl);
// The same in the lanes of one instruction set (which must be supported),
// for tests that compare them: every width gives the same result.
Best FirstMaximum(lanes::Isa isa, const double* v, int nl);
Best ValuesAndMaximum(lanes::Isa isa, const double* base, double bc, const double* bill, double* v,
                      int nl);

// Largest |powl| and |bill| over the choices (NaN when one is NaN), shared
// by the rows of a solve.
struct ChoiceScale {
  double powl = 0.0;
  double bill = 0.0;
};
ChoiceScale ScaleOf(const double* powl, const double* bill, int nl);

// The tables of one row live in storage the caller sizes once: `base`, `gap`
// and `values` of nl doubles, `candidates` of nl indices.
struct RowStorage {
  double* base;
  double* gap;
  double* values;  // scratch of the full scan
  int32_t* candidates;
};

class RowChooser {
 public:
  // Sets base(k) = e * powl(k) - cf; `bill` and the storage must outlive the
  // chooser's use.
  void Reset(int nl, RowStorage storage, double e, const double* powl, double cf,
             const double* bill, ChoiceScale scale);
  // The same base with new values in `bill` (a new wage) and their scale.
  void NewBill(ChoiceScale scale);
  // The first maximum of v for continuation term bc.
  Best Choose(double bc);
  double base(int k) const { return base_[k - 1]; }  // 1-based

 private:
  void FindCandidates(double bc_limit);

  int nl_ = 0;
  double e_ = 0.0, cf_ = 0.0;
  const double* bill_ = nullptr;
  double* base_ = nullptr;
  double* gap_ = nullptr;  // fl(base - bill)
  double* values_ = nullptr;
  int32_t* candidates_ = nullptr;
  double top_gap_ = 0.0;  // the largest gap
  double scale_ = 0.0;    // S, a bound on B + L
  bool finite_ = false;   // base, bill and gap all finite
  double bc_limit_ = -1;  // candidates hold for |bc| <= bc_limit_
  int count_ = 0;
};

}  // namespace firm
