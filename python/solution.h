// python/solution.h - firmdyn.Solution: a solved model that Python holds,
// the spare runs that solves reuse, and what a solution writes and tabulates.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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

#include "program/run.h"

namespace py = pybind11;

namespace firm::python {

// The addresses of the Solution objects that exist.
class Live {
 public:
  void Add(const void* p) {
    std::lock_guard<std::mutex> lock(m_);
    objects_.insert(p);
  }
  void Remove(const void* p) {
    std::lock_guard<std::mutex> lock(m_);
    objects_.erase(p);
  }
  bool Has(const void* p) {
    std::lock_guard<std::mutex> lock(m_);
    return objects_.count(p) != 0;
  }

 private:
  std::mutex m_;
  std::set<const void*> objects_;
};
Live& LiveSolutions();

// A solved model; its mode is that of its statistics. Every Solution that
// exists was made by solve(): an object that Python makes around the
// constructor (the base type's __new__) holds no model, is not among the
// live ones, and every access to it raises TypeError instead of reading it.
class Solution {
 public:
  explicit Solution(std::shared_ptr<Run> run) : run_(std::move(run)) { LiveSolutions().Add(this); }
  Solution(const Solution& o) : run_(o.run_) { LiveSolutions().Add(this); }
  Solution(Solution&& o) noexcept : run_(std::move(o.run_)) { LiveSolutions().Add(this); }
  Solution& operator=(const Solution&) = delete;
  ~Solution() { LiveSolutions().Remove(this); }

  const Run& run() const { return *checked(); }
  Run* mutable_run() const { return checked().get(); }

 private:
  const std::shared_ptr<Run>& checked() const {
    if (!LiveSolutions().Has(this) || !run_) {
      throw py::type_error(
          "this firmdyn.Solution holds no model: solutions come from firmdyn.solve()");
    }
    return run_;
  }
  std::shared_ptr<Run> run_;
};

// Runs given back by solutions that are gone, reused by the next solves:
// a fresh run would make the heap grow and shrink with every call, and the
// new pages cost as much as a solve at the default grid.
class SpareRuns {
 public:
  // A spare run, or none (the caller makes one).
  std::unique_ptr<Run> Take() {
    std::lock_guard<std::mutex> lock(m_);
    if (spare_.empty()) return nullptr;
    std::unique_ptr<Run> run = std::move(spare_.back());
    spare_.pop_back();
    return run;
  }
  // `run` shared; it comes back here when its last owner lets it go.
  std::shared_ptr<Run> Share(std::unique_ptr<Run> run) {
    return std::shared_ptr<Run>(run.release(), [this](Run* r) { Give(r); });
  }

 private:
  void Give(Run* r) {
    std::unique_ptr<Run> run(r);
    std::lock_guard<std::mutex> lock(m_);
    if (spare_.size() < kKept) spare_.push_back(std::move(run));
  }
  static constexpr size_t kKept = 4;
  std::mutex m_;
  std::vector<std::unique_ptr<Run>> spare_;
};
SpareRuns& Spares();

// Writes the solution as it is: its report's lines in the log, its result
// files and model.conf; nothing is solved again.
void Write(const Solution& sol, const py::object& folder);

// The table of firms by age, indexed by age (the older firms' row at
// max_age + 1, open_ended True).
py::object Ages(const Solution& sol, const py::object& max_age);

}  // namespace firm::python
