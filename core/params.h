// core/params.h - the parameters of one model, with their classes and ranges.
//
// A decimal parameter of class "single" holds the float value of the decimal,
// widened to double (beta is 0.800000011920929, not 0.8): results depend on it
// to the last digit, and a value read from text is held the same way, so
// beta=0.8 gives the default. Class "double" holds the nearest double.
// Parameters is a plain value: a run copies it, a sweep varies copies of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace firm {

constexpr double Widen(float x) { return static_cast<double>(x); }

// Which flow a run takes: the free-entry wage, or a solve at a given wage.
enum class Mode { kWage, kFixed };

// How the wage iteration moves the wage: the fixed step of the original
// program, or a bracketing root finder on the free-entry error. In text they
// are "step" and "bracket"; config files and records write the fixed step as
// "seed", its earlier word, which is read too.
enum class WageMethod { kFixedStep, kBracket };

// When the distribution iteration stops: when the largest change of a
// state's mass is at most tolMu (cell), or the sum of the changes (total).
enum class DistRule { kCell, kTotal };

// How the stationary distribution is found: by iterating the step from an
// empty industry in the fixed order of the original program (iterate), by a
// sparse solve of (I - T) mu = E (solve), or by iterating the step with each
// source row's surviving mass added per chosen level before it is spread
// over next productivities (grouped; fewer products, its own last bits).
enum class DistMethod { kIterate, kSolve, kGrouped };

// How the productivity process is discretised: Tauchen's method on
// mean +- tauchen_m sd, or Rouwenhorst's on mean +- sqrt(na - 1) sd.
enum class GridMethod { kTauchen, kRouwenhorst };

// What the costs of hiring and firing are to the household: transfers it
// receives back (net output keeps them), or resources used up (net output
// deducts them). In text "transfer" and "resource".
enum class CostTreatment { kTransfer, kResource };

struct Parameters {
  double beta = Widen(0.8f);         // discount factor on the continuation value
  double alpha = Widen(0.64f);       // exponent of employment in production
  double cf = 18.0;                  // fixed cost paid each period
  double rho = Widen(0.93f);         // persistence of log productivity
  double abar = Widen(0.076f);       // constant of the log-productivity process
  double sigma = Widen(0.253f);      // s.d. of the productivity innovation
  double ce_entry = Widen(8.4555f);  // free entry: mean entrant value = -ce_entry
  double wage_step = Widen(0.01f);   // fixed-step wage update: wage += error * wage_step
  double tolWage = 1e-4;             // free-entry tolerance
  int maxitWage = 100;               // cap on wage iterations
  double tolV = 1e-6;                // value iteration tolerance
  double tolMu = 1e-6;               // distribution iteration tolerance
  int maxitV = 10000;                // cap on Bellman steps per solve
  int maxitMu = 10000;               // cap on distribution steps
  int na = 20;                       // productivity grid points
  int nl = 250;                      // employment grid points
  double ell_max = 5000.0;           // largest employment level
  double wage = 1.0;                 // fixed mode: the wage; wage mode: the first wage
  // Entrant productivity indices; 0 means the band nearest the default one in
  // standardised productivity (EntrantBand), resolved when a model is built.
  int ent_first = 0;
  int ent_last = 0;
  WageMethod wage_method = WageMethod::kFixedStep;
  // The household's weight on labour: utility log C - disutility * L, so
  // wage mode's scale is MM = wage / (YNet * disutility).
  double disutility = Widen(1.362258f);
  DistRule dist_rule = DistRule::kCell;
  double tauchen_m = 3.0;  // Tauchen's grid spans mean +- tauchen_m sd
  GridMethod grid_method = GridMethod::kTauchen;
  // Policy: costs per worker hired and separated, in units of the wage (a
  // firm that exits separates its whole workforce), and a tax on output.
  double hire_cost = 0.0;
  double fire_cost = 0.0;
  double output_tax = 0.0;
  // Scale of the extreme-value taste shocks on the stay/exit choice; 0 is
  // the hard exit (exit exactly when the continuation value is below the
  // exit value).
  double exit_shock = 0.0;
  CostTreatment cost_treatment = CostTreatment::kTransfer;
  DistMethod dist_method = DistMethod::kIterate;
};

// The default entrant band: the grid points nearest standardised
// productivity z = (a - mean) / sd from -27/19 to 15/19 (points 6 and 13 of
// the default grid), sd that of the process's stationary distribution.
struct EntrantRange {
  int first, last;
};
// On Tauchen's grid of mean +- 3 sd with na points (6..13 at na = 20), in
// integers.
EntrantRange EntrantBand(int na);
// On p's grid (method, span and na); at Tauchen with tauchen_m = 3 the
// integer rule above, bit for bit.
EntrantRange EntrantBand(const Parameters& p);
// p with ent_first and ent_last filled in where they are 0.
Parameters Resolved(Parameters p);

// How a parameter's text is read and held.
enum class ParamClass { kSingle, kDouble, kInteger, kWord };
const char* ClassName(ParamClass c);

// The most words a word parameter takes.
inline constexpr int kMaxWords = 3;

// One entry of the parameter table: exactly one of `real` and `integer` is
// set, except for a word parameter, whose value is one of `words` (the
// unused ones nullptr), got and set by its number; `synonyms` holds another
// word read as the same number, where there is one. Files write `words`.
// Bounds apply to the held value; an infinite bound is no bound.
struct ParamInfo {
  const char* name;
  ParamClass cls;
  double Parameters::*real;
  int Parameters::*integer;
  double lo, hi;
  bool lo_open, hi_open;
  const char* range;  // the allowed values, as users read them
  const char* meaning;
  const char* words[kMaxWords] = {nullptr, nullptr, nullptr};
  int (*get_word)(const Parameters&) = nullptr;
  void (*set_word)(Parameters&, int) = nullptr;
  const char* synonyms[kMaxWords] = {nullptr, nullptr, nullptr};
};

// Every parameter, in the order of the CSV record and of config files.
std::span<const ParamInfo> ParameterTable();
// The entry named `name`, or nullptr.
const ParamInfo* FindParameter(std::string_view name);

// The word p's parameter `info` holds.
const char* WordOf(const ParamInfo& info, const Parameters& p);
// The number of `text` among the parameter's words or their synonyms, or -1.
int WordNumber(const ParamInfo& info, std::string_view text);
const char* ModeName(Mode m);

// x held by the parameter's class: a single rounded to the nearest float and
// widened, anything else as it is.
double Hold(const ParamInfo& info, double x);
// Sets p's parameter to a held value (an integer as its double, a word as
// its number).
void SetHeld(const ParamInfo& info, double held, Parameters& p);

// Empty when the held value x lies in the parameter's own range, else the
// reason ("must be > 0", "must be finite").
std::string CheckRange(const ParamInfo& info, double x);
// Empty when every value and the relations between them are allowed (na*nl,
// the entrant band within 1..na), else "NAME: reason". Run on resolved values.
std::string Validate(const Parameters& p);

inline constexpr int64_t kMaxStates = 50'000'000;

}  // namespace firm
