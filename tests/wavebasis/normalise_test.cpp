// Scaling to unit energy gives bit for bit what dividing each sample by the
// norm in double gives, and finds the first waveform without energy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "normalise.h"

namespace {

void PlainUnitEnergy(const fmatrix& w, long n, long m) {
  for (long i = 0; i < n; ++i) {
    double normal = 0.0;
    for (long j = 0; j < m; ++j) normal += std::pow(static_cast<double>(w[i][j]), 2.0);
    normal = std::sqrt(normal);
    for (long j = 0; j < m; ++j) w[i][j] = static_cast<float>(static_cast<double>(w[i][j]) / normal);
  }
}

TEST(NormaliseTest, MatchesPlainDivisionBitForBit) {
  std::mt19937 rng(8);
  struct Size { long n, m; long range; };
  // Row counts and lengths around the group of 8 rows and the 4-sample blocks.
  for (const Size s : {Size{1, 2, 3}, Size{7, 5, 40000}, Size{40000, 64, 65536}, Size{3000, 257, 65536},
                       Size{200000, 3, 65536}, Size{5000, 40, 7}, Size{13, 9, 65536}, Size{21, 2, 65536}}) {
    const fmatrix fast = matrix(0, s.n - 1, 0, s.m - 1), plain = matrix(0, s.n - 1, 0, s.m - 1);
    for (long i = 0; i < s.n; ++i) {
      for (long j = 0; j < s.m; ++j)
        fast[i][j] = plain[i][j] = static_cast<float>(static_cast<long>(rng() % static_cast<unsigned long>(s.range)) - s.range / 2);
      fast[i][0] = plain[i][0] = 1.0f + static_cast<float>(i % 5);  // some energy in every row
    }
    EXPECT_EQ(unit_energy_rows(fast, s.n, s.m), -1);
    PlainUnitEnergy(plain, s.n, s.m);
    EXPECT_EQ(std::memcmp(&fast[0][0], &plain[0][0], sizeof(float) * static_cast<std::size_t>(s.n * s.m)), 0)
        << s.n << " x " << s.m;
    free_matrix(plain, 0, s.n - 1, 0, s.m - 1);
    free_matrix(fast, 0, s.n - 1, 0, s.m - 1);
  }
}

TEST(NormaliseTest, ReportsTheFirstRowWithoutEnergy) {
  const long n = 50000, m = 4;
  const fmatrix w = matrix(0, n - 1, 0, m - 1);
  for (long i = 0; i < n; ++i)
    for (long j = 0; j < m; ++j) w[i][j] = (i == 31337 || i == 40000) ? 0.0f : 1.0f;
  EXPECT_EQ(unit_energy_rows(w, n, m), 31337);
  free_matrix(w, 0, n - 1, 0, m - 1);
}

}  // namespace
