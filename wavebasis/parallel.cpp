#include "parallel.h"

#include <thread>
#include <vector>

namespace {
// A thread costs some tens of microseconds to start and join: give each at
// least a few milliseconds of work.
constexpr double kWorkPerThread = 4e6;
}  // namespace

int worker_count(double work) {
  const int byWork = static_cast<int>(work / kWorkPerThread) + 1;
  const int cpus = usable_cpus();
  return byWork < cpus ? byWork : cpus;
}

void run_workers(int workers, const std::function<void(int, int)>& body) {
  std::vector<std::thread> helpers;
  for (int t = 1; t < workers; ++t) helpers.emplace_back(body, t, workers);
  body(0, workers);
  for (auto& h : helpers) h.join();
}
