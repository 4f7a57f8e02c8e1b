// What a long computation tells its caller as it goes, and how the caller
// stops it: the tool shows progress on a terminal, a host such as Octave
// ends a call on Ctrl-C.
//
// The stages report from the caller's thread only (worker 0 of their
// crews), between pieces of work of well under a tenth of a second, so a
// watcher needs no locks and sees a stop through within that time.
#pragma once

struct RunProgress {
  const char* stage;  // "correlation", "solver"; null: the run ends (a message may follow)
  int sweep;          // the solver's sweep, from 1; 0 elsewhere
  double done;        // of the stage (of the sweep, in the solver), 0..1
};

// Returns false to stop the run.
using RunWatcher = bool (*)(const RunProgress& progress, void* context);

// From now on the stages report to `watcher` (null: to nobody), and the
// run is no longer stopped.
void set_run_watcher(RunWatcher watcher, void* context);

// For the stages: reports and returns whether to go on. Once a watcher has
// said stop, every later call says stop too, without asking it again.
bool run_watch(const char* stage, int sweep, double done);

// Tells the watcher that the run ends, before its last words: a fatal
// report, or none.
void run_watch_end();

// Whether the watcher stopped the run. A stopped stage returns early and
// leaves its results unspecified; its caller checks this and discards them.
bool run_stopped();
