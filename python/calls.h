// python/calls.h - running a long call from Python: the GIL released and
// the interpreter's exit waited for, Ctrl-C, progress=, warnings, workers.
//
// The long calls take progress=: True draws a tqdm bar (tqdm is imported
// then, and only then: the module imports without it), a callable is called
// as progress(done, total); both are fed on the calling thread, the GIL held,
// from the library's own counts (tasks::DoneCount, the calibration's
// evaluations), as the command line's progress lines are.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "program/warnings.h"
#include "python/values.h"

namespace py = pybind11;

namespace firm::python {

// The calls that run without the GIL, and the interpreter's exit. At exit
// (an atexit callback, which runs before the interpreter stops its other
// threads) every such call is told to stop and waited for, so that no
// worker thread outlives the teardown. A call in a daemon thread then never
// takes the GIL again: the interpreter would end that thread inside the
// call, unwinding through its workers. It parks instead, holding nothing.
class Calls {
 public:
  static Calls& Get() {
    static Calls* calls = new Calls;  // never destroyed: daemon threads may still hold it
    return *calls;
  }
  bool exiting() const { return exiting_.load(); }
  const std::atomic<bool>* exiting_flag() const { return &exiting_; }
  void Enter() {
    std::lock_guard<std::mutex> lock(m_);
    ++active_;
  }
  void Leave() {
    {
      std::lock_guard<std::mutex> lock(m_);
      --active_;
      left_.notify_all();
    }
    if (exiting_.load()) {
      for (;;) ::pause();
    }
  }
  // With the GIL held, from the atexit callback.
  void Exit() {
    exiting_ = true;
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock(m_);
    left_.wait(lock, [&] { return active_ == 0; });
  }

 private:
  std::atomic<bool> exiting_{false};
  std::mutex m_;
  std::condition_variable left_;
  int active_ = 0;
};

// The GIL released for a call, which the exit waits for (see Calls).
class Unlocked {
 public:
  Unlocked() { Calls::Get().Enter(); }
  ~Unlocked() { Calls::Get().Leave(); }  // before `release_` takes the GIL back
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  py::gil_scoped_release release_;
};

// Polled while the GIL is released: true to go on, false after Ctrl-C or
// once the interpreter exits (then without taking the GIL).
bool NoInterrupt(bool& interrupted);

// "solve at mode=fixed, cf=35": the call and the parameters it set, as held
// in p. Each warning ends with it, so that Python's filter, which shows a
// text once per place, does not hide one model's problem behind another's.
std::string CallText(const char* call, const std::string& mode_name, const py::dict& kwargs,
                     const Parameters& p);

// Each warning through warnings.warn: a ConvergenceWarning for a loop that
// did not converge, a ModelWarning for the model's (both RuntimeWarnings);

// the text is the command line's, then the call in brackets.
void Warn(const std::vector<RunWarning>& warnings, const std::string& call);

// The progress= of a long call: None (or False) shows nothing, True a tqdm
// bar, a callable is called as progress(done, total) when done has moved and
// once at the end. Made, shown and closed with the GIL held.
class Progress {
 public:
  Progress(const py::object& progress, int64_t total, const char* unit) : total_(total) {
    if (progress.is_none()) return;
    if (py::isinstance<py::bool_>(progress)) {
      if (!progress.cast<bool>()) return;
      py::object tqdm;
      try {
        tqdm = py::module_::import("tqdm").attr("tqdm");
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        PyErr_SetString(PyExc_ImportError,
                        "progress=True draws a tqdm bar, and tqdm is not installed (Debian: "
                        "python3-tqdm); progress=callable(done, total) needs nothing");
        throw py::error_already_set();
      }
      bar_ = tqdm(py::arg("total") = total, py::arg("unit") = unit);
      return;
    }
    if (!PyCallable_Check(progress.ptr())) {
      throw py::type_error("progress: None, True (a tqdm bar) or a callable(done, total), not " +
                           TypeName(progress));
    }
    call_ = progress;
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() {
    if (bar_) {
      try {
        bar_.attr("close")();
      } catch (py::error_already_set& e) {
        e.discard_as_unraisable(__func__);
      }
    }
  }

  void Show(int64_t done) {
    if (done != shown_) Tell(done);
  }
  // The last count, told at least once; the bar closes, left on the screen.
  void Finish(int64_t done) {
    if (done != shown_ || !told_) Tell(done);
    if (bar_) {
      py::object bar = std::move(bar_);
      bar.attr("close")();
    }
  }

 private:
  void Tell(int64_t done) {
    if (bar_) bar_.attr("update")(done - shown_);
    if (call_) call_(done, total_);
    shown_ = done;
    told_ = true;
  }
  int64_t total_;
  int64_t shown_ = 0;
  bool told_ = false;
  py::object bar_, call_;
};

// A long call's poll, made on the calling thread while the GIL is released:
// the interpreter's exit and Ctrl-C first, then the progress shown with the
// count `done` returns. After Ctrl-C, or when the progress raised, it keeps
// the exception and returns false; the call then ends and Raise() throws it.
class Poll {
 public:
  Poll(Progress& progress, std::function<int64_t()> done)
      : progress_(progress), done_(std::move(done)) {}
  bool operator()() {
    if (Calls::Get().exiting()) return false;  // without taking the GIL
    py::gil_scoped_acquire acquire;
    if (failure_) return false;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      progress_.Show(done_());
    } catch (py::error_already_set& e) {
      failure_.emplace(std::move(e));
      return false;
    }
    return true;
  }
  // With the GIL held, once the call is over: its exception, or its last count.
  void Raise() {
    if (failure_) throw *failure_;
    progress_.Finish(done_());
  }

 private:
  Progress& progress_;
  std::function<int64_t()> done_;
  std::optional<py::error_already_set> failure_;
};

// Runs a memory check; its RunError (status 41) raised as MemoryError.
void AsMemoryError(const std::function<void()>& check);

// The workers whose models fit in memory; a ResourceWarning when fewer than
// asked for, MemoryError when none.
int FitWorkers(int wanted, int64_t bytes_each);

}  // namespace firm::python
