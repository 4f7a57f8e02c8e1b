// The platform allocator refuses what the budget cannot hold, even where the
// system would promise it (overcommit) and kill the process on first touch,
// and a whole run can be checked against it before anything is made. The
// budget is injected, so that the tests do not depend on the machine.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "nrkit.h"
#include "nrkit_alloc.h"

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
        kit_set_budget(64 * kMiB);
        g_held = matrix(0, 1023, 0, 8191);  // 32 MiB
        matrix(1, 4096, 1, 4096);  // 64 MiB more
      },
      testing::ExitedWithCode(1), KitReport("allocation failure 2 in matrix()"));
}

TEST(KitBudgetTest, ReleasedStorageCanBeHadAgain) {
  // Each array fits; together they would not. The books must balance.
  kit_set_budget(1536 * kMiB);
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
  kit_set_budget(budget);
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

}  // namespace
