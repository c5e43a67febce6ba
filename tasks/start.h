// tasks/start.h - the start of a command that runs on every process of a job.
//
// Every such command (sweep, calibrate, refine, compare) starts with one call,
// Begin, whose steps run in this order on every process:
//  1. every process brings the text of its plan; the leader checks that every
//     plan is its own and names the first rank whose plan differs or that
//     failed before it had one (Fail), so that stale node-local files or one
//     unreadable config never make a job solve the wrong points or wait for a
//     rank that has left;
//  2. `agreed` runs (a front end catches its stop signals there);
//  3. each process fits its workers in its memory, a note on stderr when
//     fewer fit than wanted; when none fits the leader throws RunError, and
//     another rank declines in step 5;
//  4. the leader opens what it alone writes (`open`), which may throw;
//  5. the leader says go, and a rank whose workers do not fit tells the
//     leader through the job's first Map, which then ends the job naming it.
// A leader that leaves Begin by an exception, or a command that throws
// before it, says stop: the others end quietly with status 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tasks/job.h"

namespace firm::tasks {

struct StartPlan {
  std::string plan;  // the text every process must have
  // The workers each process wants, and the bytes of each one's model; 0
  // workers: the leader runs the command alone and nothing is fitted.
  int workers = 0;
  int64_t worker_bytes = 0;
  std::function<void()> agreed;  // every process, once the plans agree
  std::function<void()> open;    // the leader, before it says go
};

struct Started {
  bool go = false;  // false: end with `status`
  int status = 0;
  int workers = 0;  // those that fit, when go
};

class StartTogether {
 public:
  explicit StartTogether(Job& job) : job_(job) {}
  StartTogether(const StartTogether&) = delete;
  StartTogether& operator=(const StartTogether&) = delete;
  ~StartTogether();

  // Only an armed start takes part in the job; otherwise each step is
  // this process's alone. `command` prefixes the leader's lines
  // ("firmdyn sweep").
  void Arm(std::string command) {
    command_ = std::move(command);
    armed_ = true;
  }

  // The steps above. Not go: on the leader the status it has said why for
  // (a plan that differs, a rank that failed); 0 on the others, or the
  // status of this rank's declining.
  Started Begin(const StartPlan& plan);
  // This process cannot take part, before Begin: `reason` goes to the
  // leader, which names this rank with it (the leader's own reason is its
  // own line).
  void Fail(int status, const std::string& reason);
  bool met() const { return met_; }

 private:
  int Meet(int status, const std::string& text);
  int Share(int status);
  Job& job_;
  std::string command_;
  bool armed_ = false;
  bool met_ = false;
  bool shared_ = false;
};

}  // namespace firm::tasks
