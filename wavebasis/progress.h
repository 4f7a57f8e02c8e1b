// The tool's progress line: on a terminal, once a run has lasted about a
// second, one line on standard error updated in place (the stage, the sweep,
// how far), erased when the run ends or before a message. Never anything
// when standard error is not a terminal: callers and scripts see only the
// tool's messages.
#pragma once

#include <chrono>

// Starts watching the run, if standard error is a terminal; the run's time
// counts from here.
void progress_start();

// For tests only: the clock that the line's delays are measured on, so that
// a test says how long the run has lasted instead of waiting for it (null:
// the steady clock).
struct ProgressTestHooks {
  std::chrono::steady_clock::time_point (*now)() = nullptr;
};
extern ProgressTestHooks progress_test_hooks;
