// Scaling to unit energy gives bit for bit what dividing each sample by the
// norm in double gives, and finds the first waveform without energy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "kernel_paths.h"
#include "normalise.h"
#include "parallel.h"
#include "plain_reference.h"

namespace {

class NormaliseTest : public KernelPathTest {
 protected:
  void TearDown() override {
    set_worker_count(0);
    KernelPathTest::TearDown();
  }
};
INSTANTIATE_KERNEL_PATHS(NormaliseTest);

TEST_P(NormaliseTest, MatchesPlainDivisionBitForBit) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-1, 1);
  // range: integer samples in [-range/2, range/2), as the tool reads them;
  // 0: fractions, whose sums of squares round; -1: fractions so small beside
  // the first sample that each square is lost when added to its square, yet
  // not all of them together, so that a sum taken in another order shows.
  struct Size { long n, m; long range; };
  // Row counts and lengths around the group of 8 rows and the 4-sample blocks.
  for (const Size s : {Size{1, 2, 3}, Size{7, 5, 40000}, Size{40000, 64, 65536}, Size{3000, 257, 65536},
                       Size{200000, 3, 65536}, Size{5000, 40, 7}, Size{13, 9, 65536}, Size{21, 2, 65536},
                       Size{3000, 257, 0}, Size{13, 9, 0}, Size{21, 2, 0}, Size{32, 65535, -1}}) {
    const fmatrix fast = matrix(0, s.n - 1, 0, s.m - 1), plain = matrix(0, s.n - 1, 0, s.m - 1);
    for (long i = 0; i < s.n; ++i) {
      for (long j = 0; j < s.m; ++j)
        fast[i][j] = plain[i][j] =
            s.range > 0   ? static_cast<float>(static_cast<long>(rng() % static_cast<unsigned long>(s.range)) - s.range / 2)
            : s.range == 0 ? u(rng)
                           : std::ldexp(0.875f + 0.125f * u(rng), -27);
      // Some energy in every row; beside the tiny fractions, a norm of no
      // simple value, so that the quotients fall anywhere between floats.
      fast[i][0] = plain[i][0] = s.range < 0 ? 1.3f + 0.1f * u(rng) : 1.0f + static_cast<float>(i % 5);
    }
    EXPECT_EQ(unit_energy_rows(fast, s.n, s.m), -1);
    unit_energy_reference(plain, s.n, s.m);
    EXPECT_EQ(std::memcmp(&fast[0][0], &plain[0][0], sizeof(float) * static_cast<std::size_t>(s.n * s.m)), 0)
        << s.n << " x " << s.m << ", range " << s.range;
    free_matrix(plain, 0, s.n - 1, 0, s.m - 1);
    free_matrix(fast, 0, s.n - 1, 0, s.m - 1);
  }
}

TEST_P(NormaliseTest, ReportsTheFirstRowWithoutEnergy) {
  // Among several workers, the first zero row is found whichever worker
  // holds it and whichever finishes first.
  const long n = 50000, m = 4;
  for (const int workers : {1, 2, 3, 8}) {
    set_worker_count(workers);
    const fmatrix w = matrix(0, n - 1, 0, m - 1);
    for (long i = 0; i < n; ++i)
      for (long j = 0; j < m; ++j) w[i][j] = (i == 31337 || i == 40000 || i == 49999) ? 0.0f : 1.0f;
    EXPECT_EQ(unit_energy_rows(w, n, m), 31337) << workers << " workers";
    free_matrix(w, 0, n - 1, 0, m - 1);
  }
}

}  // namespace
