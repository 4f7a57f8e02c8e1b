#include "parallel.h"

#include <atomic>

namespace {
// A thread costs some tens of microseconds to start and join: give each at
// least a few milliseconds of work.
constexpr double kWorkPerThread = 4e6;

std::atomic<int> g_workerCount{0};
std::atomic<int> g_threadLimit{-1};
std::atomic<int> g_mostWorkers{0};

int Bounded(int workers) {
  const int most = g_mostWorkers.load();
  return most > 0 && workers > most ? most : workers;
}
}  // namespace

int worker_count(double work) {
  if (const int forced = g_workerCount.load()) return Bounded(forced);
  const double byWork = work / kWorkPerThread + 1;  // compared as a double: it may exceed any int
  if (byWork < 2) return 1;  // small runs need not read the cgroup files
  const int cpus = usable_cpus();
  return Bounded(byWork < cpus ? static_cast<int>(byWork) : cpus);
}

void limit_workers(int most) { g_mostWorkers.store(most); }

std::size_t worker_stacks_bytes(int workers) {
  constexpr std::size_t kThreadExtra = 64u << 10;  // guard page, thread data, rounding
  return workers > 1 ? static_cast<std::size_t>(workers - 1) * (kWorkerStackBytes + kThreadExtra) : 0;
}

void set_worker_count(int workers) { g_workerCount.store(workers); }

void set_thread_limit(int threads) { g_threadLimit.store(threads); }

int helper_threads(int workers) {
  const int limit = g_threadLimit.load();
  const int wanted = workers - 1;
  return limit >= 0 && wanted > limit ? limit : wanted;
}
