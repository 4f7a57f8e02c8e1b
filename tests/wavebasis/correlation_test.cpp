// The correlation kernel gives bit for bit what the plain loops give: every
// element summed on its own, product by product, in waveform order.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "correlation.h"
#include "kernel_paths.h"
#include "parallel.h"
#include "plain_reference.h"
#include "test_hooks.h"
#include "run_watch.h"

namespace {

class CorrelationTest : public KernelPathTest {};
INSTANTIATE_KERNEL_PATHS(CorrelationTest);

TEST_P(CorrelationTest, MatchesThePlainLoopsBitForBit) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  // Tiles shared among any number of workers give the same sums; past 1024
  // samples the chunks have their least length. Shares that start and end
  // at a row block's edge, on each path (tiles of 4 x 8, 4 x 16 and 8 x 32),
  // over several chunks, where two workers on one tile would mix their sums:
  // 8 samples with 2 workers, 16 with 2, 48 with 3, 70 with 8 and 13, 64
  // with 2, 96 with 3; 137 with 7 leaves a tile's rows and columns over.
  struct Size { long n, m; int workers; };
  for (const Size s : {Size{1, 2, 0}, Size{3, 2, 0}, Size{7, 5, 0}, Size{100, 33, 0}, Size{257, 64, 0},
                       Size{1000, 67, 0}, Size{3000, 64, 0}, Size{5000, 50, 0}, Size{700, 129, 0},
                       Size{300, 70, 3}, Size{300, 70, 7}, Size{64, 5, 4}, Size{33, 1030, 3},
                       Size{1000, 8, 2}, Size{1000, 16, 2}, Size{1000, 48, 3}, Size{1000, 70, 8},
                       Size{1000, 70, 13}, Size{1000, 64, 2}, Size{1000, 96, 3}, Size{300, 137, 7}}) {
    const TestHook workers = WorkerCount(s.workers);
    const fmatrix w = matrix(0, s.n - 1, 0, s.m - 1);
    for (long k = 0; k < s.n; ++k)
      for (long i = 0; i < s.m; ++i) w[k][i] = u(rng);
    const fmatrix fast = matrix(1, s.m, 1, s.m);
    const fmatrix plain = matrix(1, s.m, 1, s.m);
    correlation_sums(w, s.n, s.m, fast);
    correlation_reference(w, s.n, s.m, plain);
    EXPECT_EQ(std::memcmp(&fast[1][1], &plain[1][1], sizeof(float) * static_cast<std::size_t>(s.m * s.m)), 0)
        << s.n << " x " << s.m << ", " << s.workers << " workers";
    free_matrix(plain, 1, s.m, 1, s.m);
    free_matrix(fast, 1, s.m, 1, s.m);
    free_matrix(w, 0, s.n - 1, 0, s.m - 1);
  }
}

// The sums report chunk by chunk, going forward, and end at a stop with
// no report after it, whatever the workers.
TEST_P(CorrelationTest, ReportsChunkByChunkAndStopsWhenTold) {
  struct Recorder {
    std::vector<double> done;
    std::size_t stopAt = 0;  // never
    static bool Watch(const RunProgress& progress, void* context) {
      auto& r = *static_cast<Recorder*>(context);
      EXPECT_STREQ(progress.stage, "correlation");
      r.done.push_back(progress.done);
      return r.done.size() != r.stopAt;
    }
  };
  const long n = 5000, m = 64;  // chunks of 256 waveforms
  const fmatrix w = matrix(0, n - 1, 0, m - 1), c = matrix(1, m, 1, m);
  for (long k = 0; k < n; ++k)
    for (long i = 0; i < m; ++i) w[k][i] = static_cast<float>((k * 7 + i) % 13) - 6;
  for (const int workers : {1, 4}) {
    const TestHook workerCount = WorkerCount(workers);
    Recorder all;
    set_run_watcher(Recorder::Watch, &all);
    correlation_sums(w, n, m, c);
    const float whole = c[1][1];
    EXPECT_FALSE(run_stopped());
    ASSERT_EQ(all.done.size(), 20u) << workers << " workers";
    for (std::size_t i = 1; i < all.done.size(); ++i) EXPECT_GT(all.done[i], all.done[i - 1]);
    Recorder stopping;
    stopping.stopAt = 3;
    set_run_watcher(Recorder::Watch, &stopping);
    correlation_sums(w, n, m, c);
    EXPECT_TRUE(run_stopped());
    EXPECT_EQ(stopping.done.size(), 3u) << workers << " workers";
    EXPECT_LT(c[1][1], whole) << "the sums went on after the stop";
  }
  set_run_watcher(nullptr, nullptr);
  free_matrix(c, 1, m, 1, m);
  free_matrix(w, 0, n - 1, 0, m - 1);
}

}  // namespace
