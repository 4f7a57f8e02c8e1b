// The correlation kernel gives bit for bit what the plain loops give: every
// element summed on its own, product by product, in waveform order.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "correlation.h"
#include "plain_reference.h"

namespace {

TEST(CorrelationTest, MatchesThePlainLoopsBitForBit) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  struct Size { long n, m; };
  for (const Size s : {Size{1, 2}, Size{3, 2}, Size{7, 5}, Size{100, 33}, Size{257, 64}, Size{1000, 67},
                       Size{3000, 64}, Size{5000, 50}, Size{700, 129}}) {
    const fmatrix w = matrix(0, s.n - 1, 0, s.m - 1);
    for (long k = 0; k < s.n; ++k)
      for (long i = 0; i < s.m; ++i) w[k][i] = u(rng);
    const fmatrix fast = matrix(1, s.m, 1, s.m);
    const fmatrix plain = matrix(1, s.m, 1, s.m);
    correlation_sums(w, s.n, s.m, fast);
    correlation_reference(w, s.n, s.m, plain);
    EXPECT_EQ(std::memcmp(&fast[1][1], &plain[1][1], sizeof(float) * static_cast<std::size_t>(s.m * s.m)), 0)
        << s.n << " x " << s.m;
    free_matrix(plain, 1, s.m, 1, s.m);
    free_matrix(fast, 1, s.m, 1, s.m);
    free_matrix(w, 0, s.n - 1, 0, s.m - 1);
  }
}

}  // namespace
