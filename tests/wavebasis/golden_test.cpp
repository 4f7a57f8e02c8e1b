// Golden fixtures: small inputs with the exact eigenpairs (hex floats) and
// basis.dat bytes that the tool wrote when its results were last checked by
// hand. The kit on every kernel path, and the independent reference, must
// reproduce them bit for bit: a change of the solver's constants, of a
// kernel or of the build's floating-point flags shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>
#include <vector>

#include "correlation.h"
#include "kernel_paths.h"
#include "normalise.h"
#include "nrkit.h"
#include "plain_reference.h"

namespace {

const char* const kFixtures[] = {"small", "twelve", "twenty"};

// Binary mode hands the bytes over untranslated, line ends included. A file that cannot be opened
// is recorded as a failure, but the function still returns, with an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Golden {
  long n = 0, m = 0;
  std::vector<float> samples;
  std::string basis;  // basis.dat with "\n" line ends
  int rotations = -1;
  std::vector<float> values;                // decreasing
  std::vector<std::vector<float>> vectors;  // vectors[k] belongs to values[k]
};

// Takes what is left of the line after its key. A hex float names one exact binary value, so no
// decimal rounding comes between the fixture and the bit comparison.
std::vector<float> HexFloats(std::istringstream& line) {
  std::vector<float> v;
  for (std::string item; line >> item;) v.push_back(std::strtof(item.c_str(), nullptr));
  return v;
}

Golden Load(const std::string& name) {
  const std::string base = std::string(WAVEBASIS_GOLDEN_DIR) + "/" + name;
  Golden g;
  const std::string shape = FileBytes(base + ".shape");
  const auto u16 = [&](std::size_t at) {
    // Low byte first: bytes 2C 01 give 0x2C | 0x01 << 8 = 300. Without the unsigned char casts, a
    // byte from 0x80 up could be sign-extended and overwrite the high half.
    return static_cast<long>(static_cast<unsigned char>(shape[at]) | static_cast<unsigned char>(shape[at + 1]) << 8);
  };
  g.n = u16(0);
  g.m = u16(2);
  // Samples follow the two sizes, row by row. They are signed: bytes FE FF read as 65534, and the
  // int16_t cast makes that -2.
  for (std::size_t at = 4; at + 1 < shape.size(); at += 2)
    g.samples.push_back(static_cast<float>(static_cast<std::int16_t>(u16(at))));
  g.basis = FileBytes(base + ".basis.dat");
  std::istringstream eigen(FileBytes(base + ".eigen"));
  // Vector lines are appended in file order, so the first must belong to the first value on the
  // values line.
  for (std::string text; std::getline(eigen, text);) {
    std::istringstream line(text);
    std::string key;
    line >> key;
    if (key == "rotations") line >> g.rotations;
    if (key == "values") g.values = HexFloats(line);
    if (key == "vector") g.vectors.push_back(HexFloats(line));
  }
  return g;
}

// Comparing bits tells 0 from -0, which == takes as equal, and lets a NaN match the same NaN.
std::uint32_t Bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The kit's arrays count from 1 and hold eigenvector k in column k of v, while the fixture counts
// from 0 and holds it as a row. A failed ASSERT leaves only this helper, so the caller still frees
// its arrays.
void ExpectEigenpairs(const Golden& g, const fvector& d, const fmatrix& v, int rotations) {
  EXPECT_EQ(rotations, g.rotations);
  ASSERT_EQ(g.values.size(), static_cast<std::size_t>(g.m));
  ASSERT_EQ(g.vectors.size(), static_cast<std::size_t>(g.m));
  for (long k = 1; k <= g.m; ++k) {
    const auto ku = static_cast<std::size_t>(k - 1);
    ASSERT_EQ(Bits(d[k]), Bits(g.values[ku])) << "eigenvalue " << k << ": " << d[k] << " against " << g.values[ku];
    for (long i = 1; i <= g.m; ++i)
      ASSERT_EQ(Bits(v[i][k]), Bits(g.vectors[ku][static_cast<std::size_t>(i - 1)]))
          << "eigenvector " << k << ", component " << i;
  }
}

// Unfolds the flat samples into a matrix counted from 0: with m = 64, sample 130 lands in w[2][2].
// The caller frees it with the same bounds.
fmatrix Samples(const Golden& g) {
  const fmatrix w = matrix(0, g.n - 1, 0, g.m - 1);
  for (long k = 0; k < g.n * g.m; ++k) w[k / g.m][k % g.m] = g.samples[static_cast<std::size_t>(k)];
  return w;
}

class GoldenTest : public testing::TestWithParam<std::tuple<const char*, KernelPath>> {
 protected:
  void SetUp() override { ENTER_KERNEL_PATH(path_); }

 private:
  // Built with the fixture, before SetUp, and destroyed with it, so the whole test body runs
  // inside the scope.
  KernelPathScope path_{std::get<1>(GetParam())};
};

// The stages of a run, as the tool chains them.
TEST_P(GoldenTest, TheKitReproducesTheEigenpairs) {
  const Golden g = Load(std::get<0>(GetParam()));
  // Samples indexes n * m values without checking, so a short fixture has to end the test here.
  ASSERT_EQ(g.samples.size(), static_cast<std::size_t>(g.n * g.m));
  const fmatrix w = Samples(g);
  const fmatrix c = matrix(1, g.m, 1, g.m), v = matrix(1, g.m, 1, g.m);
  const fvector d = vector(1, g.m);
  ASSERT_EQ(unit_energy_rows(w, g.n, g.m), -1);
  correlation_sums(w, g.n, g.m, c);
  // Turns the sums over n waveforms into means. This must come before jacobi, as the scale of the
  // matrix carries over to the eigenvalues.
  for (long i = 1; i <= g.m; ++i)
    for (long j = 1; j <= g.m; ++j) c[i][j] /= static_cast<float>(g.n);
  int rotations = -1;
  jacobi(c, g.m, d, v, &rotations);
  // jacobi leaves the pairs unordered; eigsrt sorts the values in decreasing order and moves the
  // columns of v along, which is the order the fixture is stored in.
  eigsrt(d, v, g.m);
  ExpectEigenpairs(g, d, v, rotations);
  free_vector(d, 1, g.m);
  free_matrix(v, 1, g.m, 1, g.m);
  free_matrix(c, 1, g.m, 1, g.m);
  free_matrix(w, 0, g.n - 1, 0, g.m - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, GoldenTest,
    testing::Combine(testing::ValuesIn(kFixtures), ALL_KERNEL_PATHS),
    [](const testing::TestParamInfo<GoldenTest::ParamType>& p) {
      // The fixture name and path label together keep the test names unique across the
      // combinations.
      return std::string(std::get<0>(p.param)) + KernelPathLabel(std::get<1>(p.param));
    });

class GoldenReferenceTest : public testing::TestWithParam<const char*> {};

TEST_P(GoldenReferenceTest, TheReferenceReproducesEverything) {
  const Golden g = Load(GetParam());
  const fmatrix w = Samples(g), v = matrix(1, g.m, 1, g.m);
  const fvector d = vector(1, g.m);
  int rotations = -1;
  // The reference starts from the raw samples and does every stage in this one call, returning the
  // text of basis.dat and filling d, v and rotations for the check below.
  EXPECT_EQ(basis_reference(w, g.n, g.m, d, v, &rotations), g.basis);
  ExpectEigenpairs(g, d, v, rotations);
  free_vector(d, 1, g.m);
  free_matrix(v, 1, g.m, 1, g.m);
  free_matrix(w, 0, g.n - 1, 0, g.m - 1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenReferenceTest, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
