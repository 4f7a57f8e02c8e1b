// The production code's test hooks, each set for the life of a scope: the
// constructor sets it, the destructor puts back what the machine would do,
// so that no later test inherits it, whether this one passed, failed or
// returned early.
//
//   const TestHook workers = WorkerCount(4);
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "crew.h"
#include "nrkit_alloc.h"
#include "nrkit_platform.h"
#include "outfile.h"
#include "parallel.h"

class TestHook {
 public:
  TestHook(const std::function<void()>& set, std::function<void()> undo) : undo_(std::move(undo)) { set(); }
  ~TestHook() { undo_(); }
  TestHook(const TestHook&) = delete;
  TestHook& operator=(const TestHook&) = delete;

 private:
  std::function<void()> undo_;
};

// worker_count gives `workers`, whatever the work and the machine.
inline TestHook WorkerCount(int workers) {
  return {[=] { set_worker_count(workers); }, [] { set_worker_count(0); }};
}
// worker_count gives at most `most` (as a run whose copies did not fit leaves it).
inline TestHook WorkerLimit(int most) {
  return {[=] { limit_workers(most); }, [] { limit_workers(0); }};
}
// run_workers starts at most `threads` threads, as if the system refused the rest.
inline TestHook ThreadLimit(int threads) {
  return {[=] { set_thread_limit(threads); }, [] { set_thread_limit(-1); }};
}
#if defined(__linux__)
// run_workers' threads keep the CPUs they start on.
inline TestHook KeepStartCpus() {
  return {[] { set_workers_keep_start_cpus(true); }, [] { set_workers_keep_start_cpus(false); }};
}
#endif
// workers_close answers `close` (1) or "apart" (0).
inline TestHook WorkersClose(int close) {
  return {[=] { set_workers_close(close); }, [] { set_workers_close(-1); }};
}
// The waits spin and yield at most so many turns before they sleep.
inline TestHook CrewPatienceAtMost(int spins, int yields) {
  return {[=] { set_crew_patience(spins, yields); },
          [] { set_crew_patience(kSpinsBeforeYield, kYieldsBeforeSleep); }};
}
// The kit may hold `bytes` in all, whatever the machine has.
inline TestHook KitBudget(std::size_t bytes) {
  return {[=] { kit_set_budget(bytes); }, [] { platform_reread_budget(); }};
}
// OutputReplace takes the paths this machine's file systems never take;
// the hooks before are put back (a test's own within its fixture's).
inline TestHook OutputHooks(const OutputTestHooks& hooks) {
  const auto before = std::make_shared<OutputTestHooks>();
  return {[=] { *before = set_output_test_hooks(hooks); }, [=] { set_output_test_hooks(*before); }};
}

#if __has_include("progress.h")
#include "progress.h"
// The progress line's delays are measured on the clock `now`.
inline TestHook ProgressClock(std::chrono::steady_clock::time_point (*now)()) {
  return {[=] { set_progress_clock(now); }, [] { set_progress_clock(nullptr); }};
}
#endif
