// basis.dat's numbers against the C library's own "%6.4f", on the values
// where a formatter of one's own goes wrong: next to each rounding
// boundary, on the ties, at the edges of the range it takes, and beyond.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "basis_text.h"

namespace {

std::string Library(float x) {
  char text[kFixed4Room];
  const int n = std::snprintf(text, sizeof text, "%6.4f", static_cast<double>(x));
  return std::string(text, static_cast<std::size_t>(n));
}

std::string Ours(float x) {
  char text[kFixed4Room];
  return std::string(text, format_fixed4(x, text));
}

// x and the `ulps` floats on either side of it.
void ExpectAround(float x, int ulps) {
  float below = x, above = x;
  for (int k = 0; k <= ulps; ++k) {
    ASSERT_EQ(Ours(below), Library(below)) << std::hexfloat << below;
    ASSERT_EQ(Ours(above), Library(above)) << std::hexfloat << above;
    below = std::nextafter(below, -std::numeric_limits<float>::infinity());
    above = std::nextafter(above, std::numeric_limits<float>::infinity());
  }
}

TEST(BasisTextTest, EveryBoundaryBetweenTwoTextsOfTheUnitRange) {
  // Each k + 1/2 ten-thousandths, where the text changes, in -3..3: a unit
  // vector's components, and some way past them.
  for (int k = -30000; k <= 30000; ++k) ExpectAround(static_cast<float>((k + 0.5) / 10000.0), 3);
}

TEST(BasisTextTest, TiesAndTheTextsThemselves) {
  // Floats half-way between two texts: odd multiples of 1/32.
  for (int k = -95; k <= 95; k += 2) ExpectAround(static_cast<float>(k / 32.0), 2);
  for (int k = -30000; k <= 30000; k += 7) ExpectAround(static_cast<float>(k / 10000.0), 1);
}

TEST(BasisTextTest, ZerosSpecialValuesAndTheEdgesOfTheRange) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const float x : {0.0f, -0.0f, 4e-5f, -4e-5f, 5e-5f, -5e-5f, FLT_MIN, -FLT_MIN, FLT_TRUE_MIN, -FLT_TRUE_MIN,
                        FLT_MAX, -FLT_MAX, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e9f, -1e9f, 1e8f,
                        999999.94f, 16777216.0f, 123456.789f})
    ExpectAround(x, 4);
}

TEST(BasisTextTest, ValuesOfEveryMagnitude) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int k = 0; k < 2000000; ++k) {
    std::uint32_t b = bits(random);
    float x;
    static_assert(sizeof x == sizeof b, "a float is 32 bits");
    std::memcpy(&x, &b, sizeof x);
    ASSERT_EQ(Ours(x), Library(x)) << std::hexfloat << x;
  }
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int k = 0; k < 2000000; ++k) {
    const float x = unit(random);
    ASSERT_EQ(Ours(x), Library(x)) << std::hexfloat << x;
  }
}

}  // namespace
