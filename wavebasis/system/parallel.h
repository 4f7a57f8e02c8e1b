// Splitting a computation over the processor cores this process may use.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

// Cores this process may run on (its affinity mask, where there is one),
// and no more than its CPU quota allows: more workers than that would only
// wait for one another's time slices.
int usable_cpus();

// The CPUs this process may use in a scheduling period, by the CPU quota of
// its cgroup and the groups above it (Linux; v1 and v2), rounded up to
// whole CPUs; 0 when there is no quota.
int quota_cpus();

// Number of workers worth starting for `work` units of about one
// multiply-add each: one per usable core, fewer for small jobs, where the
// start-up of a thread costs more than it saves.
int worker_count(double work);

// From now on worker_count gives at most `most` workers (0: no bound), the
// count a test forces included: a run whose workers' copies would not fit
// takes fewer.
void limit_workers(int most);

// Runs body(t, w) for every t in 0..w-1, all at once, t = 0 on this thread,
// and returns when all have finished. w <= workers is the number of threads
// the system let start, plus this one: all are started first and wait, then
// all are released with the final w, so bodies may wait for one another.
// Workers have small stacks (kWorkerStackBytes): bodies keep large data off
// the stack. Nothing is thrown.
void run_workers(int workers, const std::function<void(int, int)>& body);

constexpr unsigned kWorkerStackBytes = 256u << 10;

// Address space that the threads of `workers` workers take: their stacks,
// a guard page and the thread's own data each. The system keeps the stacks
// of ended threads mapped for the next ones, so they stay taken all run.
std::size_t worker_stacks_bytes(int workers);

// Whether workers 0 and 1 of one run_workers call run close together: a
// word thrown back and forth between them comes back within about 250 ns a
// trip. Cores that share a cache pass it in about 100 ns; cores farther
// apart (another core complex, another socket) take 400 or more, and then
// work shared out at a fine grain costs them more than it saves. Both
// workers call it with the same probe, fresh for the call, and get the same
// answer. If the second has not come within a fraction of a millisecond (it
// may be waiting for the first one's core), the answer is "apart".
struct alignas(64) PairProbe {
  std::atomic<unsigned> ball{0};
  std::atomic<int> verdict{-1};
};
bool workers_close(PairProbe& probe, int t);

// Tests and the stage profile only: workers_close answers `close` (1),
// "apart" (0), or measures (-1).
void set_workers_close(int close);

// Tests only: worker_count returns `workers` whatever the work and the
// machine (0: as it would).
void set_worker_count(int workers);
// Tests only: run_workers starts at most `threads` threads, as if the system
// refused the rest (-1: as many as the system allows).
void set_thread_limit(int threads);
#if defined(__linux__)
// Tests only: workers keep the CPUs they start on (all the caller's but its
// current one) instead of widening them to the caller's mask.
void set_workers_keep_start_cpus(bool keep);
#endif
// The threads run_workers tries to start beside the caller's own: workers - 1,
// within that limit.
int helper_threads(int workers);
