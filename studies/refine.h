// studies/refine.h - one model at a sequence of grids: how much each statistic moves.
//
// The levels are values of na (and, when given, of nl with them, value for
// value), at least two, strictly increasing. The model is solved at each
// level as a sweep point is (the entrant band follows na by the default
// rule unless the model gives it), one record each. The table holds, for
// every statistic of the mode, its value at each level, the change between
// the last two levels and that change relative to the last value; the
// statistics whose relative change exceeds 1 % are the ones the grid still
// moves.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "program/record.h"
#include "stats/stat_fields.h"
#include "sweep/sweep_plan.h"
#include "tasks/done_count.h"

namespace firm::studies {

inline constexpr double kRefineTolerance = 0.01;

// The productivity grids refine solves when none are given, and them as
// the command line spells them ("20,40,80,160").
const std::vector<int>& DefaultLevels();
std::string DefaultLevelsText();

// The plan: the levels as an na axis with nl zipped to it. Throws InputError
// ("--levels ...", "--nl-levels ...", the levels shown as given or, for
// typed values, joined by commas).
sweep::SweepPlan MakeRefinePlan(const ModelSpec& model, const sweep::AxisInput& na_levels,
                                const sweep::AxisInput* nl_levels, int workers);
// "20,40,80,160" as na's levels; "--nl-levels" likewise for nl.
sweep::AxisInput LevelsFromText(const char* name, const std::string& text);

// A level's name in the tables and frames of levels: "na=40", or
// "na=40 nl=500" when the levels set nl too.
std::string LevelName(int na, int nl, bool with_nl);

struct RefineTable {
  std::vector<Record> records;    // in level order
  std::vector<int> na, nl;        // each level's grid
  std::vector<uint8_t> warnings;  // each level's warnings, as WarningBits
  struct Line {
    const StatField* stat;
    std::vector<double> values;  // per level
    double change, relative;     // between the last two levels
  };
  std::vector<Line> lines;  // the statistics of the mode
  // Those whose relative change is above kRefineTolerance (or not a number).
  std::vector<const StatField*> Moving() const;
};

// Solves every level on the plan's workers of the job; `poll` as in Job::Map,
// each level taken adding one to `solved`. Returns with fewer records than
// levels only when stopped.
RefineTable Refine(const sweep::SweepPlan& plan, const std::function<bool()>& poll,
                   tasks::Job& job = tasks::Alone(), tasks::DoneCount* solved = nullptr);

// The levels of several plans with the same count in one Map over the job:
// task t solves level t / P of plan t % P (P plans), its result numbered t.
// One table per plan, each with fewer records than levels only when stopped.
std::vector<RefineTable> RefineTogether(const std::vector<const sweep::SweepPlan*>& plans,
                                        const std::function<bool()>& poll, tasks::Job& job,
                                        tasks::DoneCount* solved = nullptr);

}  // namespace firm::studies
