// core/params.cc - the parameter table, entrant band and range checks.
#include "core/params.h"

#include <cmath>
#include <limits>

#include "core/real_text.h"

namespace firm {
namespace {

// Describes each model parameter by a row of one constant table, and holds, checks and sets values
// through those rows rather than by code of its own for each name. A value is first held in its
// class's precision, then range-checked as held, then stored in a Parameters. Resolved fills
// entrant indices still at 0 from the grid's method, span and size, and Validate comes after it,
// since it refuses a 0 index. The functions share no state but the table, which never changes, and
// failures come back as text, empty meaning allowed.
constexpr double kInf = std::numeric_limits<double>::infinity();
using P = Parameters;

// name, class, field, bounds (lo, hi, lo open, hi open), range text, meaning
constexpr ParamInfo kTable[] = {
    {"beta", ParamClass::kSingle, &P::beta, nullptr, 0, 1, true, true, "0 < beta < 1",
     "discount factor on the continuation value"},
    {"alpha", ParamClass::kSingle, &P::alpha, nullptr, 0, 1, true, true, "0 < alpha < 1",
     "exponent of employment in production"},
    {"cf", ParamClass::kDouble, &P::cf, nullptr, 0, kInf, false, true, ">= 0",
     "fixed cost paid each period"},
    {"rho", ParamClass::kSingle, &P::rho, nullptr, -1, 1, true, true, "-1 < rho < 1",
     "persistence of log productivity"},
    {"abar", ParamClass::kSingle, &P::abar, nullptr, -kInf, kInf, true, true, "any",
     "constant of the log-productivity process"},
    {"sigma", ParamClass::kSingle, &P::sigma, nullptr, 0, kInf, true, true, "> 0",
     "s.d. of the productivity innovation"},
    {"ce_entry", ParamClass::kSingle, &P::ce_entry, nullptr, -kInf, kInf, true, true, "any",
     "free entry: mean entrant value W(.,1) = -ce_entry; entry costs cf - ce_entry"},
    {"wage_step", ParamClass::kSingle, &P::wage_step, nullptr, 0, kInf, true, true, "> 0",
     "fixed-step wage update: wage += free-entry error * wage_step"},
    {"tolWage", ParamClass::kDouble, &P::tolWage, nullptr, 0, kInf, true, true, "> 0",
     "tolerance on the free-entry error"},
    {"maxitWage", ParamClass::kInteger, nullptr, &P::maxitWage, 1, 1e7, false, false,
     "1 to 10000000", "cap on wage iterations"},
    {"tolV", ParamClass::kDouble, &P::tolV, nullptr, 0, kInf, true, true, "> 0",
     "tolerance of the value iteration"},
    {"tolMu", ParamClass::kDouble, &P::tolMu, nullptr, 0, kInf, true, true, "> 0",
     "tolerance of the distribution iteration"},
    {"maxitV", ParamClass::kInteger, nullptr, &P::maxitV, 1, 1e7, false, false, "1 to 10000000",
     "cap on Bellman steps per solve"},
    {"maxitMu", ParamClass::kInteger, nullptr, &P::maxitMu, 1, 1e7, false, false, "1 to 10000000",
     "cap on distribution steps"},
    {"na", ParamClass::kInteger, nullptr, &P::na, 2, 10000, false, false, "2 to 10000",
     "productivity grid points"},
    {"nl", ParamClass::kInteger, nullptr, &P::nl, 3, 1e6, false, false,
     "3 to 1000000, na*nl <= 50000000", "employment grid points"},
    {"ell_max", ParamClass::kDouble, &P::ell_max, nullptr, 1, kInf, true, true, "> 1",
     "largest employment level"},
    {"wage", ParamClass::kDouble, &P::wage, nullptr, 0, kInf, true, true, "> 0",
     "fixed mode: the wage of the solve; wage mode: the first wage"},
    {"ent_first", ParamClass::kInteger, nullptr, &P::ent_first, 1, 10000, false, false,
     "1 <= ent_first <= ent_last", "first entrant productivity index (6 when na = 20)"},
    {"ent_last", ParamClass::kInteger, nullptr, &P::ent_last, 1, 10000, false, false,
     "ent_last <= na", "last entrant productivity index (13 when na = 20)"},
    {"wage_method",
     ParamClass::kWord,
     nullptr,
     nullptr,
     0,
     0,
     false,
     false,
     "step or bracket",
     "wage update: step (the fixed step; files write it seed, which is read too) or bracket "
     "(root finder; use it for sweeps)",
     {"seed", "bracket"},
     [](const P& p) { return static_cast<int>(p.wage_method); },
     [](P& p, int w) { p.wage_method = static_cast<WageMethod>(w); },
     {"step", nullptr}},
    {"disutility", ParamClass::kSingle, &P::disutility, nullptr, 0, kInf, true, true, "> 0",
     "household's weight on labour (utility log C - disutility L); wage mode's MM"},
    {"dist_rule",
     ParamClass::kWord,
     nullptr,
     nullptr,
     0,
     0,
     false,
     false,
     "cell or total",
     "distribution stops when the largest (cell) or summed (total) change <= tolMu",
     {"cell", "total"},
     [](const P& p) { return static_cast<int>(p.dist_rule); },
     [](P& p, int w) { p.dist_rule = static_cast<DistRule>(w); }},
    {"tauchen_m", ParamClass::kDouble, &P::tauchen_m, nullptr, 0, kInf, true, true, "> 0",
     "Tauchen's grid spans mean +- tauchen_m s.d. of log productivity"},
    {"grid_method",
     ParamClass::kWord,
     nullptr,
     nullptr,
     0,
     0,
     false,
     false,
     "tauchen or rouwenhorst",
     "productivity discretisation (rouwenhorst: exact persistence and variance)",
     {"tauchen", "rouwenhorst"},
     [](const P& p) { return static_cast<int>(p.grid_method); },
     [](P& p, int w) { p.grid_method = static_cast<GridMethod>(w); }},
    {"hire_cost", ParamClass::kDouble, &P::hire_cost, nullptr, 0, kInf, false, true, ">= 0",
     "cost per worker hired, in units of the wage"},
    {"fire_cost", ParamClass::kDouble, &P::fire_cost, nullptr, 0, kInf, false, true, ">= 0",
     "cost per worker separated, in units of the wage; paid too on the workforce of a firm that "
     "exits"},
    {"output_tax", ParamClass::kDouble, &P::output_tax, nullptr, 0, 1, false, true,
     "0 <= output_tax < 1", "share of production taken as a tax"},
    {"exit_shock", ParamClass::kDouble, &P::exit_shock, nullptr, 0, 1e6, false, false,
     "0 <= exit_shock <= 1e6",
     "scale of the extreme-value taste shocks on the exit choice (0: exit exactly when the "
     "continuation value is below the exit value; at 1e6 exit is a coin toss, and a larger "
     "scale would leave the firms' choices to the rounding of its option value)"},
    {"cost_treatment",
     ParamClass::kWord,
     nullptr,
     nullptr,
     0,
     0,
     false,
     false,
     "transfer or resource",
     "adjustment costs: transfers to the household, or resources net output deducts",
     {"transfer", "resource"},
     [](const P& p) { return static_cast<int>(p.cost_treatment); },
     [](P& p, int w) { p.cost_treatment = static_cast<CostTreatment>(w); }},
    {"dist_method",
     ParamClass::kWord,
     nullptr,
     nullptr,
     0,
     0,
     false,
     false,
     "iterate, solve or grouped",
     "stationary distribution: iterate (the original order), solve (sparse LU of (I - T) mu = E) "
     "or grouped (iterate, mass per chosen level first)",
     {"iterate", "solve", "grouped"},
     [](const P& p) { return static_cast<int>(p.dist_method); },
     [](P& p, int w) { p.dist_method = static_cast<DistMethod>(w); }},
};

}  // namespace

// On a span of 6 sd, z lies (z + 3)(na - 1) / 6 steps above the first point: 10(na - 1) / 38 for
// -27/19 and 24(na - 1) / 38 for 15/19. Adding 19, half the divisor, makes the integer division
// round to nearest, and the leading 1 makes the index 1-based. At na = 20 the quotients are 209 /
// 38 = 5 and 475 / 38 = 12.
EntrantRange EntrantBand(int na) {
  // The points nearest standardised productivity -27/19 .. 15/19 on a grid
  // of mean +- 3 sd (integer arithmetic: 6..13 at na = 20).
  return {1 + (10 * (na - 1) + 19) / 38, 1 + (24 * (na - 1) + 19) / 38};
}

namespace {

// The index (1..na) of the point nearest standardised productivity z on a
// grid that spans mean +- w sd in equal steps.
int NearestPoint(double z, double w, int na) {
  // Steps above the first point, rounded to nearest with halves going up. With z = -27/19, w = 2
  // and na = 20 this is floor(2.75 + 0.5) = 3, so point 4.
  const double x = std::floor((z + w) * (na - 1) / (2.0 * w) + 0.5);
  // Written as a negation so that a NaN, which fails every comparison, is caught too. Both this
  // test and the next must precede the cast, because converting a NaN or a double outside int's
  // range is undefined.
  if (!(x >= 0.0)) return 1;  // below the grid, or not a number
  if (x > na - 1) return na;
  return 1 + static_cast<int>(x);
}

}  // namespace

// Can meet values not yet validated, since it runs inside Resolved: a tauchen_m of 0, for example,
// gives infinite positions, which NearestPoint clamps to 1 and na.
EntrantRange EntrantBand(const Parameters& p) {
  const bool rouwenhorst = p.grid_method == GridMethod::kRouwenhorst;
  // A grid of fewer than two points has no step to measure, so it takes the integer rule, which
  // gives 1..1 at na = 1. The exact comparison with 3.0 keeps the default span out of
  // floating-point rounding.
  if (p.na < 2 || (!rouwenhorst && p.tauchen_m == 3.0)) return EntrantBand(p.na);
  // Tauchen spans tauchen_m sd, Rouwenhorst sqrt(na - 1) sd: the same band
  // of z = (a - mean) / sd sits on other indices.
  const double w = rouwenhorst ? std::sqrt(static_cast<double>(p.na - 1)) : p.tauchen_m;
  // For Rouwenhorst at na = 20, w is about 4.36 and the band is 7..12, narrower in points than
  // Tauchen's 6..13 because the grid spans more sd.
  return {NearestPoint(-27.0 / 19.0, w, p.na), NearestPoint(15.0 / 19.0, w, p.na)};
}

// Each end is filled separately, so ent_first = 3 with ent_last = 0 gives 3..13 on the default
// grid. The band depends on na, grid_method and tauchen_m, so those must be final first: an index
// once filled is no longer 0 and does not follow a later change of grid.
Parameters Resolved(Parameters p) {
  const EntrantRange band = EntrantBand(p);
  if (p.ent_first == 0) p.ent_first = band.first;
  if (p.ent_last == 0) p.ent_last = band.last;
  return p;
}

const char* ClassName(ParamClass c) {
  switch (c) {
    case ParamClass::kSingle:
      return "single";
    case ParamClass::kDouble:
      return "double";
    case ParamClass::kInteger:
      return "integer";
    case ParamClass::kWord:
      return "word";
  }
  // Reached only by a value outside the four enumerators.
  return "";
}

// The span views static storage, so it and pointers to its rows stay valid for the whole run.
std::span<const ParamInfo> ParameterTable() { return kTable; }

// A linear scan for an exact, case-sensitive match.
const ParamInfo* FindParameter(std::string_view name) {
  for (const ParamInfo& info : kTable) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

const char* ModeName(Mode m) { return m == Mode::kWage ? "wage" : "fixed"; }

// Only for rows of class word: get_word is null in the others. The number indexes words directly,
// so a row's words must stand in the order of its enumerators. For the fixed wage step this gives
// "seed", not the synonym "step".
const char* WordOf(const ParamInfo& info, const Parameters& p) {
  return info.words[info.get_word(p)];
}

// Unused slots are null and must be tested before the comparison, which would otherwise read a
// string through a null pointer. "seed" and "step" both give 0, the value of
// WageMethod::kFixedStep.
int WordNumber(const ParamInfo& info, std::string_view text) {
  for (int w = 0; w < kMaxWords; ++w) {
    if (info.words[w] && text == info.words[w]) return w;
    if (info.synonyms[w] && text == info.synonyms[w]) return w;
  }
  return -1;
}

// Rounding comes before the range check and can change its outcome: 0.99999999 for beta becomes 1
// as a float, which the open bound then refuses.
double Hold(const ParamInfo& info, double x) {
  return info.cls == ParamClass::kSingle ? Widen(static_cast<float>(x)) : x;
}

// The null members of the row select the destination, so one call writes one field. The casts to
// int drop a fraction and are defined only within int's range, so held must be checked beforehand;
// set_word casts its number to the enum without a check.
void SetHeld(const ParamInfo& info, double held, Parameters& p) {
  if (info.real) p.*info.real = held;
  if (info.integer) p.*info.integer = static_cast<int>(held);
  if (info.set_word) info.set_word(p, static_cast<int>(held));
}

std::string CheckRange(const ParamInfo& info, double x) {
  // Needed ahead of the bounds, since an open infinite bound alone would answer a NaN or infinity
  // with a misleading reason.
  if (!std::isfinite(x)) return "must be finite";
  const bool lo_ok = info.lo_open ? x > info.lo : x >= info.lo;
  const bool hi_ok = info.hi_open ? x < info.hi : x <= info.hi;
  if (lo_ok && hi_ok) return {};
  if (std::isfinite(info.lo) && std::isfinite(info.hi)) {
    // Integer bounds are stored as doubles, such as 1e7, and are printed through long long to read
    // 10000000. The wording "1 to 10000000" includes both ends, which holds because integer rows
    // have closed bounds.
    if (info.cls == ParamClass::kInteger) {
      return "must be " + std::to_string(static_cast<long long>(info.lo)) + " to " +
             std::to_string(static_cast<long long>(info.hi));
    }
    return "must be " + std::string(info.lo_open ? "> " : ">= ") + RealText(info.lo) + " and " +
           (info.hi_open ? "< " : "<= ") + RealText(info.hi);
  }
  // At least one bound is infinite here, and a finite x cannot break an infinite one, so the side
  // that failed has a finite bound to print.
  if (!lo_ok) return "must be " + std::string(info.lo_open ? "> " : ">= ") + RealText(info.lo);
  return "must be " + std::string(info.hi_open ? "< " : "<= ") + RealText(info.hi);
}

// Reports the first failure only, in table order, with the relations between parameters after the
// single ranges.
std::string Validate(const Parameters& p) {
  for (const ParamInfo& info : kTable) {
    const double x = info.real ? p.*info.real : info.integer ? p.*info.integer : 0.0;
    // A word has no numeric field: x is just the filler 0.0 and the row's bounds are unused zeros.
    if (info.cls == ParamClass::kWord) continue;
    if (std::string why = CheckRange(info, x); !why.empty()) {
      return std::string(info.name) + ": " + why;
    }
  }
  // The product is taken in 64 bits because na and nl within their own ranges can reach 10^10,
  // past int. Passing this test is what lets ModelState compute na * nl and its indices in int.
  // The limit is also spelled out in the message below and in nl's range text, so the three must
  // change together.
  if (static_cast<int64_t>(p.na) * p.nl > kMaxStates) {
    return "nl: na*nl = " + std::to_string(static_cast<int64_t>(p.na) * p.nl) +
           " states, more than 50000000";
  }
  // With ent_first at least 1 from its own range, this test and the next establish 1 <= ent_first
  // <= ent_last <= na. ModelState::Reset relies on that order when it divides by ent_last -
  // ent_first + 1.
  if (p.ent_last > p.na) {
    return "ent_last: " + std::to_string(p.ent_last) + " is beyond na = " + std::to_string(p.na);
  }
  if (p.ent_first > p.ent_last) {
    return "ent_first: " + std::to_string(p.ent_first) +
           " is above ent_last = " + std::to_string(p.ent_last);
  }
  return {};
}

}  // namespace firm
