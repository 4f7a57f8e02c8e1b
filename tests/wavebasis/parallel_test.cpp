// run_workers: every worker runs once, all at the same time, with the number
// of workers that could actually be started, on small stacks.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "parallel.h"

namespace {

struct Start {
  int workers;  // asked for
  int limit;    // threads the system lets start (-1: any number)
  int started;  // workers that must run: the threads that started, plus the caller
};

void PrintTo(const Start& s, std::ostream* os) {
  *os << s.workers << " workers, thread limit " << s.limit;
}

class RunWorkersTest : public testing::TestWithParam<Start> {
 protected:
  void TearDown() override { set_thread_limit(-1); }
};

TEST_P(RunWorkersTest, EveryWorkerRunsOnceAndAllAtOnce) {
  const Start& s = GetParam();
  set_thread_limit(s.limit);
  std::vector<std::atomic<int>> runs(static_cast<std::size_t>(s.workers));
  std::atomic<int> arrived{0}, wrongCount{0}, alone{0}, bigStack{0}, callerNotFirst{0};
  const std::thread::id caller = std::this_thread::get_id();
  run_workers(s.workers, [&](int t, int w) {
    if (w != s.started) ++wrongCount;
    if (t == 0 && std::this_thread::get_id() != caller) ++callerNotFirst;
    if (t >= 0 && t < s.workers) ++runs[static_cast<std::size_t>(t)];
    if (t > 0) {
      pthread_attr_t attr;
      std::size_t stack = 0;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      }
      if (stack > kWorkerStackBytes * 2) ++bigStack;
    }
    // A barrier: workers that ran one after another would never all arrive.
    ++arrived;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (arrived.load() < w)
      if (std::chrono::steady_clock::now() > giveUp) {
        ++alone;
        break;
      }
  });
  EXPECT_EQ(wrongCount.load(), 0);
  EXPECT_EQ(callerNotFirst.load(), 0);
  EXPECT_EQ(alone.load(), 0);
#if !defined(__SANITIZE_THREAD__)  // which gives every thread a larger stack of its own
  EXPECT_EQ(bigStack.load(), 0);
#endif
  for (int t = 0; t < s.workers; ++t)
    EXPECT_EQ(runs[static_cast<std::size_t>(t)].load(), t < s.started ? 1 : 0) << "worker " << t;
}

INSTANTIATE_TEST_SUITE_P(Starts, RunWorkersTest,
                         testing::Values(Start{1, -1, 1}, Start{4, -1, 4}, Start{8, 0, 1}, Start{8, 2, 3},
                                         Start{3, 5, 3}));

TEST(WorkerCountTest, AnInjectedCountHoldsWhateverTheWork) {
  set_worker_count(5);
  EXPECT_EQ(worker_count(1.0), 5);
  EXPECT_EQ(worker_count(1e12), 5);
  set_worker_count(0);
  EXPECT_EQ(worker_count(1.0), 1);
}

}  // namespace
