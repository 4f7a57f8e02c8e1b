#include "parallel.h"

#include <atomic>

namespace {
// A thread costs some tens of microseconds to start and join: give each at
// least a few milliseconds of work.
constexpr double kWorkPerThread = 4e6;

std::atomic<int> g_workerCount{0};
std::atomic<int> g_threadLimit{-1};
}  // namespace

int worker_count(double work) {
  if (const int forced = g_workerCount.load()) return forced;
  const int byWork = static_cast<int>(work / kWorkPerThread) + 1;
  if (byWork == 1) return 1;  // small runs need not read the cgroup files
  const int cpus = usable_cpus();
  return byWork < cpus ? byWork : cpus;
}

void set_worker_count(int workers) { g_workerCount.store(workers); }

void set_thread_limit(int threads) { g_threadLimit.store(threads); }

int helper_threads(int workers) {
  const int limit = g_threadLimit.load();
  const int wanted = workers - 1;
  return limit >= 0 && wanted > limit ? limit : wanted;
}
