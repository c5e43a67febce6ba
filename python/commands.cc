// python/commands.cc - the module's calls over the library.
#include "python/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "calibrate/calibration.h"
#include "input/model_spec.h"
#include "input/param_text.h"
#include "program/flows.h"
#include "program/record.h"
#include "program/warnings.h"
#include "python/calls.h"
#include "python/interrupt.h"
#include "python/solution.h"
#include "python/values.h"
#include "studies/ages.h"
#include "studies/compare.h"
#include "studies/refine.h"
#include "studies/shock.h"
#include "studies/simulate.h"
#include "studies/solve_folder.h"
#include "studies/solved_models.h"
#include "studies/transition.h"
#include "studies/transition_checks.h"
#include "sweep/sweep_plan.h"
#include "tasks/done_count.h"
#include "tasks/memory.h"
#include "tasks/pool.h"

namespace firm::python {

// Carries out the module's Python calls: keywords are read into a model, plan or problem with the
// GIL held, the library runs inside an Unlocked block, and the results become frames, dicts or a
// Solution once the GIL is back. Stops travel in three ways: Solve uses InterruptStops, the calls
// with progress= use a Poll whose Raise throws the kept exception, and Transition, Shock and
// Simulate leave the error pending behind NoInterrupt. That exception is thrown before any warning
// is given or result is built. Callbacks on worker threads write only to buffers allocated
// beforehand, since they may not touch Python objects.
Solution Solve(const py::object& mode, const py::object& jobs, const py::dict& parameters) {
  const ModelSpec spec = SpecOf("solve", mode, parameters);
  const Parameters p = spec.Checked();
  const int workers = WorkersOf(jobs);
  // Only the grid sizes are read from this, to decide whether the solver's steps are split over
  // helpers; the solve itself is given p.
  const Parameters grid = Resolved(p);
  AsMemoryError([&] { studies::CheckModelMemory(p); });
  std::shared_ptr<Run> solved;
  // A round ends with `solved` set, with an exception, or with a Ctrl-C that the user's handler
  // absorbed. Only the last starts another round, with a new InterruptStops and a run taken from
  // the spares again.
  for (;;) {
    InterruptStops interrupt;
    {
      // The inner block ends before any Python function is called again. `interrupt` is declared
      // outside it, so its flag outlives the solve and it is made and destroyed with the GIL held.
      Unlocked unlocked;
      std::unique_ptr<Run> run = Spares().Take();
      try {
        // On a worker of a pool whose spare workers help its steps; the
        // interrupt stops it between two steps, and the pool drops a solve
        // stopped: then none is shared.
        if (!StepsSplit(grid.na, grid.nl)) {
          SolveQuietly(spec.mode, p, run, interrupt.flag());
          // Shared only after SolveQuietly has returned. When it throws SolveStopped this line is
          // skipped and `solved` stays empty, which is how the code after the block recognises a
          // stopped solve.
          solved = Spares().Share(std::move(run));
        } else if (tasks::RunHelped(workers, grid.na, grid.nl, [&](tasks::Worker& worker) {
                     SolveQuietly(spec.mode, p, run, interrupt.flag(), &worker.Splitter());
                   })) {
          solved = Spares().Share(std::move(run));
        }
      } catch (const SolveStopped&) {
        // Ctrl-C, or the exit, which never comes back here
      }
    }
    if (solved) break;
    if (!interrupt.interrupted()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    // Without an interrupt the first test is enough and throws the KeyboardInterrupt set above.
    // With one, PyErr_CheckSignals runs the Python handler here, the GIL held: nonzero means that
    // it raised, and that exception is thrown; zero lets the loop go round again.
    if (!interrupt.interrupted() || PyErr_CheckSignals() != 0) throw py::error_already_set();
    // A handler of the user's took Ctrl-C without raising: the solve goes on.
  }
  Solution sol(std::move(solved));
  // Under a warnings filter that turns warnings into errors this throws, and the caller gets the
  // exception instead of the solution. The same holds for each call below that warns before it
  // returns.
  Warn(RunWarnings(sol.run()), CallText("solve", ModeName(spec.mode), parameters, p));
  return sol;
}

// A frame of records, column by column from the record's table: the
// point int64, a real column float64 (NaN where a statistic is not of the
// mode), an integer column int64, a word column its words (object). Made
// with the GIL; Put fills the columns in place without it, so a sweep holds
// about what its frame holds.
class RecordFrame {
 public:
  // Allocates one buffer per record column, chosen by its kind, with `rows` entries each. The
  // arrays are not initialised, so a row has meaning only after Put has written it.
  explicit RecordFrame(size_t rows) : point_(static_cast<py::ssize_t>(rows)) {
    for (const RecordColumn& c : RecordColumns()) {
      Column column;
      column.kind = c.kind;
      if (c.kind == ColumnKind::kReal) column.reals = py::array_t<double>(point_.size());
      if (c.kind == ColumnKind::kInteger) column.integers = py::array_t<int64_t>(point_.size());
      if (c.kind == ColumnKind::kWord) column.words.resize(rows);
      columns_.push_back(std::move(column));
    }
    // The raw pointers are taken here, while the GIL is held, because mutable_data goes through
    // the Python array object. Put then uses plain memory and needs no GIL.
    for (Column& c : columns_) {
      if (c.kind == ColumnKind::kReal) c.real = c.reals.mutable_data();
      if (c.kind == ColumnKind::kInteger) c.integer = c.integers.mutable_data();
    }
    at_point_ = point_.mutable_data();
  }

  // Row j; on any thread, without the GIL, never twice at once for one row.
  void Put(size_t j, int64_t point, const Record& record) {
    at_point_[j] = point;
    // columns_ was filled in the order of RecordColumns(), so the same index c selects both the
    // column here and the value in the record.
    for (size_t c = 0; c < columns_.size(); ++c) {
      Column& column = columns_[c];
      if (column.kind == ColumnKind::kReal) {
        column.real[j] = record.Real(c).value_or(std::nan(""));
      } else if (column.kind == ColumnKind::kInteger) {
        column.integer[j] = record.Integer(c);
      } else {
        column.words[j] = record.Word(c);  // the tables' own words, which live on
      }
    }
  }

  // Hands pandas the arrays that Put filled; copy=False asks it not to duplicate them. The words
  // are the exception: they are held as C strings and become Python strings only here, where the
  // GIL is held. The dict keeps insertion order, so the frame shows the point first and then the
  // record's columns in table order.
  py::object Frame() const {
    const py::object pandas = py::module_::import("pandas");
    py::dict data;
    data["point"] = point_;
    const std::span<const RecordColumn> names = RecordColumns();
    for (size_t c = 0; c < columns_.size(); ++c) {
      const Column& column = columns_[c];
      const py::str name(names[c].name);
      if (column.kind == ColumnKind::kReal) {
        data[name] = column.reals;
      } else if (column.kind == ColumnKind::kInteger) {
        data[name] = column.integers;
      } else {
        py::list words;
        for (const char* w : column.words) words.append(py::str(w));
        // The dtype is given because pandas.array would otherwise infer its own string type from a
        // list of str.
        data[name] = pandas.attr("array")(words, py::arg("dtype") = "object");
      }
    }
    return pandas.attr("DataFrame")(data, py::arg("copy") = false);
  }

 private:
  // One of reals, integers and words is in use, as `kind` says; the others stay empty. The raw
  // pointer looks into the matching array, which must live as long as Put may be called.
  struct Column {
    ColumnKind kind = ColumnKind::kReal;
    py::array_t<double> reals;
    py::array_t<int64_t> integers;
    std::vector<const char*> words;
    double* real = nullptr;
    int64_t* integer = nullptr;
  };
  py::array_t<int64_t> point_;
  int64_t* at_point_ = nullptr;
  std::vector<Column> columns_;
};

namespace {

// One record as a dict by column (with its point): an int, a float (NaN
// where a statistic is not of the mode) or a str.
py::dict RecordDict(int64_t point, const Record& record) {
  py::dict out;
  out["point"] = point;
  const std::span<const RecordColumn> columns = RecordColumns();
  for (size_t c = 0; c < columns.size(); ++c) {
    const py::str name(columns[c].name);
    if (columns[c].kind == ColumnKind::kWord) {
      out[name] = py::str(record.Word(c));
    } else if (columns[c].kind == ColumnKind::kInteger) {
      out[name] = py::int_(record.Integer(c));
    } else {
      out[name] = py::float_(record.Real(c).value_or(std::nan("")));
    }
  }
  return out;
}

}  // namespace

// Each key of vary becomes an axis, in the dict's order, and zip attaches further parameters to an
// axis so that they move with it. For example, vary={"cf": [30, 35]} with zip={"cf": {"alpha":
// [0.6, 0.7]}} gives one axis, cf, whose zipped list holds alpha. The points are solved without
// the GIL into a RecordFrame, then the warnings are summed up by kind and the frame is returned.
py::object Sweep(const py::object& vary_arg, const py::object& mode, const py::object& zip_arg,
                 const py::object& jobs, const py::object& progress, const py::dict& parameters) {
  const ModelSpec spec = SpecOf("sweep", mode, parameters);
  const py::dict vary = DictOf(vary_arg, "vary");
  const py::dict zip = zip_arg.is_none() ? py::dict() : DictOf(zip_arg, "zip");
  std::vector<sweep::AxisInput> axes;
  for (const auto& [k, v] : vary) {
    axes.push_back(AxisOf(Text(k), v));
    if (!zip.contains(k)) continue;
    const py::handle with = zip[k];
    if (!py::isinstance<py::dict>(with)) {
      throw py::type_error("zip[" + Text(py::repr(k)) + "] is a dict NAME -> values");
    }
    for (const auto& [zk, zv] : with.cast<py::dict>())
      axes.back().zipped.push_back(AxisOf(Text(zk), zv));
  }
  // The loop above visits only the keys of vary, so a zip key that matches no axis would be
  // dropped without a word; this pass reports it.
  for (const auto& [k, v] : zip) {
    if (!vary.contains(k)) throw py::value_error("zip: " + Text(k) + " is not varied");
  }
  sweep::SweepPlan plan = sweep::MakeSweepPlan(spec, axes, sweep::Shard{}, WorkersOf(jobs));
  // Done before the frame is allocated and any point is solved, so a sweep whose models do not fit
  // raises MemoryError at once. It needs the GIL, as it may also warn.
  plan.workers = FitWorkers(plan.BusyWorkers(), plan.WorkerBytes());
  RecordFrame records(static_cast<size_t>(plan.count));
  // One byte per point, a bit for each kind of warning. Workers fill it without the GIL, and the
  // warnings are raised in one go afterwards.
  std::vector<uint8_t> warnings(static_cast<size_t>(plan.count), 0);
  Progress shown(progress, plan.count, "point");
  tasks::DoneCount solved;
  Poll poll(shown, [&] { return solved.done(); });
  {
    Unlocked unlocked;
    std::mutex m;
    sweep::SolvePoints(
        plan, 0,
        [&](int64_t j, const Record& record, bool, bool, uint8_t bits) {
          // Results arrive in whatever order the points finish. The lock admits one at a time, and
          // j, not the order of arrival, picks the row, so the frame comes out the same for any
          // number of workers.
          std::lock_guard<std::mutex> lock(m);
          records.Put(static_cast<size_t>(j), plan.shard.Point(j), record);
          warnings[static_cast<size_t>(j)] = bits;
        },
        [&] { return poll(); }, tasks::Alone(), &solved);
  }
  // Has to come before the frame is handed out: after Ctrl-C, or an exception from the progress
  // callable, the rows of unsolved points hold uninitialised memory, and the throw here keeps them
  // from the caller.
  poll.Raise();
  WarningTally tally;
  // Fed in rising j after the run, not as points finish, so the few point numbers that the tally
  // keeps for each kind are the lowest ones and do not change from run to run.
  for (int64_t j = 0; j < plan.count; ++j) tally.Add(j, warnings[static_cast<size_t>(j)]);
  Warn(tally.Summary(plan.count),
       CallText("sweep", ModeName(spec.mode), parameters, Resolved(plan.model.p)));
  return records.Frame();
}

// Solves one model on several grids and sets the statistics side by side: a row per statistic, a
// column per level, then the change and relative columns that the library worked out. nl_levels is
// optional; when it is None the plan gets a null pointer, and the column names are made without
// the nl flag.
py::object Refine(const py::object& mode, const py::object& levels, const py::object& nl_levels,
                  const py::object& jobs, const py::object& progress, const py::dict& parameters) {
  const ModelSpec spec = SpecOf("refine", mode, parameters);
  const sweep::AxisInput na = LevelsOf("na", levels);
  std::optional<sweep::AxisInput> nl;
  if (!nl_levels.is_none()) nl = LevelsOf("nl", nl_levels);
  sweep::SweepPlan plan = studies::MakeRefinePlan(spec, na, nl ? &*nl : nullptr, WorkersOf(jobs));
  // Levels differ in size, so each worker is charged for the largest run of the plan: a worker may
  // come to that level whichever one it starts with.
  plan.workers = FitWorkers(plan.BusyWorkers(), plan.LargestRunBytes());
  Progress shown(progress, plan.count, "level");
  tasks::DoneCount solved;
  Poll poll(shown, [&] { return solved.done(); });
  studies::RefineTable t;
  {
    Unlocked unlocked;
    t = studies::Refine(
        plan, [&] { return poll(); }, tasks::Alone(), &solved);
  }
  poll.Raise();
  WarningTally tally;
  for (size_t j = 0; j < t.warnings.size(); ++j) tally.Add(static_cast<int64_t>(j), t.warnings[j]);
  Warn(tally.Summary(static_cast<int64_t>(t.records.size())),
       CallText("refine", ModeName(spec.mode), parameters, Resolved(plan.model.p)));
  py::dict columns;
  py::list index;
  for (const auto& line : t.lines) index.append(line.stat->name);
  // Level columns go into the dict first, and `change` and `relative` after them; the frame keeps
  // that order. Each value list follows t.lines, the order in which `index` was built, so the rows
  // agree.
  for (size_t j = 0; j < t.na.size(); ++j) {
    py::list values;
    for (const auto& line : t.lines) values.append(line.values[j]);
    columns[py::str(studies::LevelName(t.na[j], t.nl[j], nl.has_value()))] = values;
  }
  py::list change, relative;
  for (const auto& line : t.lines) {
    change.append(line.change);
    relative.append(line.relative);
  }
  columns["change"] = change;
  columns["relative"] = relative;
  const py::object pandas = py::module_::import("pandas");
  py::object frame = pandas.attr("DataFrame")(columns, py::arg("index") = index);
  frame.attr("index").attr("name") = "statistic";
  return frame;
}

namespace {

// The table by level, and in `attrs` the welfare by level and the models
// solved (a frame each, by level).
py::object LevelsFrame(const studies::CompareLevelsTable& t, const studies::ComparePlans& plans,
                       bool with_nl, py::dict& attrs) {
  // The names serve twice, as the column names of the main frame and as the index of the frames
  // and the series in attrs, so that a level is looked up by the same label everywhere.
  py::list names;
  for (size_t j = 0; j < t.na.size(); ++j) {
    names.append(py::str(studies::LevelName(t.na[j], t.nl[j], with_nl)));
  }
  py::dict columns;
  py::list index, moved;
  for (const auto& line : t.lines) {
    index.append(line.stat->name);
    moved.append(line.moved);
  }
  for (size_t j = 0; j < t.na.size(); ++j) {
    py::list values;
    for (const auto& line : t.lines) values.append(line.percent[j]);
    columns[names[j]] = values;
  }
  columns["moved"] = moved;
  py::object frame =
      py::module_::import("pandas").attr("DataFrame")(columns, py::arg("index") = index);
  frame.attr("index").attr("name") = "statistic";
  py::list baseline, policy, welfare;
  for (size_t j = 0; j < t.na.size(); ++j) {
    // One dict per level: pandas turns a list of dicts into one row each, with the parameter names
    // as columns.
    baseline.append(ParametersDict(plans.baseline.PointParams(static_cast<int64_t>(j))));
    policy.append(ParametersDict(plans.policy.PointParams(static_cast<int64_t>(j))));
  }
  for (const double w : t.welfare) welfare.append(w);
  const py::object pandas = py::module_::import("pandas");
  const py::object level = pandas.attr("Index")(names, py::arg("name") = "level");
  // With no welfare from the library the attribute is None instead of an empty series, so a caller
  // can test for it directly.
  attrs["welfare"] = t.welfare.empty() ? py::object(py::none())
                                       : pandas.attr("Series")(welfare, py::arg("index") = level,
                                                               py::arg("name") = "welfare");
  attrs["welfare_moved"] = t.welfare_moved;
  attrs["baseline"] = pandas.attr("DataFrame")(baseline, py::arg("index") = level);
  attrs["policy"] = pandas.attr("DataFrame")(policy, py::arg("index") = level);
  return frame;
}

// compare() at each of the levels: the table by level and statistic.
py::object CompareByLevels(const ModelSpec& baseline, const ModelSpec& with,
                           const py::object& levels, const py::object& nl_levels,
                           const py::object& jobs, const py::object& progress,
                           const std::string& call, py::dict& attrs) {
  // Both models are solved at each level, so the work is described by a pair of plans that share
  // one set of levels, one count of finished models and one poll.
  const sweep::AxisInput na = LevelsOf("na", levels);
  std::optional<sweep::AxisInput> nl;
  if (!nl_levels.is_none()) nl = LevelsOf("nl", nl_levels);
  studies::ComparePlans plans =
      studies::MakeComparePlans(baseline, with, na, nl ? &*nl : nullptr, WorkersOf(jobs));
  // The workers are fitted once for the pair, from the pair's own count and bytes, and both plans
  // get the same number; fitting each plan alone would leave the other out of the memory check.
  plans.baseline.workers = plans.policy.workers =
      FitWorkers(plans.BusyWorkers(), plans.WorkerBytes());
  tasks::DoneCount done;
  // The total covers both plans: three levels make three baseline and three policy models, so the
  // bar runs to 6.
  Progress shown(progress, plans.baseline.count + plans.policy.count, "model");
  Poll poll(shown, [&] { return done.done(); });
  std::optional<studies::CompareLevelsTable> t;
  {
    Unlocked unlocked;
    t = studies::CompareLevels(
        plans, [&] { return poll(); }, tasks::Alone(), &done);
  }
  poll.Raise();
  // Raise has already thrown if Ctrl-C or the progress callable stopped the work. An empty table
  // past that point has no exception to explain it, so it is reported as a logic error instead of
  // being dereferenced.
  if (!t) throw std::logic_error("compare: stopped, and no exception says why");
  WarningTally tally;
  for (size_t j = 0; j < t->warnings.size(); ++j)
    tally.Add(static_cast<int64_t>(j), t->warnings[j]);
  Warn(tally.Summary(static_cast<int64_t>(t->records.size())), call);
  return LevelsFrame(*t, plans, nl.has_value(), attrs);
}

// compare() of the two models: the statistics' frame, with the welfare and
// both models' parameters.
py::object ComparePair(const ModelSpec& baseline, const ModelSpec& with, const py::object& progress,
                       const std::string& call, py::dict& attrs) {
  tasks::DoneCount done;
  // The count runs to 2, one for the baseline and one for the policy. The pair runs on the fixed
  // number studies::kPairWorkers.
  Progress shown(progress, 2, "model");
  Poll poll(shown, [&] { return done.done(); });
  std::optional<studies::CompareTable> t;
  {
    Unlocked unlocked;
    t = studies::Compare(
        baseline, with, studies::kPairWorkers, [&] { return poll(); }, tasks::Alone(), &done);
  }
  poll.Raise();
  if (!t) throw std::logic_error("compare: stopped, and no exception says why");
  WarningTally tally;
  tally.Add(0, t->warnings[0]);
  tally.Add(1, t->warnings[1]);
  Warn(tally.Summary(2), call);
  // Five parallel lists filled in one pass over the lines, so entry i of each belongs to the same
  // statistic.
  py::list index, base, pol, change, percent;
  for (const auto& l : t->lines) {
    index.append(l.stat->name);
    base.append(l.baseline);
    pol.append(l.policy);
    change.append(l.change);
    percent.append(l.percent);
  }
  py::dict columns;
  columns["baseline"] = base;
  columns["policy"] = pol;
  columns["change"] = change;
  columns["percent"] = percent;
  py::object frame =
      py::module_::import("pandas").attr("DataFrame")(columns, py::arg("index") = index);
  frame.attr("index").attr("name") = "statistic";
  // The welfare is optional in the library's table; None stands for an absent value, so that it is
  // not mistaken for a welfare of 0.
  attrs["welfare"] = t->welfare ? py::object(py::float_(*t->welfare)) : py::none();
  attrs["baseline"] = ParametersDict(t->solved[0]);
  attrs["policy"] = ParametersDict(t->solved[1]);
  const studies::ProductionParts& d = t->production;
  py::dict parts;
  parts["production"] = d.production;
  parts["allocation"] = d.allocation;
  parts["selection"] = d.selection;
  parts["firms"] = d.firms;
  parts["labour"] = d.labour;
  attrs["production"] = parts;
  return frame;
}

}  // namespace

// Builds the policy's model from the baseline and the policy dict, then takes one of two ways:
// without levels the two models are solved once and the frame has baseline, policy, change and
// percent columns; with levels both are solved at each level and the frame has a column per level.
// Either way the helper fills attrs in place, and the frame and attrs are returned as a pair.
py::tuple Compare(const py::object& policy, const py::object& mode, const py::object& levels,
                  const py::object& nl_levels, const py::object& jobs, const py::object& progress,
                  const py::dict& parameters) {
  const ModelSpec baseline = SpecOf("compare", mode, parameters);
  const ModelSpec with = PolicyOf(baseline, DictOf(policy, "policy"));
  // Both models are checked here, before any solving, so a bad policy value raises at once. The
  // baseline's checked parameters also supply the values quoted in the warnings.
  const Parameters solved[2] = {baseline.Checked(), with.Checked()};
  // The grid levels are driven by `levels`; nl_levels only accompanies them, so giving it alone is
  // refused instead of being ignored.
  if (levels.is_none() && !nl_levels.is_none()) {
    throw py::value_error("nl_levels: needs levels");
  }
  const std::string call = CallText("compare", ModeName(baseline.mode), parameters, solved[0]);
  py::dict attrs;
  py::object frame = levels.is_none() ? ComparePair(baseline, with, progress, call, attrs)
                                      : CompareByLevels(baseline, with, levels, nl_levels, jobs,
                                                        progress, call, attrs);
  // Set here for both ways, so the key is present in each result and is None outside fixed mode.
  attrs["note"] = baseline.mode == Mode::kFixed ? py::object(py::str(studies::kFixedModeNote))
                                                : py::object(py::none());
  return py::make_tuple(frame, attrs);
}

namespace {

// The path's options from the keywords, their dated inputs included.
studies::TransitionOptions PathOptions(const py::object& periods, const py::object& tol,
                                       const py::object& max_iter, const py::object& jobs,
                                       const py::object& start, const py::object& phase_in,
                                       const py::object& temporary, const py::object& z,
                                       const py::object& z_path) {
  // Periods, tolerance, iteration cap and workers are read every time. The dated inputs and the
  // shock are optional: None leaves the field as TransitionOptions initialises it, which is how
  // Shock passes only z.
  studies::TransitionOptions o;
  o.periods = CountOf<int>(periods, "periods");
  o.tol = RealOf(tol, "tol");
  o.max_iter = CountOf<int>(max_iter, "max_iter");
  o.workers = WorkersOf(jobs);
  if (!start.is_none()) o.start = start.cast<int>();
  if (!phase_in.is_none()) o.phase_in = phase_in.cast<int>();
  if (!temporary.is_none()) {
    for (const auto& [k, v] : DictOf(temporary, "temporary")) {
      // Each entry becomes a name with its values in the order given: {"cf": [35, 34]} yields cf
      // with 35 and then 34. A value that cannot be iterated raises Python's TypeError here, so a
      // single number has to be wrapped in a list.
      studies::TransitionOptions::Temporary x{Text(k), {}};
      for (const py::handle& value : v) {
        x.values.push_back(ValueOf(value, "temporary[\"" + x.name + "\"]: " + x.name));
      }
      o.temporary.push_back(std::move(x));
    }
  }
  if (!z.is_none()) {
    // Converted through an iterable, so a list or an array of two works as well as a tuple: [0.01,
    // 0.9] gives eps 0.01 and rho 0.9. The length is checked before the two are read.
    const py::tuple pair = py::tuple(py::iterable(z));
    if (pair.size() != 2) throw InputError("z", "give (eps, rho)");
    o.z = std::array<double, 2>{RealOf(pair[0], "z"), RealOf(pair[1], "z")};
  }
  if (!z_path.is_none()) {
    for (const py::handle& x : z_path) o.z_path.push_back(RealOf(x, "z_path"));
  }
  return o;
}

// The end: the policy's model, or the baseline when the policy is empty and
// the path has z or temporary inputs.
ModelSpec EndOf(const ModelSpec& baseline, const py::object& policy,
                const studies::TransitionOptions& o) {
  // None and an empty dict are the same case: both leave `values` empty, and TransitionEnd then
  // settles the end model from the options.
  const py::dict values = policy.is_none() ? py::dict() : DictOf(policy, "policy");
  if (values.empty()) return studies::TransitionEnd(baseline, {}, o);
  return PolicyOf(baseline, values);
}

}  // namespace

// Solves the path from the baseline to its end model. The inputs and the memory are checked with
// the GIL held, so their errors surface before the long part starts. There is no progress= here,
// so NoInterrupt serves as the poll. The result is the path as a frame indexed by t, with the
// scalars, the lists of periods and the two steady records in attrs.
py::tuple Transition(const py::object& policy, const py::object& mode, const py::object& periods,
                     const py::object& tol, const py::object& max_iter, const py::object& jobs,
                     const py::object& start, const py::object& phase_in,
                     const py::object& temporary, const py::object& z, const py::object& z_path,
                     const py::dict& parameters) {
  const ModelSpec baseline = SpecOf("transition", mode, parameters);
  const studies::TransitionOptions o =
      PathOptions(periods, tol, max_iter, jobs, start, phase_in, temporary, z, z_path);
  const ModelSpec with = EndOf(baseline, policy, o);
  studies::CheckTransition(baseline, with, o);
  AsMemoryError([&] { studies::CheckTransitionMemory(baseline, with, o); });
  bool interrupted = false;
  std::optional<studies::TransitionResult> r;
  {
    Unlocked unlocked;
    r = studies::Transition(baseline, with, o, [&] { return NoInterrupt(interrupted); });
  }
  // After Ctrl-C the Python error is still pending from NoInterrupt, and the throw picks it up.
  // This has to come before the calls below, because the Python API should not be used with an
  // error pending.
  if (interrupted || !r) throw py::error_already_set();
  Warn(studies::TransitionWarnings(*r),
       CallText("transition", ModeName(baseline.mode), parameters, baseline.Checked()));
  // The frame is read back from the text that TransitionCsv writes, so its columns are settled
  // there; a column added there shows up here with no change, while renaming t breaks set_index.
  py::object frame = ReadCsv(studies::TransitionCsv(*r)).attr("set_index")("t");
  // Maps an empty optional to None, so that a missing figure is distinct from 0 and from NaN.
  const auto real = [](const std::optional<double>& x) {
    return x ? py::object(py::float_(*x)) : py::none();
  };
  py::dict attrs;
  attrs["lambda_path"] = real(r->lambda_path);
  attrs["lambda_steady"] = real(r->lambda_steady);
  attrs["lambda_compare"] = real(r->lambda_compare);
  attrs["iterations"] = r->iterations;
  attrs["residual"] = r->residual;
  attrs["labor_gap"] = r->labor_gap;
  py::list uncleared;
  for (int t : r->uncleared) uncleared.append(t);
  attrs["uncleared"] = uncleared;
  attrs["converged"] = r->converged;
  attrs["reached"] = r->reached;
  attrs["labor_force"] = r->labor_force;
  // The point numbers 0 and 1 only tell the two records apart; there is no sweep behind them.
  attrs["baseline"] = RecordDict(0, r->records[0]);
  attrs["policy"] = RecordDict(1, r->records[1]);
  py::list cycle;
  for (int t : r->cycle) cycle.append(t);
  attrs["cycle"] = cycle;
  return py::make_tuple(frame, attrs);
}

// Runs the library's four shock paths from one baseline and returns them as a dict of frames keyed
// by label, with the welfare under the same labels in attrs. Only z is taken from the dated
// inputs; PathOptions gets None for the others and leaves them alone.
py::tuple Shock(const py::object& z, const py::object& mode, const py::object& periods,
                const py::object& tol, const py::object& max_iter, const py::object& jobs,
                const py::dict& parameters) {
  const ModelSpec baseline = SpecOf("shock", mode, parameters);
  const py::none none;
  const studies::TransitionOptions o =
      PathOptions(periods, tol, max_iter, jobs, none, none, none, z, none);
  bool interrupted = false;
  std::optional<studies::ShockResult> r;
  {
    Unlocked unlocked;
    r = studies::Shock(baseline, o, [&] { return NoInterrupt(interrupted); });
  }
  if (interrupted || !r) throw py::error_already_set();
  // The labels must stand in the order of r->paths, since index k ties them together below. With
  // eps = 0.01 they stand for 0.01, -0.01, 0.005 and -0.005.
  const char* names[4] = {"+eps", "-eps", "+eps/2", "-eps/2"};
  py::dict paths, welfare;
  for (int k = 0; k < 4; ++k) {
    Warn(studies::TransitionWarnings(r->paths[k]),
         CallText("shock", ModeName(baseline.mode), parameters, baseline.Checked()));
    paths[names[k]] = ReadCsv(studies::TransitionCsv(r->paths[k])).attr("set_index")("t");
    welfare[names[k]] = r->paths[k].lambda_path ? py::object(py::float_(*r->paths[k].lambda_path))
                                                : py::object(py::none());
  }
  py::list nonlinear;
  for (const studies::ShockResult::Nonlinear& n : r->nonlinear) {
    // Each entry is a plain tuple (name, sign, difference, t), so callers depend on the order of
    // the four.
    nonlinear.append(py::make_tuple(n.name, n.sign, n.difference, n.t));
  }
  py::dict attrs;
  attrs["eps"] = r->eps;
  attrs["rho"] = r->rho;
  attrs["lambda_path"] = welfare;
  attrs["nonlinear"] = nonlinear;
  return py::make_tuple(paths, attrs);
}

namespace {

// The panel's columns as NumPy arrays of `rows` rows, filled in place as the
// workers hand over their batches; then the frame, without a copy.
class PanelColumns {
 public:
  // numpy.empty leaves the memory as it is, so the constructor stays cheap for long panels, but
  // each row must be written by Put before Frame is used.
  explicit PanelColumns(int64_t rows) {
    const py::object np = py::module_::import("numpy");
    const auto column = [&](const char* dtype) {
      return np.attr("empty")(rows, py::arg("dtype") = dtype);
    };
    firm_ = column("int64"), t_ = column("int64"), age_ = column("int64"), a_ = column("int64");
    prod_ = column("float64"), emp_in_ = column("float64"), emp_ = column("float64");
    output_ = column("float64");
    exit_ = column("int8");
    // Filled by position, so this list must follow the order of the members of at_: four int64
    // pointers, four double and one int8. Swapping two of one type would still compile and would
    // silently exchange two columns.
    at_ = {firm_.mutable_data(), t_.mutable_data(),      age_.mutable_data(),
           a_.mutable_data(),    prod_.mutable_data(),   emp_in_.mutable_data(),
           emp_.mutable_data(),  output_.mutable_data(), exit_.mutable_data()};
  }

  // Row i from a panel row of the solved state s; on a worker's thread, without the GIL.
  void Put(int64_t i, const studies::PanelRow& r, const ModelState& s) {
    at_.firm[i] = r.firm;
    at_.t[i] = r.t;
    at_.age[i] = r.age;
    at_.a[i] = r.a;
    // The row's indices count from 1 and the grids from 0: r.a = 1 reads agrid[0]. An index of 0
    // would read before the array.
    at_.prod[i] = s.agrid[r.a - 1];
    at_.emp_in[i] = s.ellgrid[r.n - 1];
    at_.emp[i] = s.ellgrid[r.k - 1];
    // Computed from k, the index behind the employment column, not from n, the one behind
    // employment_in.
    at_.output[i] = s.expagrid[r.a - 1] * s.ellpow[r.k - 1];
    at_.exit[i] = static_cast<int8_t>(r.exit);
  }

  py::object Frame() const {
    py::dict columns;
    columns["firm"] = firm_;
    columns["t"] = t_;
    columns["age"] = age_;
    columns["a"] = a_;
    columns["productivity"] = prod_;
    columns["employment_in"] = emp_in_;
    columns["employment"] = emp_;
    columns["production"] = output_;
    columns["exit"] = exit_;
    return py::module_::import("pandas").attr("DataFrame")(columns, py::arg("copy") = false);
  }

 private:
  py::array_t<int64_t> firm_, t_, age_, a_;
  py::array_t<double> prod_, emp_in_, emp_, output_;
  py::array_t<int8_t> exit_;
  // Raw views into the arrays above, taken once under the GIL so that Put can write without it.
  // They stay valid because the arrays are members of the same object and are never resized.
  struct {
    int64_t *firm, *t, *age, *a;
    double *prod, *emp_in, *emp, *output;
    int8_t* exit;
  } at_;
};

}  // namespace

// Solves one model, then simulates a panel of firms on its solution, writing each row straight
// into the columns of the returned frame. The panel's size is checked first, then the model and
// the memory, and only then are the columns allocated. Solving and simulating share one Unlocked
// block and one poll, so Ctrl-C can stop either.
py::object Simulate(const py::object& firms, const py::object& periods, const py::object& mode,
                    const py::object& burn_in, const py::object& seed, const py::object& jobs,
                    const py::dict& parameters) {
  studies::PanelSpec spec;
  spec.firms = CountOf<long long>(firms, "firms");
  spec.periods = CountOf<long long>(periods, "periods");
  spec.burn_in = CountOf<long long>(burn_in, "burn_in");
  spec.seed = SeedOf(seed);
  studies::CheckPanel(spec);
  const ModelSpec model = SpecOf("simulate", mode, parameters);
  const Parameters p = model.Checked();
  const int workers = WorkersOf(jobs);
  const int64_t rows = spec.rows();
  // Bytes of one row over the nine columns: four int64, four float64 and one int8, 65 in all, so
  // 100,000 rows take 6.5 million bytes. A new column has to be counted here too.
  constexpr int64_t kRowBytes = 4 * 8 + 4 * 8 + 1;
  // Called for its MemoryError, not its result: the model, the simulation's own memory and the
  // whole frame are charged to a single worker, and the number of simulating threads is left as
  // asked.
  FitWorkers(1, RunBytes(p) + studies::PanelBytes(spec.firms) + rows * kRowBytes);
  PanelColumns columns(rows);
  bool interrupted = false;
  int64_t done = 0;
  std::vector<RunWarning> warnings;
  {
    Unlocked unlocked;
    const auto poll = [&] { return NoInterrupt(interrupted); };
    // Empty when the poll stopped the solve; `done` then stays 0 and the test after the block
    // catches it.
    const std::optional<std::vector<studies::SolvedModel>> solved =
        studies::SolveModels({model}, 1, poll);
    if (solved) {
      // Copied out because `solved` ends with the block while the warnings are raised after it.
      // The state s is only a reference into `solved`, so the simulation has to finish inside this
      // scope.
      warnings = solved->front().warnings;
      const ModelState& s = solved->front().s;
      done = studies::SimulatePanel(
          s, spec, workers,
          [&](int64_t period, int64_t first, std::span<const studies::PanelRow> batch) {
            // Rows are laid out period by period, the firms in order within each: with 1000 firms,
            // period 2 and first 300 the batch starts at row 2300. Batches for different firms or
            // periods therefore land in separate rows, and no lock is taken.
            int64_t i = period * spec.firms + first;
            for (const studies::PanelRow& r : batch) columns.Put(i++, r, s);
          },
          poll);
    }
  }
  // Fewer periods done than asked for means that the run was stopped, and the remaining rows hold
  // whatever numpy.empty left there. Throwing here keeps such a frame from being returned.
  if (interrupted || done < spec.periods) throw py::error_already_set();
  Warn(warnings, CallText("simulate", ModeName(model.mode), parameters, p));
  return columns.Frame();
}

namespace {

// calibrate()'s free= as the command line's --free values.
std::vector<calibrate::FreeInput> FreeOf(const py::dict& free) {
  std::vector<calibrate::FreeInput> out;
  for (const auto& [k, v] : free) {
    const std::string what = "free[" + Text(py::repr(k)) + "]";
    // Anything but a tuple counts as length 0, so a list or a bare number meets the same message
    // as a tuple of the wrong length. {"cf": (20, 50)} gives the bounds 20 and 50, no start and
    // the text "cf=(20, 50)"; (20, 50, 35) adds the start 35.
    const size_t n = py::isinstance<py::tuple>(v) ? v.cast<py::tuple>().size() : 0;
    if (n != 2 && n != 3) throw py::type_error(what + ": a tuple (LO, HI) or (LO, HI, START)");
    const py::tuple b = v.cast<py::tuple>();
    // Messages show the bounds as Python wrote them.
    out.push_back(
        {Text(k), ValueOf(b[0], what + ": LO"), ValueOf(b[1], what + ": HI"),
         Text(k) + "=" + Text(py::repr(v)),
         n == 3 ? std::optional<ParamValue>(ValueOf(b[2], what + ": START")) : std::nullopt});
  }
  return out;
}

// calibrate()'s targets= (VALUE or (VALUE, WEIGHT)) and se= as --target
// values; none when targets is None.
std::optional<std::vector<calibrate::TargetInput>> TargetsOf(const py::object& targets,
                                                             const py::object& se) {
  // Stays empty when targets is None, whereas an empty dict gives an empty list: the two reach the
  // library as different inputs.
  std::optional<std::vector<calibrate::TargetInput>> out;
  if (!targets.is_none()) {
    out.emplace();
    for (const auto& [k, v] : DictOf(targets, "targets")) {
      const std::string what = "targets[" + Text(py::repr(k)) + "]";
      calibrate::TargetInput t{
          Text(k), {}, std::nullopt, Text(k) + "=" + Text(py::repr(v)), std::nullopt};
      // Only a tuple is read as a value with its weight. Without one, the weight stays unset, and
      // the library can tell that from a weight the user gave.
      if (py::isinstance<py::tuple>(v)) {
        const py::tuple pair = v.cast<py::tuple>();
        if (pair.size() != 2) throw py::type_error(what + ": (VALUE, WEIGHT)");
        t.value = ValueOf(pair[0], what + ": VALUE");
        t.weight = ValueOf(pair[1], what + ": WEIGHT");
      } else {
        t.value = ValueOf(v, what + ": VALUE");
      }
      out->push_back(std::move(t));
    }
  }
  if (!se.is_none()) {
    if (!out) throw py::value_error("se: give the targets too");
    for (const auto& [k, v] : DictOf(se, "se")) {
      const std::string name = Text(k);
      // Standard errors are matched to the targets by name, so the order of the two dicts does not
      // matter. A name with no target is an error; skipping it would hide a misspelling.
      auto it = std::find_if(out->begin(), out->end(),
                             [&](const calibrate::TargetInput& t) { return t.stat == name; });
      if (it == out->end()) throw py::value_error("se: " + name + " is not a target");
      it->se = ValueOf(v, "se[" + Text(py::repr(k)) + "]");
    }
  }
  return out;
}

// Text, or None where the library gives no reason.
py::object ReasonOf(const std::string& reason) {
  return reason.empty() ? py::none() : py::object(py::str(reason));
}

// The result's namespace: the free parameters' and the targets' tables,
// every parameter of the best model, and how the search ended.
py::object ResultOf(const calibrate::Problem& problem, const calibrate::Result& r) {
  // The library's vectors run parallel to the problem's: bounds[j] belongs to free[j], and
  // model_values[i] and deviations[i] to targets[i]. Both tables are built by walking the problem
  // and indexing the result.
  const py::object pandas = py::module_::import("pandas");
  py::list names, value, lower, upper, on_bound;
  for (size_t j = 0; j < problem.free.size(); ++j) {
    const calibrate::FreeParam& f = problem.free[j];
    names.append(f.info->name);
    // `real` is a pointer to a member of Parameters, and -> binds before .*, so this reads the
    // member that the free parameter's entry describes from the best model.
    value.append(r.best.*f.info->real);
    lower.append(f.lo);
    upper.append(f.hi);
    on_bound.append(calibrate::BoundName(r.bounds[j]));
  }
  py::dict free_columns;
  free_columns["value"] = value;
  free_columns["lower"] = lower;
  free_columns["upper"] = upper;
  free_columns["on_bound"] = on_bound;
  py::list stats, model, target, deviation, weight;
  for (size_t i = 0; i < problem.targets.size(); ++i) {
    const calibrate::CalibrationTarget& t = problem.targets[i];
    stats.append(t.stat->name);
    model.append(r.model_values[i]);
    target.append(t.value);
    deviation.append(r.deviations[i]);
    weight.append(t.weight);
  }
  py::dict target_columns;
  target_columns["model"] = model;
  target_columns["target"] = target;
  target_columns["deviation"] = deviation;
  target_columns["weight"] = weight;
  const auto frame = [&](const py::dict& columns, const py::list& index, const char* name) {
    return pandas.attr("DataFrame")(
        columns, py::arg("index") = pandas.attr("Index")(index, py::arg("name") = name));
  };
  // A SimpleNamespace accepts new attributes after it is made, which AddInference relies on.
  const py::object ns = py::module_::import("types").attr("SimpleNamespace");
  return ns(py::arg("parameters") = frame(free_columns, names, "parameter"),
            py::arg("targets") = frame(target_columns, stats, "statistic"),
            py::arg("best") = ParametersDict(r.best), py::arg("mode") = ModeName(problem.mode),
            py::arg("loss") = r.loss, py::arg("loss_reason") = ReasonOf(r.infinite_loss),
            py::arg("largest_deviation") = r.largest_deviation,
            py::arg("solves_converged") = r.solves_converged,
            py::arg("search_converged") = r.search_converged, py::arg("viable") = r.viable,
            py::arg("evaluations") = r.evaluations, py::arg("seconds") = r.seconds,
            py::arg("stopped") = r.stop_reason);
}

// The inference's tables on the result: frames by statistic and parameter,
// series by parameter, and why a quantity is missing.
void AddInference(py::object& result, const calibrate::Problem& problem,
                  const calibrate::Inference& in) {
  const py::object pandas = py::module_::import("pandas");
  py::list params, stats;
  for (const auto& f : problem.free) params.append(f.info->name);
  for (const auto& t : problem.targets) stats.append(t.stat->name);
  // Copies any Eigen matrix cell by cell into nested lists. The labels must fit its shape, index
  // to rows and columns to cols, or pandas raises.
  const auto matrix = [&](const auto& a, const py::list& index, const py::list& columns) {
    py::list data;
    for (Eigen::Index i = 0; i < a.rows(); ++i) {
      py::list row;
      for (Eigen::Index j = 0; j < a.cols(); ++j) row.append(a(i, j));
      data.append(row);
    }
    return pandas.attr("DataFrame")(data, py::arg("index") = index, py::arg("columns") = columns);
  };
  // The index is the list of free parameters, so a series made here needs one entry per free
  // parameter.
  const auto series = [&](const py::object& v, const char* name) {
    return pandas.attr("Series")(v, py::arg("index") = params, py::arg("name") = name);
  };
  const auto flags = [](const std::vector<bool>& v) {
    py::list out;
    for (const bool b : v) out.append(b);
    return out;
  };
  py::list singular_values, unsolved;
  for (const double v : in.singular_values) singular_values.append(v);
  for (const calibrate::JacobianPoint& p : in.unsolved) {
    // Names an unsolved Jacobian point in words, as (parameter, step, side), so that the user need
    // not know the library's numbering.
    unsolved.append(py::make_tuple(problem.free[p.parameter].info->name,
                                   calibrate::StepName(p.step), calibrate::SideName(p.side)));
  }
  result.attr("jacobian") = matrix(in.jacobian, stats, params);
  result.attr("jacobian_half") = matrix(in.jacobian_half, stats, params);
  result.attr("smooth_moments") = matrix(in.smooth_moments, stats, params);
  // The labels are the other way round from the Jacobian's: with 4 targets and 3 free parameters
  // the Jacobian is 4 x 3 and the sensitivity 3 x 4.
  result.attr("sensitivity") = matrix(in.sensitivity, params, stats);
  result.attr("se") = series(py::cast(in.se), "se");
  result.attr("lower95") = series(py::cast(in.lower), "lower95");
  result.attr("upper95") = series(py::cast(in.upper), "upper95");
  result.attr("identified") = series(flags(in.identified), "identified");
  result.attr("smooth") = series(flags(in.smooth), "smooth");
  result.attr("singular_values") = singular_values;
  result.attr("condition") = in.condition;
  result.attr("j_stat") = in.j_stat;
  result.attr("j_pvalue") = in.j_pvalue;
  result.attr("j_dof") = in.j_dof ? py::object(py::int_(*in.j_dof)) : py::none();
  // The reasons are None when the library's text is empty, so a caller can test them directly to
  // learn why a figure is missing.
  result.attr("se_reason") = ReasonOf(in.no_se);
  result.attr("j_reason") = ReasonOf(in.no_j_statistic);
  result.attr("unsolved") = unsolved;
  result.attr("notes") = py::cast(in.notes);
}

}  // namespace

// Gathers the keywords into one CalibrationInput, from which MakeProblem builds the problem, and
// runs the search without the GIL. The search reports its evaluations through one callback and
// asks through the other whether to go on; the poll ties the two together by showing the latest
// count. The result is a namespace with tables, extended by the inference when there is one.
py::object Calibrate(const py::object& free, const py::object& targets, const py::object& mode,
                     const py::object& jobs, const py::object& seed, const py::object& max_evals,
                     const py::object& se, const py::object& cov, const py::object& weighting,
                     const py::object& inference, const py::object& step, const py::object& tol_dev,
                     const py::object& progress, const py::dict& parameters) {
  calibrate::CalibrationInput input;
  input.model = SpecOf("calibrate", mode, parameters);
  input.free = FreeOf(DictOf(free, "free"));
  input.targets = TargetsOf(targets, se);
  if (!cov.is_none()) input.covariance = CovarianceOf(cov);
  input.weighting = calibrate::WeightingFromText(WordOf(weighting, "weighting"));
  input.inference = FlagOf(inference, "inference");
  input.step = ValueOf(step, "step");
  input.tol_dev = ValueOf(tol_dev, "tol_dev");
  input.max_evals = CountOf<long long>(max_evals, "max_evals");
  input.workers = WorkersOf(jobs);
  input.seed = SeedOf(seed);
  calibrate::Problem problem = calibrate::MakeProblem(input);
  // Fitted after MakeProblem, since the worker count and the bytes each worker needs come from the
  // finished problem.
  problem.workers = FitWorkers(problem.workers, problem.WorkerBytes());
  // The search's count of evaluations, as its progress line shows it; the
  // bar's total is max_evals, which a search that converges does not reach.
  Progress shown(progress, problem.max_evals, "model");
  int64_t evaluations = 0;  // written and read on this thread only
  Poll poll(shown, [&] { return evaluations; });
  calibrate::Result r;
  {
    Unlocked unlocked;
    r = calibrate::Calibrate(
        problem, [&](const calibrate::Progress& p) { evaluations = p.evaluations; },
        [&] { return poll(); });
  }
  // Brought up to the final count before Raise, which reads this variable through the poll for its
  // last report; the last callback may have left a smaller number.
  evaluations = r.evaluations;
  poll.Raise();
  // The text quotes r.best, so a keyword that names a parameter appears with its value in the best
  // model, the one the warnings are about.
  Warn(r.warnings,
       CallText("calibrate's best model", ModeName(input.model.mode), parameters, r.best));
  py::object result = ResultOf(problem, r);
  // Without an inference the attributes that AddInference sets are absent, not None, so callers
  // have to check before they read them.
  if (r.inference) AddInference(result, problem, *r.inference);
  return result;
}

}  // namespace firm::python
