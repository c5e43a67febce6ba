// sweep/sweep_plan.cc - checking a sweep and solving its points.
#include "sweep/sweep_plan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "input/config_file.h"
#include "program/record.h"
#include "program/warnings.h"
#include "tasks/pool.h"
#include "tasks/raw_bytes.h"

namespace firm::sweep {
namespace {

// The axis as error messages quote it: the user's own text if there is one, otherwise rebuilt as
// NAME=FROM:TO:COUNT or NAME=V1,V2.
std::string Shown(const AxisInput& in) {
  if (!in.shown.empty()) return in.shown;
  std::string text = in.name + "=";
  if (in.is_range) {
    return text + ValueShown(in.from) + ":" + ValueShown(in.to) + ":" + ValueShown(in.count);
  }
  for (size_t i = 0; i < in.list.size(); ++i) text += (i ? "," : "") + ValueShown(in.list[i]);
  return text;
}

// An integer from text or an integer value; nullopt for anything else.
std::optional<long long> IntegerOf(const ParamValue& v) {
  if (const auto* i = std::get_if<long long>(&v)) return *i;
  if (const auto* s = std::get_if<std::string>(&v)) {
    // Unreadable text falls through to nullopt, so that the caller can say which of FROM, TO and
    // COUNT is wrong.
    try {
      return ReadInteger(*s);
    } catch (const InputError&) {
    }
  }
  return std::nullopt;
}

// Fills `axis` from a range, whose info must already be set. COUNT is settled before the ends are
// read, because the checks on the values go through axis.Value, which needs is_range, range_count
// and both ends.
void FillRange(const AxisInput& in, const std::string& option, Axis& axis) {
  const auto fail = [&](const std::string& why) { return InputError(option, why); };
  const std::string pname = axis.info->name;
  const std::optional<long long> count = IntegerOf(in.count);
  if (!count) throw fail("malformed COUNT '" + ValueShown(in.count) + "'");
  if (*count < 1) throw fail("COUNT must be at least 1");
  if (*count > kMaxPoints) throw fail("COUNT is more than 1000000000");
  if (axis.info->cls == ParamClass::kWord)
    throw fail(pname + " takes a list (" + axis.info->range + ")");
  axis.is_range = true;
  axis.range_count = *count;
  if (axis.info->cls == ParamClass::kInteger) {
    const std::optional<long long> from = IntegerOf(in.from), to = IntegerOf(in.to);
    if (!from || !to) {
      throw fail(pname + " is an integer: a range of integers, FROM and TO integers");
    }
    // A range of integers must have an integer step: 10:50:5 gives 40 / 4 = 10, while 0:10:5
    // leaves 10 % 4 = 2 and is refused. A COUNT of 1 has no step and would divide by zero.
    if (*count > 1 && (*to - *from) % (*count - 1) != 0) {
      throw fail(pname + " is an integer: (TO - FROM) / (COUNT - 1) must be an integer");
    }
    if (std::llabs(*from) > (1LL << 40) || std::llabs(*to) > (1LL << 40)) {
      throw fail(pname + ": value out of range");
    }
    // Both ends are at most 2^40 in size, well inside the 2^53 up to which a double holds integers
    // exactly.
    axis.from = static_cast<double>(*from);
    axis.to = static_cast<double>(*to);
  } else {
    try {
      axis.from = ReadReal(in.from);
    } catch (const InputError&) {
      throw fail("malformed FROM '" + ValueShown(in.from) + "'");
    }
    try {
      axis.to = ReadReal(in.to);
    } catch (const InputError&) {
      throw fail("malformed TO '" + ValueShown(in.to) + "'");
    }
  }
  // The values are monotone in i, so the first and the last bound them all.
  for (const int64_t i : {int64_t{0}, static_cast<int64_t>(*count - 1)}) {
    if (std::string why = CheckRange(*axis.info, axis.Value(i)); !why.empty()) {
      throw fail(pname + " value " + std::to_string(i) + ": " + why);
    }
  }
  // Integers are never subnormal, and a single value has no step. Past this line *count is at
  // least 2, so n below is at least 1.
  if (axis.info->cls == ParamClass::kInteger || *count < 2) return;
  // A value below the normal range would be flushed to zero in the solve,
  // as a single such value is refused: a range whose step is that small, or
  // that passes that close to zero, is refused too. The values nearest zero
  // are at an end, next to one, or where the range crosses zero.
  const bool single = axis.info->cls == ParamClass::kSingle;
  // A single-precision parameter is tested as a float as well: 1e-40 is a normal double but a
  // subnormal float. An exact 0 passes, since its class is FP_ZERO.
  const auto subnormal = [&](double x) {
    return std::fpclassify(x) == FP_SUBNORMAL ||
           (single && std::fpclassify(static_cast<float>(x)) == FP_SUBNORMAL);
  };
  const double n = static_cast<double>(*count - 1);
  if (subnormal((axis.to - axis.from) / n)) {
    throw fail(pname + ": the step (TO - FROM) / (COUNT - 1) is below the smallest normal " +
               (single ? std::string("single") : std::string("value")));
  }
  std::vector<int64_t> near = {0, 1, *count - 2, *count - 1};
  // The index at which the range reaches zero, rounded down. For -1:1:6, n is 5 and the crossing
  // 2.5 gives 2, so values 1 to 4 are tested; the two beside zero are values 2 and 3. When FROM
  // equals TO the quotient is infinite or NaN, and the isfinite test keeps it out of the integer
  // cast.
  const double cross = std::floor(-axis.from / (axis.to - axis.from) * n);
  if (std::isfinite(cross) && cross > 0 && cross < n) {
    for (int64_t d = -1; d <= 2; ++d) near.push_back(static_cast<int64_t>(cross) + d);
  }
  for (const int64_t i : near) {
    // Candidates may repeat or fall outside a short range: with COUNT 3 and a crossing at 1, the
    // last candidate is 3.
    if (i < 0 || i >= *count) continue;
    if (subnormal(axis.Value(i))) {
      throw fail(pname + " value " + std::to_string(i) + ": " + RealText(axis.Value(i)) +
                 " is below the smallest normal " + (single ? "single" : "value") +
                 ", which the solve takes as 0");
    }
  }
}

}  // namespace

// Splits NAME=VALUES without reading the values, which stay text until MakeAxis checks them
// against the parameter's class. A colon anywhere in VALUES makes it a range, which then needs
// exactly two.
AxisInput AxisFromText(const std::string& text) {
  const std::string option = "--vary " + text;
  const Assignment a = NamingOption(option, "", [&] { return SplitAssignment(text); });
  AxisInput in;
  in.name = a.info->name;
  in.shown = text;
  const std::string_view values = a.value;
  const size_t c1 = values.find(':');
  if (c1 != std::string_view::npos) {
    const size_t c2 = values.find(':', c1 + 1);
    if (c2 == std::string_view::npos || values.find(':', c2 + 1) != std::string_view::npos) {
      throw InputError(option, "malformed range (FROM:TO:COUNT)");
    }
    in.is_range = true;
    in.from = std::string(values.substr(0, c1));
    in.to = std::string(values.substr(c1 + 1, c2 - c1 - 1));
    in.count = std::string(values.substr(c2 + 1));
    return in;
  }
  for (const std::string_view item : SplitFields(values)) in.list.emplace_back(std::string(item));
  return in;
}

namespace {

Axis MakeAxisAs(const AxisInput& in, const char* flag) {
  const std::string option = flag + Shown(in);
  Axis axis;
  // The lambda's return type is spelled out because plain deduction would return a copy of the
  // ParamInfo, while axis.info has to point at the lasting object.
  axis.info = &NamingOption(option, "",
                            [&]() -> const ParamInfo& { return FindParameterOrThrow(in.name); });
  if (in.is_range) {
    FillRange(in, option, axis);
    return axis;
  }
  if (in.list.empty()) throw InputError(option, "no values");
  // Values are checked and converted to their held form here, one by one, so a bad one is named in
  // the message and later checks need to look only at relations between parameters.
  for (const ParamValue& v : in.list) {
    axis.list.push_back(NamingOption(
        option, in.name + ": '" + ValueShown(v) + "': ", [&] { return HeldValue(*axis.info, v); }));
  }
  return axis;
}

}  // namespace

// Builds the axis and those that move with it. Value i of a zipped axis goes with value i of this
// one, so 3 values zipped to 4 are refused. Zipping goes one level deep: a zipped input's own
// `zipped` is not read.
Axis MakeAxis(const AxisInput& in) {
  Axis axis = MakeAxisAs(in, "--vary ");
  for (const AxisInput& z : in.zipped) {
    Axis zip = MakeAxisAs(z, "--zip ");
    if (zip.count() != axis.count()) {
      throw InputError("--zip " + Shown(z), std::to_string(zip.count()) + " values where --vary " +
                                                in.name + " has " + std::to_string(axis.count()));
    }
    axis.zipped.push_back(std::move(zip));
  }
  return axis;
}

Shard ParseShard(const std::string& text) {
  Shard s;
  // No text gives the default Shard.
  if (text.empty()) return s;
  const std::string option = "--shard " + text;
  const size_t slash = text.find('/');
  long long k = 0, n = 0;
  try {
    // A missing slash is thrown into the handler below, so that it gets the same message as an
    // unreadable K or N.
    if (slash == std::string::npos) throw InputError("", "");
    k = ReadInteger(text.substr(0, slash));
    n = ReadInteger(text.substr(slash + 1));
  } catch (const InputError&) {
    throw InputError(option, "expected K/N");
  }
  if (n < 1 || k < 1 || k > n) throw InputError(option, "K must be 1 to N");
  s.k = k;
  s.n = n;
  return s;
}

int WorkerCount(std::optional<long long> requested) {
  if (!requested) return tasks::AvailableCores();
  if (*requested < 1) throw InputError("--jobs", "must be at least 1");
  // Capped at 2^20 while still a long long, so a huge request cannot overflow the int.
  return static_cast<int>(std::min<long long>(*requested, 1 << 20));
}

namespace {

// Writes the axis as raw bytes after its name. The lengths go before the lists, so that two
// different axes cannot run together into the same bytes; zipped axes follow by recursion. A new
// field of Axis that affects its values must be added here too.
void AppendAxis(std::string& text, const Axis& a) {
  text += std::string(a.info->name) + (a.is_range ? " range " : " list ");
  tasks::AppendRaw(text, a.from);
  tasks::AppendRaw(text, a.to);
  tasks::AppendRaw(text, a.range_count);
  tasks::AppendRaw(text, static_cast<uint64_t>(a.list.size()));
  for (const double v : a.list) tasks::AppendRaw(text, v);
  tasks::AppendRaw(text, static_cast<uint64_t>(a.zipped.size()));
  for (const Axis& z : a.zipped) AppendAxis(text, z);
}

}  // namespace

// Identifies what is solved: mode, base parameters, axes, shard and count. The number of workers
// is left out, so plans that differ only in it give the same text.
std::string PlanText(const SweepPlan& plan) {
  std::string text = std::string(ModeName(plan.model.mode)) + "\n" + ConfigText(plan.model.p);
  for (const Axis& a : plan.points.axes()) AppendAxis(text, a);
  tasks::AppendRaw(text, plan.shard.k);
  tasks::AppendRaw(text, plan.shard.n);
  tasks::AppendRaw(text, plan.count);
  return text;
}

// j counts within the shard, while the first column is the point's index in the whole sweep. The
// closing comma ends the last parameter, so that a prefix comparison cannot take a value 1 for the
// start of 12.
std::string SweepPlan::RowStart(int64_t j) const {
  const Parameters p = PointParams(j);
  std::string row = std::to_string(shard.Point(j)) + "," + ModeName(model.mode);
  for (const ParamInfo& info : ParameterTable()) row += "," + ValueText(info, p);
  return row + ",";
}

int64_t SweepPlan::WorkerBytes() const {
  // The rows held back by the window are shared out over the busy workers, so that the sum over
  // them covers both the runs and the waiting rows.
  return LargestRunBytes() + kRowsAhead * kHeldRowBytes / std::max(1, BusyWorkers());
}

// An upper bound, not necessarily a point of the sweep: na and nl are maximized separately, so
// na=10,20 zipped with nl=8,4 gives 20 by 8. The base model's own sizes count even where an axis
// replaces them.
SweepPlan::Grid SweepPlan::LargestGrid() const {
  Grid g{model.p.na, model.p.nl, false};
  std::vector<const Axis*> all;
  for (const Axis& a : points.axes()) {
    all.push_back(&a);
    for (const Axis& z : a.zipped) all.push_back(&z);
  }
  for (const Axis* a : all) {
    g.shock_varies |= a->info->real == &Parameters::exit_shock;
    if (a->info->integer != &Parameters::na && a->info->integer != &Parameters::nl) continue;
    int64_t& largest = a->info->integer == &Parameters::na ? g.na : g.nl;
    const auto v = [&](int64_t i) { return static_cast<int64_t>(a->Value(i)); };
    // Looking at the two ends avoids a walk over what may be 10^9 values; a list has no order, so
    // all of it is read.
    if (a->is_range) {  // monotone in i
      largest = std::max({largest, v(0), v(a->count() - 1)});
    } else {
      for (int64_t i = 0; i < a->count(); ++i) largest = std::max(largest, v(i));
    }
  }
  return g;
}

int64_t SweepPlan::LargestRunBytes() const {
  const Grid g = LargestGrid();
  // A worker on a grid whose steps split may also help another's steps, in
  // a scratch of its own.
  const int64_t helping = StepsSplit(g.na, g.nl) ? StepScratch::Bytes(g.nl) : 0;
  // An axis over the exit shock may give some point the shock's array.
  if (g.shock_varies) return RunBytes(g.na, g.nl) + helping;
  // Without an axis over the exit shock, the base model's value holds at every point, so the size
  // is taken from its parameters with the largest grid put in.
  Parameters p = model.p;
  p.na = static_cast<int>(g.na);
  p.nl = static_cast<int>(g.nl);
  return RunBytes(p) + helping;
}

int SweepPlan::BusyWorkers() const {
  const Grid g = LargestGrid();
  return tasks::BusyWorkers(count, workers, g.na, g.nl);
}

SweepPlan MakeSweepPlan(const ModelSpec& model, const std::vector<AxisInput>& axes,
                        const Shard& shard, int workers) {
  SweepPlan plan;
  plan.model = model;
  if (axes.empty()) throw InputError("--vary", "at least one parameter to vary");
  for (const AxisInput& in : axes) {
    Axis axis = MakeAxis(in);
    const std::string option = "--vary " + Shown(in);
    // A parameter given a value of its own and also varied would have two sources, so it is
    // refused. The zipped ones are checked below, where index z matches in.zipped because MakeAxis
    // keeps the order.
    if (model.given.count(axis.info->name)) {
      throw InputError(option, axis.info->name + std::string(" is also given as a parameter"));
    }
    for (size_t z = 0; z < in.zipped.size(); ++z) {
      if (model.given.count(axis.zipped[z].info->name)) {
        throw InputError("--zip " + Shown(in.zipped[z]),
                         axis.zipped[z].info->name + std::string(" is also given as a parameter"));
      }
    }
    // The axis is moved away here, so its checks come before. Add throws without an option, and
    // NamingOption supplies it.
    NamingOption(option, "", [&] { plan.points.Add(std::move(axis)); });
  }
  // Covers the whole grid, not just this shard, so that the shards of a bad sweep are all refused
  // alike.
  plan.points.CheckAll(model.p);
  plan.shard = shard;
  plan.workers = workers;
  plan.count = shard.Count(plan.points.size());
  return plan;
}

// Decode must read the same fields in the same order and types. The record travels as its raw
// bytes, so both sides need the same layout of Record.
std::string PointResult::Encode() const {
  std::string bytes;
  tasks::AppendRaw(bytes, record);
  tasks::AppendRaw(bytes, warnings);
  return bytes;
}

PointResult PointResult::Decode(std::string_view bytes) {
  tasks::RawReader in(bytes);
  PointResult result;
  result.record = in.Read<Record>();
  result.warnings = in.Read<uint8_t>();
  in.CheckWhole("point result");
  return result;
}

int64_t SolvePoints(const SweepPlan& plan, int64_t first, const OnPoint& on_point,
                    const std::function<bool()>& poll, tasks::Job& job, tasks::DoneCount* tally) {
  // The rows wait for every row before them: a worker of this process that
  // would start a point kRowsAhead or more after the oldest one not yet
  // taken waits instead, so that what waits stays O(kRowsAhead) however
  // slow one point is. The points are handed out in order, so every point
  // before the window is done, under way or in a block behind one that is.
  // A job of several processes keeps the same window itself (tasks::Job).
  const bool windowed = job.Size() == 1;
  std::mutex m;
  std::condition_variable moved;
  // Written under m, read without it by a worker that checks whether it may
  // start: the window only moves forward, so a stale value only makes it wait.
  std::atomic<int64_t> oldest{first};
  int waiting = 0;  // workers waiting for the window, under m
  // A ring of flags, one per point in the window. With a window of 4 and oldest at 5, points 5 to
  // 8 may run and use slots 1, 2, 3 and 0, so no two share a slot. It is empty without a window,
  // and then neither lambda below may be called.
  std::vector<uint8_t> taken(windowed ? static_cast<size_t>(kRowsAhead) : 0, 0);
  const auto wait_for_window = [&](tasks::Worker& worker, int64_t j) {
    if (j < oldest.load(std::memory_order_acquire) + kRowsAhead) return;
    std::unique_lock<std::mutex> lock(m);
    ++waiting;
    while (j >= oldest.load(std::memory_order_relaxed) + kRowsAhead) {
      // The timeout lets a worker notice a stop even if the window does not move again. The lock
      // is released around Stopping, so mark is not held up, and taken again before `waiting`
      // changes.
      moved.wait_for(lock, std::chrono::milliseconds(20));
      lock.unlock();
      if (worker.Stopping()) {
        lock.lock();
        --waiting;
        throw SolveStopped{};
      }
      lock.lock();
    }
    --waiting;
  };
  // Records that row j has been handed over and moves the window past the finished rows at its
  // front. With oldest at 5, rows 6 and 7 just set their flags; row 5 then moves oldest to 8.
  const auto mark = [&](int64_t j) {
    std::lock_guard<std::mutex> lock(m);
    taken[static_cast<size_t>(j % kRowsAhead)] = 1;
    int64_t at = oldest.load(std::memory_order_relaxed);
    if (!taken[static_cast<size_t>(at % kRowsAhead)]) return;
    while (at < plan.count && taken[static_cast<size_t>(at % kRowsAhead)]) {
      // Cleared as the window passes, because the slot next stands for the point kRowsAhead later.
      taken[static_cast<size_t>(at % kRowsAhead)] = 0;
      ++at;
    }
    oldest.store(at, std::memory_order_release);
    if (waiting > 0) moved.notify_all();
  };
  return job.Map(
      first, plan.count - first, plan.workers,
      [&](tasks::Worker& worker, int64_t j) {
        if (windowed) wait_for_window(worker, j);
        const Run& run = worker.Solve(plan.model.mode, plan.PointParams(j));
        // The result is copied out as bytes, so it no longer depends on the worker's Run when that
        // is used for another point.
        return PointResult{RecordOf(run), WarningBits(run)}.Encode();
      },
      [&](int64_t j, const std::string& bytes) {
        const PointResult result = PointResult::Decode(bytes);
        if (tally) tally->Add();
        on_point(j, result.record, result.record.converged, Sound(result.record), result.warnings);
        // Marked after on_point has returned: if it throws, the window stays where it is, and
        // until then the row still counts against the limit.
        if (windowed) mark(j);
      },
      poll);
}

}  // namespace firm::sweep
