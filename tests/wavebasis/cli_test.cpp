// The built program, run black-box in a temporary directory.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

// Under an emulator (the Windows build under Wine) POSIX links, modes,
// owners and resource limits mean nothing to the program.
bool UnderEmulator() { return std::getenv("WAVEBASIS_RUNNER") != nullptr; }

// AddressSanitizer and ThreadSanitizer map terabytes of shadow memory and
// deep stack frames, and the leak check needs a thread at exit:
// address-space, stack and process limits cannot be probed under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// ThreadSanitizer's runtime writes a file of its own as the program starts,
// which a file-size limit below its half megabyte ends with SIGXFSZ.
#if defined(__SANITIZE_THREAD__)
constexpr bool kFileSizeLimitsKillTheRuntime = true;
#else
constexpr bool kFileSizeLimitsKillTheRuntime = false;
#endif
const char* const kNotUnderTsan = "file-size limits stop ThreadSanitizer's start (the ci build runs this)";

const char* const kNotUnderSanitizer =
    "resource limits cannot be probed under a sanitizer (the ci build runs this)";

// The ids these tests run as other users with (root's setuid needs no
// passwd entry): one for each test, and none that another test of ours uses.
// ctest runs tests side by side, and what belongs to a user reaches across
// them: RLIMIT_NPROC counts every process of the user, whoever started it
// (the Octave tests' display server runs as an id of its own for that).
namespace uid {
constexpr int kRoot = 0;
constexpr int kOneProcess = 64990;  // LimitTest, under a limit of one process
// OwnedFileTest, a row each: the owner of its file, or the user it runs as.
constexpr int kOthersFileAsRoot = 64901;
constexpr int kReadOnlyFileAsOwner = 64902;
constexpr int kRootsFileAsOther = 64903;
constexpr int kOwnFileInReadOnlyFolder = 64904;
constexpr int kOwnFileInReadOnlyFolderOverLimit = 64905;
constexpr int kOthersSpecialFileAsRoot = 64906;
constexpr int kOwnSpecialFile = 64907;
constexpr int kOwnSpecialFileInReadOnlyFolder = 64908;
constexpr int kProgressAsOther = 64909;  // ProgressTest, in a folder it may not write
}  // namespace uid

const std::string kOldBasis = "\nan older basis file that a failed run must leave alone\t\n";
const std::string kShortOldBasis = "\n0.5\t0.5\t";  // shorter than any new one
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

// "Shape file is truncated." and its line on the sizes.
std::string Truncated(const std::string& sizes) { return kTruncated + sizes + "\n"; }
std::string CountsCut(long has) {
  return Truncated("Its two counts need 4 bytes; it has " + std::to_string(has) + ".");
}
std::string SamplesCut(long n, long m, long has) {
  return Truncated("Its counts, " + std::to_string(n) + " waveforms of " + std::to_string(m) + " samples, need " +
                   std::to_string(4 + 2 * n * m) + " bytes; it has " + std::to_string(has) + ".");
}
const std::string kBigEndianThreeByFour =
    "Read most significant byte first, its counts (3 waveforms of 4 samples) fit it exactly: it looks written "
    "big-endian. Write it little-endian, as fwrite(fid, x, 'int16', 0, 'ieee-le') does.\n";

// 16-bit fields, most significant byte first.
std::string Be16(std::initializer_list<long> values) {
  std::string bytes = Le16(values);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

// n copies of the waveform (3, 4).
std::string Copies(long n) {
  std::vector<long> samples;
  for (long i = 0; i < n; ++i) samples.insert(samples.end(), {3, 4});
  return ShapeFile(n, 2, samples);
}
const std::string kTooManyOfTwo =
    "Shape file holds more waveforms than its count can say.\n"
    "Its counts, 65535 waveforms of 2 samples, need 262144 bytes; it has 262148, the samples of 65536 waveforms. "
    "A shape file cannot count past 65535 waveforms: split the set, or call wavebasis(W) in MATLAB or Octave, "
    "which takes any number.\n";

INSTANTIATE_TEST_SUITE_P(
    ShapeFiles, BadShapeTest,
    testing::Values(
        BadShape{"empty", "", CountsCut(0)},
        BadShape{"one byte", "\x03", CountsCut(1)},
        BadShape{"first count only", Le16({3}), CountsCut(2)},
        BadShape{"counts only", Le16({3, 2}), SamplesCut(3, 2, 4)},
        BadShape{"truncated inside a sample", Le16({3, 2, 5, 0, -2, 0, 0}) + "\x07", SamplesCut(3, 2, 15)},
        BadShape{"last sample missing", Le16({3, 2, 5, 0, -2, 0, 0}), SamplesCut(3, 2, 14)},
        // Counts that would need gigabytes: judged by the file's length, before
        // any array, so the report is the same on every machine.
        BadShape{"largest counts over 20 bytes", Le16({65535, 65535}) + std::string(20, 'x'),
                 SamplesCut(65535, 65535, 24)},
        // 3 x 4 written big-endian reads as 768 x 1024; only an exact fit in
        // the other byte order earns the hint.
        BadShape{"big-endian", Be16({3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                 SamplesCut(768, 1024, 28) + kBigEndianThreeByFour},
        BadShape{"big-endian with a byte more", Be16({3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) + "x",
                 SamplesCut(768, 1024, 29)},
        // 3 x 1 big-endian fits exactly too, but one sample is no shape file
        // in either byte order: no hint.
        BadShape{"big-endian of one sample", Be16({3, 1, 1, 2, 3}), SamplesCut(768, 256, 10)},
        BadShape{"text", "12,-4,7\n", SamplesCut(12849, 11564, 8)},
        // 65536 waveforms whose count saturated at 65535 as it was written.
        BadShape{"a whole waveform past the largest count", Copies(65535) + Le16({3, 4}), kTooManyOfTwo},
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
        BadShape{"too few samples and none there", Le16({3, 1}), kTooSmall},
        BadShape{"all-zero waveform, then truncated", Le16({3, 2, 0, 0, 5}), SamplesCut(3, 2, 10)}),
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
    EXPECT_EQ(r.err, length < 4 ? CountsCut(static_cast<long>(length)) : SamplesCut(3, 2, static_cast<long>(length)))
        << "length " << length;
  }
}

// A shape file that is a pipe has no length to judge it by: it is read to
// its end, in one piece, and one that ends early is reported as it ends.
TEST(ShapeFileTest, APipeIsReadToItsEnd) {
  if (UnderEmulator()) GTEST_SKIP() << "POSIX pipes";
  std::signal(SIGPIPE, SIG_IGN);  // a writer whose reader has gone gets an error, not the signal
  struct Case {
    std::string bytes;
    int status;
    std::string err;
  };
  // The largest counts and nothing behind them: too much to hold, but the
  // stream says first that it is short.
  for (const Case& c : {Case{kThreeWaveforms, 0, ""}, Case{kThreeWaveforms.substr(0, 9), 1, SamplesCut(3, 2, 9)},
                        Case{Le16({65535, 65535}), 1, SamplesCut(65535, 65535, 4)},
                        Case{Le16({65535, 65535}) + std::string(1000, 'x'), 1, SamplesCut(65535, 65535, 1004)}}) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.Path("shape.tmp").c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(dir.Path("shape.tmp"), std::ios::binary) << c.bytes; });
    const ToolResult r = RunTool(dir);
    writer.join();
    EXPECT_EQ(r.status, c.status) << "length " << c.bytes.size();
    EXPECT_EQ(r.err, c.err) << "length " << c.bytes.size();
    if (c.status == 0) {
      EXPECT_EQ(dir.ReadText("basis.dat"), kIdentityBasis);
    }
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

// Past the samples, less than a whole waveform at the largest count, or
// anything at a smaller one: left there by a caller that rewrote shape.tmp
// in place without cutting it, and ignored.
TEST(BasisFileTest, StrayBytesPastTheSamplesAreIgnoredAtAnyCount) {
  struct Case { const char* name; long n; std::string past; };
  for (const Case& c : {Case{"three bytes past 65535", 65535, "xyz"}, Case{"a waveform past 65534", 65534, Le16({3, 4})}}) {
    const GoodRun run = RunOn(Copies(c.n) + c.past);
    EXPECT_EQ(run.result.status, 0) << c.name;
    EXPECT_EQ(run.result.err, "") << c.name;
    EXPECT_EQ(run.basis, RunOn(Copies(c.n)).basis) << c.name;
  }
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

// --- basis.dat as a plain writer (fopen "w") leaves it. ---

TEST(BasisFileTest, FollowsASymlinkAndReplacesItsTarget) {
  if (UnderEmulator()) GTEST_SKIP() << "POSIX links";
  struct Link { std::string name, to; };
  struct Case {
    const char* what;
    std::vector<Link> links;      // made in order, in the run's folder
    std::string target;           // the file they lead to
    bool there;                   // else dangling: the run makes it
    std::vector<std::string> out;  // what the folder "out" holds afterwards
  };
  const Case cases[] = {
      {"to a file in a folder", {{"basis.dat", "out/real.dat"}}, "out/real.dat", true, {"real.dat"}},
      {"dangling", {{"basis.dat", "new.dat"}}, "new.dat", false, {}},
      // Relative to the second link's own folder, not the working one.
      {"through a link in another folder",
       {{"basis.dat", "out/link.dat"}, {"out/link.dat", "real.dat"}}, "out/real.dat", true,
       {"link.dat", "real.dat"}}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("shape.tmp", kThreeWaveforms);
    fs::create_directory(dir.Path("out"));
    if (c.there) dir.Write(c.target, kOldBasis);
    for (const Link& l : c.links) fs::create_symlink(l.to, dir.Path(l.name));
    const ToolResult r = RunTool(dir);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    for (const Link& l : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir.Path(l.name))) << c.what << ": " << l.name;
      EXPECT_EQ(fs::read_symlink(dir.Path(l.name)).string(), l.to) << c.what;
    }
    EXPECT_EQ(dir.Read(c.target), kIdentityBasis) << c.what;
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.Path("out"))) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, c.out) << c.what;
    std::vector<std::string> top = {"basis.dat", "out", "shape.tmp"};
    if (c.target == "new.dat") top = {"basis.dat", "new.dat", "out", "shape.tmp"};
    EXPECT_EQ(dir.Names(), top) << c.what;
  }
}

TEST(BasisFileTest, KeepsItsHardLinks) {
  // Rewritten in place: a longer old text must be cut to the new length.
  for (const std::string& old : {kOldBasis, std::string(5000, 'x'), kShortOldBasis}) {
    TempDir dir;
    dir.Write("shape.tmp", kThreeWaveforms);
    dir.Write("basis.dat", old);
    fs::create_hard_link(dir.Path("basis.dat"), dir.Path("other.dat"));
    const ToolResult r = RunTool(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.ReadText("basis.dat"), kIdentityBasis) << old.size();
    EXPECT_EQ(dir.ReadText("other.dat"), kIdentityBasis) << old.size();
    EXPECT_EQ(fs::hard_link_count(dir.Path("basis.dat")), 2u);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"basis.dat", "other.dat", "shape.tmp"}));
  }
}

struct TightLink {
  const char* what;
  std::string old;
  long fileSizeLimit;  // the basis needs 30 bytes
};

void PrintTo(const TightLink& c, std::ostream* os) { *os << c.what; }

class TightLinkTest : public testing::TestWithParam<TightLink> {};

TEST_P(TightLinkTest, BothLinksKeepTheOldText) {
  const TightLink& c = GetParam();
  if (kFileSizeLimitsKillTheRuntime) GTEST_SKIP() << kNotUnderTsan;
  if (UnderEmulator() && c.old.size() > 30 && c.fileSizeLimit > 0)
    GTEST_SKIP() << "the limit stands in for a full disk under an emulator, and a full disk does "
                    "not stop an overwrite of the bytes a file has";
  TempDir dir;
  dir.Write("shape.tmp", kThreeWaveforms);
  dir.Write("basis.dat", c.old);
  fs::create_hard_link(dir.Path("basis.dat"), dir.Path("other.dat"));
  ToolLimits limits;
  limits.fileSizeBytes = c.fileSizeLimit;
  const ToolResult r = RunTool(dir, limits);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot write file for basis vectors.\n");
  EXPECT_EQ(dir.Read("basis.dat"), c.old);
  EXPECT_EQ(dir.Read("other.dat"), c.old);
  EXPECT_EQ(fs::hard_link_count(dir.Path("basis.dat")), 2u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"basis.dat", "other.dat", "shape.tmp"}));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TightLinkTest,
    testing::Values(TightLink{"shorter old text, no byte", kShortOldBasis, 0},
                    TightLink{"shorter old text, 10 bytes", kShortOldBasis, 10},
                    TightLink{"longer old text, no byte", kOldBasis, 0},
                    TightLink{"longer old text, 10 bytes", kOldBasis, 10}),
    [](const testing::TestParamInfo<TightLink>& p) {
      std::string name;
      for (const char ch : std::string(p.param.what)) name += std::isalnum(ch) ? ch : '_';
      return name;
    });

TEST(BasisFileTest, HardLinksKeepTheOldTextOnAFullDisk) {
  if (UnderEmulator())
    GTEST_SKIP() << "Wine grows a file without taking its blocks, where NTFS takes them";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small file system";
  TempDir dir;
  const SmallDisk disk(dir, 64L << 10);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  // 300 samples: a basis of more than 4 KiB, more blocks than the old text has.
  std::mt19937 rng(5);
  std::vector<long> samples;
  for (int k = 0; k < 3 * 300; ++k) samples.push_back(static_cast<long>(rng() % 2001) - 1000);
  dir.Write("shape.tmp", ShapeFile(3, 300, samples));
  dir.Write("basis.dat", kShortOldBasis);
  fs::create_hard_link(dir.Path("basis.dat"), dir.Path("other.dat"));
  disk.Fill("filler");
  const ToolResult r = RunTool(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot write file for basis vectors.\n");
  EXPECT_EQ(dir.Read("basis.dat"), kShortOldBasis);
  EXPECT_EQ(dir.Read("other.dat"), kShortOldBasis);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"basis.dat", "filler", "other.dat", "shape.tmp"}));
}

enum class Outcome { kWritten, kCannotOpen, kCannotWrite };

struct OwnedFile {
  const char* what;
  mode_t mode;       // of the old basis.dat
  int owner;         // its user and group
  int runAs;         // -1: root
  mode_t dirMode;    // of the folder
  Outcome outcome;   // else the old text, and the outcome's message
  long fileSizeLimit = -1;
};

void PrintTo(const OwnedFile& c, std::ostream* os) { *os << c.what; }

class OwnedFileTest : public testing::TestWithParam<OwnedFile> {};

TEST_P(OwnedFileTest, KeepsModeAndOwnerAndWhoMayWrite) {
  const OwnedFile& c = GetParam();
  if (UnderEmulator()) GTEST_SKIP() << "POSIX modes and owners";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own files as others";
  if (kFileSizeLimitsKillTheRuntime && c.fileSizeLimit >= 0) GTEST_SKIP() << kNotUnderTsan;
  TempDir dir;
  dir.Write("shape.tmp", kThreeWaveforms);
  dir.Write("basis.dat", kOldBasis);
  const std::string basis = dir.Path("basis.dat");
  ASSERT_EQ(chown(basis.c_str(), static_cast<uid_t>(c.owner), static_cast<gid_t>(c.owner)), 0);
  ASSERT_EQ(chmod(basis.c_str(), c.mode), 0);
  ASSERT_EQ(chmod(dir.Path("").c_str(), c.dirMode), 0);
  ToolLimits as;
  as.user = c.runAs;
  as.fileSizeBytes = c.fileSizeLimit;
  const ToolResult r = RunTool(dir, as);
  ASSERT_EQ(chmod(dir.Path("").c_str(), 0700), 0);
  if (c.outcome == Outcome::kWritten) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.Read("basis.dat"), kIdentityBasis);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.outcome == Outcome::kCannotOpen ? "Cannot open file for basis vectors.\n"
                                                       : "Cannot write file for basis vectors.\n");
    EXPECT_EQ(dir.Read("basis.dat"), kOldBasis);
  }
  struct stat st {};
  ASSERT_EQ(stat(basis.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.mode);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(c.owner));
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(c.owner));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"basis.dat", "shape.tmp"}));
}

// Set-user-id, set-group-id and sticky bits go with the mode through a
// temporary file. Written in place by a user without the right to keep
// them, the system drops set-user-id, and set-group-id where the group may
// execute, as it does for a plain writer: those rows keep the others only.
INSTANTIATE_TEST_SUITE_P(
    Files, OwnedFileTest,
    testing::Values(
        OwnedFile{"another user's 0640 file, as root", 0640, uid::kOthersFileAsRoot, -1, 0700,
                  Outcome::kWritten},
        OwnedFile{"a 0444 file, as root", 0444, uid::kRoot, -1, 0700, Outcome::kWritten},
        OwnedFile{"a 0444 file, as its owner", 0444, uid::kReadOnlyFileAsOwner,
                  uid::kReadOnlyFileAsOwner, 0777, Outcome::kCannotOpen},
        OwnedFile{"root's 0666 file, as another user", 0666, uid::kRoot, uid::kRootsFileAsOther, 0777,
                  Outcome::kWritten},
        OwnedFile{"own file in a folder we may not write", 0644, uid::kOwnFileInReadOnlyFolder,
                  uid::kOwnFileInReadOnlyFolder, 0555, Outcome::kWritten},
        OwnedFile{"another user's 07755 file, as root", 07755, uid::kOthersSpecialFileAsRoot, -1,
                  0700, Outcome::kWritten},
        OwnedFile{"own 07754 file, as its owner", 07754, uid::kOwnSpecialFile, uid::kOwnSpecialFile,
                  0777, Outcome::kWritten},
        OwnedFile{"own 03644 file in a folder we may not write", 03644,
                  uid::kOwnSpecialFileInReadOnlyFolder, uid::kOwnSpecialFileInReadOnlyFolder, 0555,
                  Outcome::kWritten},
        OwnedFile{"own file in a folder we may not write, over a file-size limit", 0644,
                  uid::kOwnFileInReadOnlyFolderOverLimit, uid::kOwnFileInReadOnlyFolderOverLimit,
                  0555, Outcome::kCannotWrite, 10}),
    [](const testing::TestParamInfo<OwnedFile>& p) {
      std::string name;
      for (const char ch : std::string(p.param.what)) name += std::isalnum(ch) ? ch : '_';
      return name;
    });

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
  if (kFileSizeLimitsKillTheRuntime) GTEST_SKIP() << kNotUnderTsan;
  TempDir dir;
  dir.Write("shape.tmp", kThreeWaveforms);
  dir.Write("basis.dat", kOldBasis);
  const ToolResult r = RunTool(dir, ToolLimits{10});  // the basis needs 30 bytes
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot write file for basis vectors.\n");
  EXPECT_EQ(dir.Read("basis.dat"), kOldBasis);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"basis.dat", "shape.tmp"}));
}

// --- Golden fixtures: the exact bytes, on every build. ---

std::string GoldenBytes(const std::string& file) {
  std::ifstream in(std::string(WAVEBASIS_GOLDEN_DIR) + "/" + file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GoldenRunTest : public testing::TestWithParam<const char*> {};

TEST_P(GoldenRunTest, WritesTheGoldenBasisFile) {
  const std::string name = GetParam();
  const GoodRun run = RunOn(GoldenBytes(name + ".shape"));
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.basis, GoldenBytes(name + ".basis.dat"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenRunTest, testing::Values("small", "twelve", "twenty"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// --- Ordinary limits: a result, or the kit's report at once. ---

// Enough work to want a thread per core in every stage.
std::string BusyShape() {
  std::mt19937 rng(33);
  std::vector<long> samples;
  for (long k = 0; k < 2000 * 256; ++k) samples.push_back(static_cast<long>(rng() % 20001) - 10000);
  return ShapeFile(2000, 256, samples);
}

struct Limited {
  const char* what;
  ToolLimits limits;
};

void PrintTo(const Limited& c, std::ostream* os) { *os << c.what; }

class LimitTest : public testing::TestWithParam<Limited> {};

TEST_P(LimitTest, GivesTheSameBasis) {
  const Limited& c = GetParam();
  if (UnderEmulator()) GTEST_SKIP() << "POSIX resource limits";
  if (kSanitized) GTEST_SKIP() << kNotUnderSanitizer;
  if (c.limits.user >= 0 && geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  const std::string shape = BusyShape();
  const std::string expected = RunOn(shape).basis;
  TempDir dir;
  dir.Write("shape.tmp", shape);
  ASSERT_EQ(chmod(dir.Path("").c_str(), 0777), 0);
  const ToolResult r = RunTool(dir, c.limits);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.Read("basis.dat"), expected);
}

ToolLimits AddressSpace(long bytes) {
  ToolLimits l;
  l.addressSpaceBytes = bytes;
  return l;
}

ToolLimits Stack(long bytes) {
  ToolLimits l;
  l.stackBytes = bytes;
  return l;
}

ToolLimits OneProcess() {  // no thread can start
  ToolLimits l;
  l.processes = 1;
  l.user = uid::kOneProcess;
  return l;
}

INSTANTIATE_TEST_SUITE_P(Limits, LimitTest,
                         testing::Values(Limited{"address space 16 MiB", AddressSpace(16L << 20)},
                                         Limited{"stack 64 KiB", Stack(64L << 10)},
                                         Limited{"one process", OneProcess()}),
                         [](const testing::TestParamInfo<Limited>& p) {
                           std::string name;
                           for (const char ch : std::string(p.param.what)) name += std::isalnum(ch) ? ch : '_';
                           return name;
                         });

// The least address space (to `within`) in which the tool writes `expected`.
long LeastAddressSpace(const std::string& shape, const std::string& expected, int cpus,
                       long within = 64L << 10) {
  long lo = 1L << 20, hi = 256L << 20;  // fails, succeeds
  while (hi - lo > within) {
    const long mid = (lo + hi) / 2;
    TempDir dir;
    dir.Write("shape.tmp", shape);
    ToolLimits l = AddressSpace(mid);
    l.cpus = cpus;
    const ToolResult r = RunTool(dir, l);
    (r.status == 0 && dir.Read("basis.dat") == expected ? hi : lo) = mid;
  }
  return hi;
}

// Each worker takes copies of its own: where the memory fits one worker's,
// a run on many cores takes fewer workers, not the kit's report.
TEST(LimitTest, ManyCoresNeedNoMoreMemoryThanOne) {
  if (UnderEmulator()) GTEST_SKIP() << "POSIX resource limits";
  if (kSanitized) GTEST_SKIP() << kNotUnderSanitizer;
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "one CPU here";
  const std::string shape = BusyShape();
  const std::string expected = RunOn(shape).basis;
  const long one = LeastAddressSpace(shape, expected, 1);
  TempDir dir;
  dir.Write("shape.tmp", shape);
  const ToolResult r = RunTool(dir, AddressSpace(one + (64L << 10)));
  EXPECT_EQ(r.status, 0) << r.err << " under " << one / 1024 << " KiB, enough on one core";
  EXPECT_EQ(dir.Read("basis.dat"), expected);
}

// Near the least address space that works, on one core, two and all this
// process may use: every limit gives the basis or the kit's report, never an
// abort, and every limit enough for one core is enough for more (the run
// takes fewer workers). The solver's own arrays, the workers' stacks and
// their guard pages all count; the window reaches below the edge by more
// than the solver's arrays and above it by more than every worker's stack.
class AddressSpaceEdgeTest : public testing::TestWithParam<int> {};

int AllowedCpus() {
  cpu_set_t mine;
  return sched_getaffinity(0, sizeof mine, &mine) == 0 ? CPU_COUNT(&mine) : 1;
}

TEST_P(AddressSpaceEdgeTest, GivesTheBasisOrTheKitsReportAtEveryLimit) {
  if (UnderEmulator()) GTEST_SKIP() << "POSIX resource limits";
  if (kSanitized) GTEST_SKIP() << kNotUnderSanitizer;
  const int all = AllowedCpus();
  const int cpus = GetParam() > 0 ? GetParam() : all;
  if (cpus > all) GTEST_SKIP() << "one CPU here";
  std::mt19937 rng(33);
  std::vector<long> samples;
  for (long k = 0; k < 200 * 512; ++k) samples.push_back(static_cast<long>(rng() % 20001) - 10000);
  const std::string shape = ShapeFile(200, 512, samples);
  const std::string expected = RunOn(shape).basis;
  const long edge = LeastAddressSpace(shape, expected, 1, 4L << 10);
  ASSERT_LT(edge, 256L << 20) << "no run succeeded";
  constexpr long kStep = 20L << 10;
  std::ostringstream failures;
  for (long limit = edge - (800L << 10); limit <= edge + all * (300L << 10) + (400L << 10); limit += kStep) {
    TempDir dir;
    dir.Write("shape.tmp", shape);
    ToolLimits l = AddressSpace(limit);
    l.cpus = cpus;
    const ToolResult r = RunTool(dir, l);
    const bool right = r.status == 0 && dir.Read("basis.dat") == expected;
    const bool report = r.status == 1 && r.err.rfind("Numerical Recipes run-time error...\nallocation failure", 0) == 0;
    if (!(right || (report && limit < edge)))
      failures << " " << limit / 1024 << " KiB: status " << r.status << ", " << r.err.substr(0, 60) << ";";
  }
  EXPECT_EQ(failures.str(), "") << "on " << cpus << " cores, one core's least " << edge / 1024 << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Cores, AddressSpaceEdgeTest, testing::Values(1, 2, 0),
                         [](const testing::TestParamInfo<int>& p) {
                           return p.param == 0 ? std::string("All") : std::to_string(p.param);
                         });

// The solver shares its work from order 320 on: worker 0 turning the rows
// with 2 to 7 workers, column blocks from 8. Every count of cores gives the
// bytes that one core gives; counts this machine lacks are skipped.
TEST(ThreadedRunTest, SameBasisOnAnyNumberOfCores) {
  if (UnderEmulator()) GTEST_SKIP() << "POSIX affinity";
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  const int cpus = CPU_COUNT(&mine);
  std::mt19937 rng(23);
  for (const long m : {330L, 353L}) {
    std::vector<long> samples;
    for (long k = 0; k < 400 * m; ++k) samples.push_back(static_cast<long>(rng() % 20001) - 10000);
    const std::string shape = ShapeFile(400, m, samples);
    ToolLimits one;
    one.cpus = 1;
    TempDir first;
    first.Write("shape.tmp", shape);
    ASSERT_EQ(RunTool(first, one).status, 0);
    for (const int n : {2, 3, 7, 8, 13}) {
      if (n > cpus) continue;
      ToolLimits held;
      held.cpus = n;
      TempDir dir;
      dir.Write("shape.tmp", shape);
      const ToolResult r = RunTool(dir, held);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(dir.Read("basis.dat"), first.Read("basis.dat")) << m << " samples on " << n << " cores";
    }
  }
  if (cpus < 13) std::cout << "only " << cpus << " CPUs here: counts above that not run\n";
}

TEST(LimitTest, ARunThatCannotFitEndsBeforeReadingItsSamples) {
  // One waveform of 65535 samples: its 256 KiB would fit in a 4 GiB address
  // space, the two 17 GB matrices of the solver would not. The report comes
  // before the samples are read: they are all zero, which the scaling would
  // refuse.
  if (UnderEmulator()) GTEST_SKIP() << "POSIX resource limits";
  if (kSanitized) GTEST_SKIP() << kNotUnderSanitizer;
  TempDir dir;
  dir.Write("shape.tmp", Le16({1, 65535}) + std::string(2 * 65535, '\0'));
  const ToolResult r = RunTool(dir, AddressSpace(4L << 30));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Numerical Recipes run-time error...\nallocation failure 2 in matrix()\n"
                   "...now exiting to system...\n");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"shape.tmp"});
}

TEST(LimitTest, ATruncatedFileGetsTheSameReportWithLittleMemory) {
  // Counts that need 8.6 GB of samples over a 20-byte body: under a 64 MiB
  // address space the arrays could not be had either, but the file's length
  // speaks first.
  if (UnderEmulator()) GTEST_SKIP() << "POSIX resource limits";
  if (kSanitized) GTEST_SKIP() << kNotUnderSanitizer;
  TempDir dir;
  dir.Write("shape.tmp", Le16({65535, 65535}) + std::string(20, 'x'));
  const ToolResult r = RunTool(dir, AddressSpace(64L << 20));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, SamplesCut(65535, 65535, 24));
}

// --- The command line: the tool is meant to be run without arguments. ---

struct Arguments {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out, err;  // out: its first line only
};

void PrintTo(const Arguments& c, std::ostream* os) { *os << c.name; }

const std::string kNoArguments =
    "wavebasis takes no arguments but --fast: it reads shape.tmp in the current folder and writes basis.dat there "
    "(wavebasis --help tells more).\n";

class ArgumentsTest : public testing::TestWithParam<Arguments> {};

// Whatever the arguments, no file is read or written: in an empty folder,
// and beside a shape file and an old basis, which stay as they were.
TEST_P(ArgumentsTest, AnswersWithoutTouchingAFile) {
  const Arguments& c = GetParam();
  for (const bool withFiles : {false, true}) {
    SCOPED_TRACE(withFiles ? "beside shape.tmp" : "in an empty folder");
    TempDir dir;
    if (withFiles) dir.Write("shape.tmp", kThreeWaveforms), dir.Write("basis.dat", kOldBasis);
    const ToolResult r = RunTool(dir, {}, ToolStart{c.args});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out);
    EXPECT_EQ(r.err, c.err);
    if (withFiles) {
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"basis.dat", "shape.tmp"}));
      EXPECT_EQ(dir.Read("basis.dat"), kOldBasis);
    } else {
      EXPECT_TRUE(dir.Names().empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ArgumentsTest,
    testing::Values(Arguments{"help", {"--help"}, 0, "Usage: wavebasis [--fast]\n", ""},
                    Arguments{"h", {"-h"}, 0, "Usage: wavebasis [--fast]\n", ""},
                    Arguments{"version", {"--version"}, 0, "wavebasis " WAVEBASIS_VERSION "\n", ""},
                    Arguments{"a_file", {"data.txt"}, 1, "", kNoArguments},
                    Arguments{"help_and_more", {"--help", "data.txt"}, 1, "", kNoArguments},
                    Arguments{"empty", {""}, 1, "", kNoArguments},
                    Arguments{"fast_and_more", {"--fast", "data.txt"}, 1, "", kNoArguments},
                    Arguments{"fast_twice", {"--fast", "--fast"}, 1, "", kNoArguments},
                    Arguments{"unknown_option", {"--verbose"}, 1, "", kNoArguments}),
    [](const testing::TestParamInfo<Arguments>& p) { return std::string(p.param.name); });

// What the help and the version write must get out: to a full disk or a
// closed standard output, they fail with the reason.
TEST(ArgumentsTest, AnAnswerThatCannotBeWrittenFails) {
  using Out = ToolStart::Out;
  struct Case {
    const char* arg;
    Out out;
    const char* reason;
  };
  for (const Case& c : {Case{"--help", Out::kFull, "No space left on device"},
                        Case{"--version", Out::kFull, "No space left on device"},
                        Case{"--help", Out::kClosed, "Bad file descriptor"},
                        Case{"--version", Out::kClosed, "Bad file descriptor"}}) {
    TempDir dir;
    ToolStart start{{c.arg}};
    start.out = c.out;
    const ToolResult r = RunTool(dir, {}, start);
    EXPECT_EQ(r.status, 1) << c.arg << " " << c.reason;
    EXPECT_EQ(r.err, std::string("wavebasis: cannot write to standard output: ") + c.reason + "\n");
  }
}

// The help names every message the tool has.
TEST(ArgumentsTest, HelpListsTheMessages) {
  TempDir dir;
  const ToolResult r = RunTool(dir, {}, ToolStart{{"--help"}});
  for (const char* message : {"Cannot open file shape file.", "Shape file is truncated.",
                              "Shape file holds more waveforms than its count can say.",
                              "Shape file needs at least one waveform of two or more samples.", "has no energy.",
                              "Cannot open file for basis vectors.", "Cannot write file for basis vectors.",
                              "Numerical Recipes run-time error...", "Too many iterations in routine JACOBI"})
    EXPECT_NE(r.out.find(message), std::string::npos) << message;
}

// --- Progress: on a terminal only, and only for a run of more than a second. ---
// (When the line is drawn, redrawn and erased, on a clock of the test's:
// progress_test.cpp.)

// 300 waveforms of 64 samples.
std::string SomeShape() {
  std::mt19937 rng(17);
  std::vector<long> samples(300 * 64);
  for (long& x : samples) x = static_cast<long>(rng() % 2001) - 1000;
  return ShapeFile(300, 64, samples);
}

// A run that lasts past the line's first second on any machine, however
// fast: shape.tmp is a pipe whose last sample the test holds back for longer
// than that, and the tool's clock runs from before it opens the file.
class HeldShape {
 public:
  HeldShape(const TempDir& dir, const std::string& shape) {
    const std::string path = dir.Path("shape.tmp");
    if (mkfifo(path.c_str(), 0644) != 0 || chmod(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
    writer_ = std::thread([path, shape] {
      std::ofstream out(path, std::ios::binary);  // waits for the tool to open it
      out << shape.substr(0, shape.size() - 2) << std::flush;
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      out << shape.substr(shape.size() - 2);
    });
  }
  ~HeldShape() { writer_.join(); }
  HeldShape(const HeldShape&) = delete;
  HeldShape& operator=(const HeldShape&) = delete;

 private:
  std::thread writer_;
};

// What a run showed on the terminal (before its message, if any): one line,
// redrawn from its start (no line end anywhere), erased at the end (blanks
// over its last text, then back to the start).
void ExpectOneLineErased(const std::string& shown) {
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  const std::size_t last = shown.rfind("\rwavebasis: ");
  ASSERT_NE(last, std::string::npos) << shown.substr(0, 200);
  EXPECT_EQ(shown.find("\rwavebasis: "), 0U) << "nothing before the line";
  const std::size_t lastLength = shown.find('%', last) - last;  // its text ends at the share done
  const std::string tail = shown.substr(shown.rfind('\r', shown.size() - 2));
  EXPECT_EQ(tail, "\r" + std::string(lastLength, ' ') + "\r");
}

// Both routes: the line is the tool's, whichever solver follows the read.
TEST(ProgressTest, ALongRunOnATerminalShowsOneLineAndErasesIt) {
  if (UnderEmulator()) GTEST_SKIP() << "a POSIX pseudo-terminal";
  const std::string shape = SomeShape();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--fast"}}) {
    SCOPED_TRACE(args.empty() ? "exact" : "fast");
    TempDir piped, shown;
    piped.Write("shape.tmp", shape);
    ToolResult r;
    {
      const HeldShape held(shown, shape);
      r = RunTool(shown, {}, ToolStart{args, true});
    }
    const ToolResult quiet = RunTool(piped, {}, ToolStart{args});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "") << "nothing when standard error is not a terminal";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(shown.Read("basis.dat"), piped.Read("basis.dat"));
    ExpectOneLineErased(r.err);
  }
}

TEST(ProgressTest, AShortRunOnATerminalShowsNothing) {
  if (UnderEmulator()) GTEST_SKIP() << "a POSIX pseudo-terminal";
  TempDir dir;
  dir.Write("shape.tmp", kThreeWaveforms);
  const ToolResult r = RunTool(dir, {}, ToolStart{{}, true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// A failure's message starts on a clean line: the progress line is erased first.
TEST(ProgressTest, AMessageReplacesTheLine) {
  if (UnderEmulator()) GTEST_SKIP() << "a POSIX pseudo-terminal";
  TempDir dir;
  dir.Write("basis.dat", kOldBasis);
  ToolResult r;
  {
    const HeldShape held(dir, SomeShape());
    // basis.dat can neither be replaced nor rewritten in place.
    ASSERT_EQ(chmod(dir.Path("basis.dat").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.Path("").c_str(), 0555), 0);
    ToolLimits other;
    other.user = geteuid() == 0 ? uid::kProgressAsOther : -1;
    r = RunTool(dir, other, ToolStart{{}, true});
    chmod(dir.Path("").c_str(), 0700);
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.Read("basis.dat"), kOldBasis);
  const std::string message = "Cannot open file for basis vectors.\r\n";  // the terminal's line end
  ASSERT_GE(r.err.size(), message.size());
  EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
  ExpectOneLineErased(r.err.substr(0, r.err.size() - message.size()));
}

// Every redraw stays within the terminal's width, short of its last column
// (a line that wraps cannot be redrawn in place); on one too narrow for it
// to say anything, there is none.
TEST(ProgressTest, TheLineFitsTheTerminal) {
  if (UnderEmulator()) GTEST_SKIP() << "a POSIX pseudo-terminal";
  for (const int columns : {20, 80, 15}) {
    TempDir dir;
    ToolStart start{{}, true};
    start.columns = columns;
    ToolResult r;
    {
      const HeldShape held(dir, SomeShape());
      r = RunTool(dir, {}, start);
    }
    EXPECT_EQ(r.status, 0) << columns;
    if (columns < 16) {
      EXPECT_EQ(r.err, "") << columns << " columns";
      continue;
    }
    ASSERT_NE(r.err.find("\rwavebasis: "), std::string::npos) << columns << " columns";
    std::istringstream draws(r.err);
    for (std::string draw; std::getline(draws, draw, '\r');)
      EXPECT_LT(static_cast<long>(draw.size()) - std::count(draw.begin(), draw.end(), '\b'), columns)
          << "\"" << draw << "\" on " << columns << " columns";
  }
}

// Ctrl-C while the line shows: the line goes, and the signal ends the run.
// The line shows once the held sample is in; a loaded machine may not let
// the test send its signal before a short run is over, so such a try tells
// nothing and is made again with longer waveforms (a longer solve).
TEST(ProgressTest, AnInterruptErasesTheLine) {
  if (UnderEmulator()) GTEST_SKIP() << "a POSIX pseudo-terminal";
  std::signal(SIGPIPE, SIG_IGN);  // the held sample's writer outlives its reader
  std::mt19937 rng(17);
  for (long m = 64;; m *= 2) {
    std::vector<long> samples(static_cast<std::size_t>(300 * m));
    for (long& x : samples) x = static_cast<long>(rng() % 2001) - 1000;
    TempDir dir;
    ToolStart start{{}, true};
    start.signalAtProgress = SIGINT;
    ToolResult r;
    {
      const HeldShape held(dir, ShapeFile(300, m, samples));
      r = RunTool(dir, {}, start);
    }
    if (r.status == 0 && m < 2048) continue;  // over before the signal came
    EXPECT_EQ(r.status, -1) << "ended by the signal, at " << m << " samples";
    const std::size_t last = r.err.rfind("\rwavebasis: ");
    ASSERT_NE(last, std::string::npos) << r.err;
    const std::size_t lastLength = r.err.find('%', last) - last;
    const std::string tail = r.err.substr(r.err.rfind('\r', r.err.size() - 2));
    EXPECT_EQ(tail, "\r" + std::string(lastLength, ' ') + "\r");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"shape.tmp"});
    return;
  }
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
  // 353 samples: the solver's threads, and on 8 or more cores its column blocks.
  for (const long m : {2L, 17L, 64L, 353L}) {
    std::vector<long> samples;
    for (long k = 0; k < 300 * m; ++k) samples.push_back(static_cast<long>(rng() % 20001) - 10000);
    shapes.push_back(ShapeFile(300, m, samples));
  }
  // Over a million samples: the file is read by several workers at once.
  std::vector<long> many;
  for (long k = 0; k < 4100 * 256; ++k) many.push_back(static_cast<long>(rng() % 20001) - 10000);
  shapes.push_back(ShapeFile(4100, 256, many));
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
