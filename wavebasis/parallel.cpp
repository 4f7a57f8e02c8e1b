#include "parallel.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "crew.h"

namespace {
// A thread costs some tens of microseconds to start and join: give each at
// least a few milliseconds of work.
constexpr double kWorkPerThread = 4e6;

std::atomic<int> g_workerCount{0};
std::atomic<int> g_threadLimit{-1};
std::atomic<int> g_mostWorkers{0};
std::atomic<int> g_workersClose{-1};

// Round trips timed, and the most each may take on average for "close".
constexpr int kProbeTrips = 32;
constexpr std::chrono::nanoseconds kCloseTrip{250};
// The longest the probe waits: for the second worker to come, and for the
// trips once it has.
constexpr std::chrono::microseconds kProbeWait{200};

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
  // Its guard page: the thread's own data (its thread-local storage, the
  // C library's record of it) lies at the top of its stack (as measured on
  // Linux: a 256 KiB stack maps 260 KiB).
  constexpr std::size_t kThreadExtra = 4u << 10;
  return workers > 1 ? static_cast<std::size_t>(workers - 1) * (kWorkerStackBytes + kThreadExtra) : 0;
}

bool workers_close(PairProbe& probe, int t) {
  using Clock = std::chrono::steady_clock;
  if (t != 0) {
    // Worker 1 says it is here (1), then returns each throw of worker 0
    // (even) with the next odd number, until the answer comes.
    // release/acquire: the ball carries no data; the verdict is all either reads.
    // Now and then it yields: worker 0 may be waiting for this core.
    probe.ball.store(1, std::memory_order_release);
    for (unsigned caught = 1, turn = 1;; ++turn) {
      const int verdict = probe.verdict.load(std::memory_order_acquire);
      if (verdict >= 0) return verdict == 1;
      if (probe.ball.load(std::memory_order_acquire) == caught + 1) {
        caught += 2;
        probe.ball.store(caught, std::memory_order_release);
      } else if (turn % 1024 == 0) {
        std::this_thread::yield();
      } else {
        crew_pause();
      }
    }
  }
  bool close = false;
  if (const int forced = g_workersClose.load(); forced >= 0) {
    close = forced == 1;
  } else {
    const Clock::time_point deadline = Clock::now() + kProbeWait;
    // Waits for `value`, looking at the clock now and then; false past the deadline.
    const auto await = [&](unsigned value) {
      for (int turn = 1;; ++turn) {
        if (probe.ball.load(std::memory_order_acquire) == value) return true;
        if (turn % 64 == 0 && Clock::now() > deadline) return false;
        crew_pause();
      }
    };
    if (await(1)) {
      const Clock::time_point start = Clock::now();
      bool back = true;
      for (unsigned thrown = 2; back && thrown < 2 * kProbeTrips + 2; thrown += 2) {
        probe.ball.store(thrown, std::memory_order_release);
        back = await(thrown + 1);
      }
      close = back && Clock::now() - start < kProbeTrips * kCloseTrip;
    }
  }
  probe.verdict.store(close ? 1 : 0, std::memory_order_release);
  return close;
}

void set_workers_close(int close) { g_workersClose.store(close); }

void set_worker_count(int workers) { g_workerCount.store(workers); }

void set_thread_limit(int threads) { g_threadLimit.store(threads); }

int helper_threads(int workers) {
  const int limit = g_threadLimit.load();
  const int wanted = workers - 1;
  return limit >= 0 && wanted > limit ? limit : wanted;
}
