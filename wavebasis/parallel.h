// Splitting a computation over the processor cores this process may use.
#pragma once

#include <functional>

// Cores this process may run on (its affinity mask, where there is one).
int usable_cpus();

// Number of workers worth starting for `work` units of about one
// multiply-add each: one per usable core, fewer for small jobs, where the
// start-up of a thread costs more than it saves.
int worker_count(double work);

// Runs body(t, workers) for t = 0..workers-1, the first on this thread, and
// returns when all have finished.
void run_workers(int workers, const std::function<void(int, int)>& body);
