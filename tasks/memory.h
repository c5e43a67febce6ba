// tasks/memory.h - how many workers' models fit in the memory this process may use.
//
// A worker holds one model at a time, so a sweep needs about the number of
// workers times its largest model. Overcommitted memory is granted long
// before it runs out, so the plan is checked up front against the least of:
// the address-space and data limits (what the process has mapped already
// deducted; each worker thread maps its stack and a malloc arena beyond its
// model), its cgroup's memory limit (what the cgroup uses deducted) and the
// memory the system has available.
#pragma once

#include <cstdint>
#include <string>

namespace firm::tasks {

inline constexpr int kWorkersPerCore = 4;
inline constexpr int kLeastCap = 64;

// The most workers a process runs: kWorkersPerCore per core it may use, and
// at least kLeastCap; more threads would only add their stacks and arenas.
int MostWorkers();

// The workers to run: `wanted`, but no more than MostWorkers(), and only as many models of
// `bytes_each` as fit; fewer than `wanted` with `note` saying why (empty when all run). Throws
// RunError (status 41) when not even one fits.
int FitWorkers(int wanted, int64_t bytes_each, std::string& note);

// Throws RunError (status 41) when `bytes` do not fit in the memory this
// process may use: "WHAT needs about N MiB [of address space], more than the
// M MiB this process may use". For one piece of work sized before any of it
// is allocated (a solve's model, a transition's path).
void CheckFits(int64_t bytes, const std::string& what);

}  // namespace firm::tasks
