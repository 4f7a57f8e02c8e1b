// The built program, run black-box in a temporary directory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "tool_runner.h"

namespace {

const std::string kOldBasis = "\nan older basis file that a failed run must leave alone\t\n";
const std::string kTruncated = "Shape file is truncated.\n";
const std::string kTooSmall = "Shape file needs at least one waveform of two or more samples.\n";

// Three waveforms of two samples: (5, 0), (-2, 0), (0, 7) scale to (1, 0),
// (-1, 0), (0, 1); the correlation matrix is diag(2/3, 1/3), already diagonal,
// so the basis is the identity.
const std::string kThreeWaveforms = ShapeFile(3, 2, {5, 0, -2, 0, 0, 7});
const std::string kIdentityBasis = "\n1.0000\t0.0000\t\n0.0000\t1.0000\t";

struct BadShape {
  const char* fault;
  std::string bytes;
  std::string err;
};

void PrintTo(const BadShape& c, std::ostream* os) { *os << c.fault; }

class BadShapeTest : public testing::TestWithParam<BadShape> {};

TEST_P(BadShapeTest, FailsAndLeavesBasisFileAlone) {
  TempDir dir;
  dir.Write("shape.tmp", GetParam().bytes);
  dir.Write("basis.dat", kOldBasis);
  const ToolResult r = RunTool(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.Read("basis.dat"), kOldBasis);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"basis.dat", "shape.tmp"}));
}

INSTANTIATE_TEST_SUITE_P(
    ShapeFiles, BadShapeTest,
    testing::Values(
        BadShape{"empty", "", kTruncated},
        BadShape{"one byte", "\x03", kTruncated},
        BadShape{"first count only", Le16({3}), kTruncated},
        BadShape{"counts only", Le16({3, 2}), kTruncated},
        BadShape{"truncated inside a sample", Le16({3, 2, 5, 0, -2, 0, 0}) + "\x07", kTruncated},
        BadShape{"last sample missing", Le16({3, 2, 5, 0, -2, 0, 0}), kTruncated},
        BadShape{"no waveforms", Le16({0, 2}), kTooSmall},
        BadShape{"no samples", Le16({3, 0}), kTooSmall},
        BadShape{"both counts zero", Le16({0, 0}), kTooSmall},
        BadShape{"one sample per waveform", Le16({3, 1, 5, -2, 7}), kTooSmall},
        BadShape{"all-zero waveform", ShapeFile(3, 2, {5, 0, 0, 0, 0, 7}),
                 "Waveform 2 has no energy.\n"},
        BadShape{"all-zero last waveform", ShapeFile(3, 2, {5, 0, 0, 7, 0, 0}),
                 "Waveform 3 has no energy.\n"},
        // The checks run in order: counts usable before samples present,
        // samples present before energy.
        BadShape{"zero count and no samples", Le16({0, 5}), kTooSmall},
        BadShape{"all-zero waveform, then truncated", Le16({3, 2, 0, 0, 5}), kTruncated}),
    [](const testing::TestParamInfo<BadShape>& p) {
      std::string name;
      for (const char c : std::string(p.param.fault)) name += std::isalnum(c) ? c : '_';
      return name;
    });

TEST(ShapeFileTest, MissingShapeFileIsReportedAndNothingIsCreated) {
  TempDir dir;
  const ToolResult r = RunTool(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot open file shape file.\n");
  EXPECT_TRUE(dir.Names().empty());
}

TEST(ShapeFileTest, EveryTruncationOfAGoodFileIsRejected) {
  for (std::size_t length = 0; length < kThreeWaveforms.size(); ++length) {
    TempDir dir;
    dir.Write("shape.tmp", kThreeWaveforms.substr(0, length));
    const ToolResult r = RunTool(dir);
    EXPECT_EQ(r.status, 1) << "length " << length;
    EXPECT_EQ(r.err, kTruncated) << "length " << length;
  }
}

struct GoodRun {
  ToolResult result;
  std::string basis;
  std::vector<std::string> names;
};

GoodRun RunOn(const std::string& shape, const std::string& oldBasis = "") {
  TempDir dir;
  dir.Write("shape.tmp", shape);
  if (!oldBasis.empty()) dir.Write("basis.dat", oldBasis);
  GoodRun run{RunTool(dir), dir.ReadText("basis.dat"), dir.Names()};
  return run;
}

TEST(BasisFileTest, ThreeWaveformsGiveTheIdentityBasis) {
  const GoodRun run = RunOn(kThreeWaveforms);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.out, "");
  EXPECT_EQ(run.basis, kIdentityBasis);
}

TEST(BasisFileTest, TrailingBytesAreIgnored) {
  EXPECT_EQ(RunOn(kThreeWaveforms + Le16({1234, -5}) + "x").basis, kIdentityBasis);
}

TEST(BasisFileTest, ReplacesAnOldFileWhole) {
  const GoodRun run = RunOn(kThreeWaveforms, std::string(5000, 'x'));
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.basis, kIdentityBasis);
  EXPECT_EQ(run.names, (std::vector<std::string>{"basis.dat", "shape.tmp"}));
}

TEST(BasisFileTest, CountsAbove32767AreUnsigned) {
  // 40000 copies of (3, 4): the leading eigenvector is (0.6, 0.8).
  std::vector<long> samples;
  for (int i = 0; i < 40000; ++i) samples.insert(samples.end(), {3, 4});
  const GoodRun run = RunOn(ShapeFile(40000, 2, samples));
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  std::istringstream lines(run.basis);
  double a = 0, b = 0, c = 0, d = 0;
  lines >> a >> b >> c >> d;
  EXPECT_NEAR(std::fabs(a), 0.6, 1e-4);
  EXPECT_NEAR(std::fabs(c), 0.8, 1e-4);
  EXPECT_NEAR(a * b + c * d, 0.0, 2e-4);
}

TEST(OutputFailureTest, BasisFileThatCannotBeCreated) {
  TempDir dir;
  dir.Write("shape.tmp", kThreeWaveforms);
  std::filesystem::create_directory(dir.Path("basis.dat"));
  const ToolResult r = RunTool(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot open file for basis vectors.\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("basis.dat")));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"basis.dat", "shape.tmp"}));
}

TEST(OutputFailureTest, WriteThatFailsLeavesTheOldFile) {
  TempDir dir;
  dir.Write("shape.tmp", kThreeWaveforms);
  dir.Write("basis.dat", kOldBasis);
  const ToolResult r = RunTool(dir, ToolLimits{10});  // the basis needs 30 bytes
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot write file for basis vectors.\n");
  EXPECT_EQ(dir.Read("basis.dat"), kOldBasis);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"basis.dat", "shape.tmp"}));
}

// --- Invariants: amplitude and order do not matter, up to rounding. ---

std::vector<std::vector<long>> SyntheticSet(unsigned seed) {
  // Two well separated shapes plus noise: the two leading eigenvalues are
  // distinct, so the leading eigenvectors are well determined.
  std::mt19937 rng(seed);
  std::vector<std::vector<long>> set;
  for (int i = 0; i < 60; ++i) {
    std::vector<long> w;
    for (int j = 0; j < 12; ++j) {
      const double x = j - 4.0;
      const double shape = i % 2 ? std::exp(-x * x / 4) : std::sin(j / 2.0);
      w.push_back(std::lround(1000 * shape) + static_cast<long>(rng() % 41) - 20);
    }
    set.push_back(w);
  }
  return set;
}

std::string ShapeOf(const std::vector<std::vector<long>>& set) {
  std::vector<long> samples;
  for (const auto& w : set) samples.insert(samples.end(), w.begin(), w.end());
  return ShapeFile(static_cast<long>(set.size()), static_cast<long>(set[0].size()), samples);
}

std::vector<double> Numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

void ExpectSameUpToRounding(const std::string& a, const std::string& b) {
  const auto x = Numbers(a);
  const auto y = Numbers(b);
  ASSERT_EQ(x.size(), y.size());
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], y[i], 2e-4) << "item " << i;
}

TEST(InvarianceTest, ScalingWaveformsChangesOnlyRounding) {
  const auto set = SyntheticSet(3);
  auto scaled = set;
  const long factors[] = {-1, 2, -3, 5, 1, -7, 11, -13, 17, -19, 23, 29};
  for (std::size_t i = 0; i < scaled.size(); ++i)
    for (long& s : scaled[i]) s *= factors[i % 12];
  ExpectSameUpToRounding(RunOn(ShapeOf(set)).basis, RunOn(ShapeOf(scaled)).basis);
}

TEST(InvarianceTest, ReorderingWaveformsChangesOnlyRounding) {
  const auto set = SyntheticSet(4);
  auto shuffled = set;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(9));
  ExpectSameUpToRounding(RunOn(ShapeOf(set)).basis, RunOn(ShapeOf(shuffled)).basis);
}

// Another build of the tool (the Windows one, say, against the native one)
// writes the same file, up to its platform's line ends.
TEST(CrossBuildTest, SameBasisAsTheReferenceBuild) {
  if (!std::getenv("WAVEBASIS_REFERENCE_EXE")) GTEST_SKIP() << "no WAVEBASIS_REFERENCE_EXE";
  std::mt19937 rng(21);
  std::vector<std::string> shapes = {kThreeWaveforms, ShapeOf(SyntheticSet(5))};
  for (const long m : {2L, 17L, 64L}) {
    std::vector<long> samples;
    for (long k = 0; k < 300 * m; ++k) samples.push_back(static_cast<long>(rng() % 20001) - 10000);
    shapes.push_back(ShapeFile(300, m, samples));
  }
  for (const std::string& shape : shapes) {
    TempDir mine, reference;
    mine.Write("shape.tmp", shape);
    reference.Write("shape.tmp", shape);
    const ToolResult r = RunTool(mine);
    ToolResult ref;
    ASSERT_TRUE(RunReference(reference, ref));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(mine.ReadText("basis.dat"), reference.Read("basis.dat"));
  }
}

}  // namespace
