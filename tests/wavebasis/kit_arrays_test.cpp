// Index-range arrays and the kit's allocation-failure reports.
#include <gtest/gtest.h>

#include <set>

#include "failing_alloc.h"
#include "nrkit.h"

namespace {

// Builds the pattern for the whole of stderr: the anchors leave no room for output before or after
// the report. The reason is plain text, so its brackets and dots are escaped, as in "vector()" to
// "vector\(\)"; other regex characters would pass through unescaped.
std::string KitReport(const std::string& reason) {
  std::string escaped;
  for (const char c : reason) {
    if (std::string("().[]").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return "^Numerical Recipes run-time error\\.\\.\\.\n" + escaped +
         "\n\\.\\.\\.now exiting to system\\.\\.\\.\n$";
}

TEST(KitArraysTest, MatrixCoversItsRangesWithContiguousRows) {
  g_kitAllocsBeforeFailure = -1;
  const fmatrix m = matrix(-2, 3, 5, 8);
  std::set<float*> cells;
  for (long r = -2; r <= 3; ++r)
    for (long c = 5; c <= 8; ++c) {
      m[r][c] = static_cast<float>(10 * r + c);
      cells.insert(&m[r][c]);
      // Rows follow each other without padding, four floats apiece: m[0][7] must lie 2 * 4 + 2 =
      // 10 floats past m[-2][5].
      EXPECT_EQ(&m[r][c], &m[-2][5] + (r + 2) * 4 + (c - 5));
    }
  // Six rows of four columns give 24 distinct addresses, so no two index pairs share a cell.
  EXPECT_EQ(cells.size(), 24u);
  for (long r = -2; r <= 3; ++r)
    for (long c = 5; c <= 8; ++c) EXPECT_EQ(m[r][c], static_cast<float>(10 * r + c));
  free_matrix(m, -2, 3, 5, 8);
}

TEST(KitArraysTest, VectorCoversItsRange) {
  g_kitAllocsBeforeFailure = -1;
  const fvector v = vector(1, 5);
  for (long i = 1; i <= 5; ++i) v[i] = static_cast<float>(i);
  for (long i = 1; i <= 5; ++i) EXPECT_EQ(v[i], static_cast<float>(i));
  free_vector(v, 1, 5);
}

struct AllocFailure {
  const char* what;
  // Allocations let through before one is made to fail: 0 fails the first, 1 the second. With -1
  // none is forced, and the request itself must be refused, or `make` sets the counter.
  int allocsBeforeFailure;
  void (*make)();
  const char* reason;
};

void PrintTo(const AllocFailure& c, std::ostream* os) { *os << c.what; }

class AllocFailureTest : public testing::TestWithParam<AllocFailure> {};

TEST_P(AllocFailureTest, EndsWithTheKitReport) {
  const AllocFailure& c = GetParam();
  // The statement runs in a child process, so neither the counter nor the unfreed arrays reach
  // later tests.
  EXPECT_EXIT(
      {
        g_kitAllocsBeforeFailure = c.allocsBeforeFailure;
        c.make();
      },
      testing::ExitedWithCode(1), KitReport(c.reason));
}

void MakeMatrix() { matrix(1, 4, 1, 4); }
void MakeVector() { vector(1, 4); }
void MakeEmptyRows() { matrix(1, 0, 1, 4); }
void MakeEmptyColumns() { matrix(1, 4, 1, 0); }
// Sizes whose byte counts overflow: refused, never wrapped to a small block.
constexpr std::ptrdiff_t kHuge = std::ptrdiff_t{1} << 61;
// 2^61 + 1 row pointers of 8 bytes take 2^64 + 8 bytes, which would wrap to 8.
void MakeOverflowingTable() { matrix(0, kHuge, 0, 1); }
void MakeOverflowingRows() { matrix(0, (1 << 20) - 1, 0, std::ptrdiff_t{1} << 44); }  // 2^64 + 2^20 floats
// 2^62 floats take 2^64 bytes, which would wrap to 0.
void MakeOverflowingVector() { vector(1, 2 * kHuge); }
// The counter is armed only once the three arrays exist, so that the failure falls inside jacobi
// and not in this setup.
void SolveTwoByTwo() {
  g_kitAllocsBeforeFailure = -1;
  const fmatrix a = matrix(1, 2, 1, 2);
  const fmatrix v = matrix(1, 2, 1, 2);
  const fvector d = vector(1, 2);
  a[1][1] = a[2][2] = 2;
  a[1][2] = a[2][1] = 1;
  g_kitAllocsBeforeFailure = 1;  // the solver's second workspace vector fails
  int nrot = 0;
  jacobi(a, 2, d, v, &nrot);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, AllocFailureTest,
    testing::Values(
        AllocFailure{"row table", 0, MakeMatrix, "allocation failure 1 in matrix()"},
        AllocFailure{"rows", 1, MakeMatrix, "allocation failure 2 in matrix()"},
        AllocFailure{"vector", 0, MakeVector, "allocation failure in vector()"},
        AllocFailure{"no rows", -1, MakeEmptyRows, "allocation failure 1 in matrix()"},
        AllocFailure{"no columns", -1, MakeEmptyColumns, "allocation failure 2 in matrix()"},
        AllocFailure{"row table bytes overflow", -1, MakeOverflowingTable, "allocation failure 1 in matrix()"},
        AllocFailure{"rows x columns overflow", -1, MakeOverflowingRows, "allocation failure 2 in matrix()"},
        AllocFailure{"vector bytes overflow", -1, MakeOverflowingVector, "allocation failure in vector()"},
        AllocFailure{"solver workspace", -1, SolveTwoByTwo, "allocation failure in vector()"}),
    [](const testing::TestParamInfo<AllocFailure>& p) {
      // Test names may hold only letters, digits and underscores, and must differ within the
      // suite: "no rows" becomes "no_rows".
      std::string name;
      for (const char ch : std::string(p.param.what)) name += std::isalnum(ch) ? ch : '_';
      return name;
    });

}  // namespace
