// The platform allocator refuses what the budget cannot hold, even where the
// system would promise it (overcommit) and kill the process on first touch,
// and a whole run can be checked against it before anything is made. The
// budget is injected, so that the tests do not depend on the machine.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fake_cgroup.h"
#include "nrkit.h"
#include "nrkit_alloc.h"
#include "test_hooks.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string KitReport(const char* reason) {
  std::string escaped;
  for (const char* c = reason; *c; ++c) {
    if (std::string("().").find(*c) != std::string::npos) escaped += '\\';
    escaped += *c;
  }
  return "^Numerical Recipes run-time error\\.\\.\\.\n" + escaped + "\n\\.\\.\\.now exiting to system\\.\\.\\.\n$";
}

fmatrix g_held;  // still held when the process ends

TEST(KitBudgetDeathTest, ARequestBeyondTheBudgetIsRefusedBeforeItIsTouched) {
  EXPECT_EXIT(
      {
        const TestHook budget = KitBudget(64 * kMiB);
        g_held = matrix(0, 1023, 0, 8191);  // 32 MiB
        matrix(1, 4096, 1, 4096);  // 64 MiB more
      },
      testing::ExitedWithCode(1), KitReport("allocation failure 2 in matrix()"));
}

TEST(KitBudgetTest, ReleasedStorageCanBeHadAgain) {
  // Each array fits; together they would not. The books must balance.
  const TestHook budget = KitBudget(1536 * kMiB);
  for (int round = 0; round < 8; ++round) {
    const fmatrix m = matrix(1, 16384, 1, 16384);  // 1 GiB, never touched
    free_matrix(m, 1, 16384, 1, 16384);
  }
}

// The arrays of a run of N waveforms of M samples, as the tool makes them.
struct PlannedRun {
  const char* what;
  std::size_t budget;
  std::ptrdiff_t n, m;
  const char* reason;  // of the report, or null when the run fits
};

void PrintTo(const PlannedRun& r, std::ostream* os) { *os << r.what; }

class ArraysFitTest : public testing::TestWithParam<PlannedRun> {};

void CheckRun(std::size_t budget, std::ptrdiff_t n, std::ptrdiff_t m) {
  const TestHook hook = KitBudget(budget);
  arrays_fit({{n, m}, {m, m}, {m, m}, {2, m}, {0, m}, {0, m}, {0, m}});
}

// Template (8N + 4NM), CorrMatrix and EigVec (8M + 4M^2 each),
// BasisVectors (16 + 8M), then three vectors of 4M.
std::size_t RunBytes(std::size_t n, std::size_t m) {
  return 8 * n + 4 * n * m + 2 * (8 * m + 4 * m * m) + 16 + 8 * m + 3 * 4 * m;
}

TEST_P(ArraysFitTest, FirstArrayThatCannotFitGivesItsReport) {
  const PlannedRun& r = GetParam();
  if (!r.reason) {
    CheckRun(r.budget, r.n, r.m);  // returns
    return;
  }
  EXPECT_EXIT(CheckRun(r.budget, r.n, r.m), testing::ExitedWithCode(1), KitReport(r.reason));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ArraysFitTest,
    testing::Values(PlannedRun{"the largest run in 40 GiB", std::size_t{40} << 30, 65535, 65535,
                        "allocation failure 2 in matrix()"},
                    PlannedRun{"a row table beyond the budget", 256 << 10, 65535, 2, "allocation failure 1 in matrix()"},
                    PlannedRun{"one long waveform", std::size_t{1} << 30, 1, 65535, "allocation failure 2 in matrix()"},
                    PlannedRun{"exactly the budget", RunBytes(300, 17), 300, 17, nullptr},
                    PlannedRun{"one byte short, in the last vector", RunBytes(300, 17) - 1, 300, 17,
                        "allocation failure in vector()"}),
    [](const testing::TestParamInfo<PlannedRun>& p) {
      std::string name;
      for (const char ch : std::string(p.param.what)) name += std::isalnum(ch) ? ch : '_';
      return name;
    });

// Pages this process has mapped in all (field 1) and as data (field 6).
unsigned long long Mapped(int field) {
  unsigned long long v[6] = {};
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) v[0] = 0;
    std::fclose(f);
  }
  return v[field - 1] * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

// Exits with 0 when, under a limit on `resource` of what is mapped now plus
// 64 MiB, the kit's budget is at most those 64 MiB.
void ExitWithBudgetUnder(int resource) {
  const unsigned long long used = Mapped(resource == RLIMIT_AS ? 1 : 6);
  const rlimit lim{static_cast<rlim_t>(used + 64 * kMiB), RLIM_INFINITY};
  if (used == 0 || setrlimit(resource, &lim) != 0) std::exit(2);
  const std::size_t room = kit_room();
  std::exit(room > 0 && room <= 64 * kMiB ? 0 : 3);
}

class RlimitBudgetTest : public testing::TestWithParam<int> {};

TEST_P(RlimitBudgetTest, TheBudgetStaysWithinTheLimit) {
  // In a fresh process, so that the budget is read there for the first time.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithBudgetUnder(GetParam()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Limits, RlimitBudgetTest, testing::Values(RLIMIT_AS, RLIMIT_DATA),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(p.param == RLIMIT_AS ? "AddressSpace" : "Data");
                         });

// A memory cgroup tree and the room its limits leave (the machine and the
// resource limits of the test leave more).
struct MemoryTree {
  const char* what;
  std::string mountinfo, cgroup;
  FakeCgroups::Files files;
  std::size_t room;
};

void PrintTo(const MemoryTree& t, std::ostream* os) { *os << t.what; }

class CgroupBudgetTest : public testing::TestWithParam<MemoryTree> {};

void ExitWithRoom(const MemoryTree& t) {
  std::size_t room = 0;
  {
    const FakeCgroups fake(t.mountinfo, t.cgroup, t.files);
    room = kit_room();
  }
  std::exit(room == t.room ? 0 : 3);
}

TEST_P(CgroupBudgetTest, TheBudgetIsTheLeastRoomOfTheGroupAndThoseAboveIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process reads the budget anew
  EXPECT_EXIT(ExitWithRoom(GetParam()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CgroupBudgetTest,
    testing::Values(
        MemoryTree{"v1: a parent's limit less its use, its page cache aside",
                   "40 36 0:36 / @/memory rw,relatime shared:5 - cgroup cgroup rw,memory\n", "4:memory:/a/b\n",
                   {{"@/memory/a/b/memory.limit_in_bytes", "9223372036854771712\n"},
                    {"@/memory/a/b/memory.usage_in_bytes", "1048576\n"},
                    {"@/memory/a/memory.limit_in_bytes", "104857600\n"},
                    {"@/memory/a/memory.usage_in_bytes", "31457280\n"},
                    {"@/memory/a/memory.stat", "cache 1\ntotal_cache 10485760\n"}},
                   80 * kMiB},
        MemoryTree{"v2, mount root not /", "46 36 0:42 /ctr @/unified rw - cgroup2 cgroup2 rw\n", "0::/ctr/job\n",
                   {{"@/unified/job/memory.max", "max\n"},
                    {"@/unified/job/memory.current", "1048576\n"},
                    {"@/unified/memory.max", "67108864\n"},
                    {"@/unified/memory.current", "4194304\n"},
                    {"@/unified/memory.stat", "anon 4194304\nfile 0\n"}},
                   60 * kMiB}),
    [](const testing::TestParamInfo<MemoryTree>& p) { return p.index == 0 ? std::string("V1") : std::string("V2"); });

}  // namespace
