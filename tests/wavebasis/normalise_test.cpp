// Scaling to unit energy gives bit for bit what dividing each sample by the
// norm in double gives, and finds the first waveform without energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_paths.h"
#include "normalise.h"
#include "parallel.h"
#include "plain_reference.h"
#include "test_hooks.h"

namespace {

class NormaliseTest : public KernelPathTest {};
INSTANTIATE_KERNEL_PATHS(NormaliseTest);

// Every worker count scales its share of the rows as one worker would: shares
// that start and end anywhere within a group of 8 rows, more workers than
// rows.
constexpr int kWorkerCounts[] = {0, 1, 2, 3, 7, 13};  // 0: as the machine would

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
    const auto count = static_cast<std::size_t>(s.n * s.m);
    const fmatrix fast = matrix(0, s.n - 1, 0, s.m - 1), plain = matrix(0, s.n - 1, 0, s.m - 1);
    for (long i = 0; i < s.n; ++i) {
      for (long j = 0; j < s.m; ++j)
        plain[i][j] =
            s.range > 0   ? static_cast<float>(static_cast<long>(rng() % static_cast<unsigned long>(s.range)) - s.range / 2)
            : s.range == 0 ? u(rng)
                           : std::ldexp(0.875f + 0.125f * u(rng), -27);
      // Some energy in every row; beside the tiny fractions, a norm of no
      // simple value, so that the quotients fall anywhere between floats.
      plain[i][0] = s.range < 0 ? 1.3f + 0.1f * u(rng) : 1.0f + static_cast<float>(i % 5);
    }
    const std::vector<float> samples(&plain[0][0], &plain[0][0] + count);
    unit_energy_reference(plain, s.n, s.m);
    for (const int workers : kWorkerCounts) {
      const TestHook workerCount = WorkerCount(workers);
      std::memcpy(&fast[0][0], samples.data(), sizeof(float) * count);
      EXPECT_EQ(unit_energy_rows(fast, s.n, s.m), -1);
      EXPECT_EQ(std::memcmp(&fast[0][0], &plain[0][0], sizeof(float) * count), 0)
          << s.n << " x " << s.m << ", range " << s.range << ", " << workers << " workers";
    }
    free_matrix(plain, 0, s.n - 1, 0, s.m - 1);
    free_matrix(fast, 0, s.n - 1, 0, s.m - 1);
  }
}

TEST_P(NormaliseTest, ReportsTheFirstRowWithoutEnergy) {
  // The first zero row is reported whichever worker holds it and whichever
  // finishes first, with zero rows in several workers' shares (of 50000 rows,
  // shares of ceil(50000 / workers)); every other row is scaled all the same,
  // and the zero rows stay zero.
  const long n = 50000, m = 12;
  struct Case { int workers; std::vector<long> zeros; };
  for (const Case& c : {Case{1, {31337, 40000}}, Case{2, {24999, 49999}}, Case{2, {25000, 49999}},
                        Case{3, {16667, 40000, 49999}}, Case{7, {7143, 30000, 49999}},
                        Case{13, {3847, 11541, 49999}}, Case{13, {0, 25000}}, Case{7, {49999}}}) {
    const TestHook workers = WorkerCount(c.workers);
    std::mt19937 rng(static_cast<unsigned>(c.workers));
    const fmatrix w = matrix(0, n - 1, 0, m - 1), plain = matrix(0, n - 1, 0, m - 1);
    for (long i = 0; i < n; ++i)
      for (long j = 0; j < m; ++j) w[i][j] = plain[i][j] = static_cast<float>(static_cast<int>(rng() % 65536) - 32768);
    for (const long z : c.zeros)
      for (long j = 0; j < m; ++j) w[z][j] = plain[z][j] = 0.0f;
    EXPECT_EQ(unit_energy_rows(w, n, m), c.zeros.front()) << c.workers << " workers";
    unit_energy_reference(plain, n, m);  // its zero rows become NaN
    const float zero = 0.0f;
    for (long i = 0; i < n; ++i) {
      const bool none = std::find(c.zeros.begin(), c.zeros.end(), i) != c.zeros.end();
      for (long j = 0; j < m; ++j)
        if (std::memcmp(&w[i][j], none ? &zero : &plain[i][j], sizeof(float)) != 0) {
          ADD_FAILURE() << "row " << i << " with " << c.workers << " workers";
          i = n;
          break;
        }
    }
    free_matrix(plain, 0, n - 1, 0, m - 1);
    free_matrix(w, 0, n - 1, 0, m - 1);
  }
}

}  // namespace
