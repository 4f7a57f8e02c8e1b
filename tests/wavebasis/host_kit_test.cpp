// The kit as a host process links it (the MEX function): its errors unwind
// to the caller instead of ending the process, and what a failed run held
// can be released, so that the host's memory stays where it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "basis.h"
#include "nrkit.h"
#include "nrkit_alloc.h"
#include "nrkit_unwind.h"
#include "parallel.h"
#include "test_hooks.h"

namespace {

// Runs `call`, which must fail with `reason`.
template <typename Call>
void ExpectKitError(Call call, const char* reason) {
  try {
    call();
    ADD_FAILURE() << "no error, expected " << reason;
  } catch (const KitError& e) {
    EXPECT_STREQ(e.reason, reason);
  }
}

class HostKitTest : public testing::Test {
 protected:
  void TearDown() override {
    kit_release_all();
    kit_begin_run();
  }
};

TEST_F(HostKitTest, RowsThatCannotBeHadLeaveTheirTableToReleaseAll) {
  const TestHook budget = KitBudget(4096);
  const std::size_t room = kit_room();
  ExpectKitError([] { matrix(1, 4, 1, 1000); }, "allocation failure 2 in matrix()");
  EXPECT_EQ(kit_live_blocks(), 1u);  // the row table
  kit_release_all();
  EXPECT_EQ(kit_live_blocks(), 0u);
  EXPECT_EQ(kit_room(), room);  // the books balance
}

TEST_F(HostKitTest, ASolverThatCannotConvergeUnwindsHoldingOnlyTheCallersArrays) {
  const std::ptrdiff_t n = 3;
  const fmatrix a = matrix(1, n, 1, n), v = matrix(1, n, 1, n);
  const fvector d = vector(1, n);
  for (std::ptrdiff_t i = 1; i <= n; ++i)
    for (std::ptrdiff_t j = 1; j <= n; ++j) a[i][j] = i == j ? 1.0f : 0.0f;
  a[1][2] = a[2][1] = std::nanf("");  // spreads through every rotation
  int rotations = 0;
  ExpectKitError([&] { jacobi(a, n, d, v, &rotations); }, "Too many iterations in routine JACOBI");
  EXPECT_EQ(kit_live_blocks(), 5u);  // a and v (table and rows each), d
  kit_release_all();
  EXPECT_EQ(kit_live_blocks(), 0u);
}

TEST_F(HostKitTest, ReleasedArraysLeaveTheList) {
  const fmatrix a = matrix(0, 9, 0, 9);
  const fvector b = vector(1, 5);
  const fmatrix c = matrix(1, 3, 1, 7);
  free_matrix(a, 0, 9, 0, 9);  // not in the reverse order of making
  EXPECT_EQ(kit_live_blocks(), 3u);
  free_vector(b, 1, 5);
  free_matrix(c, 1, 3, 1, 7);
  EXPECT_EQ(kit_live_blocks(), 0u);
}

TEST_F(HostKitTest, EachRunReadsTheBudgetAfresh) {
  const TestHook budget = KitBudget(0);
  ExpectKitError([] { vector(1, 4); }, "allocation failure in vector()");
  kit_begin_run();
  const fvector v = vector(1, 4);
  free_vector(v, 1, 4);
}

TEST_F(HostKitTest, ALaterRunIsNotHeldToTheWorkersOfAnEarlierOne) {
  const TestHook workers = WorkerCount(4);
  const TestHook limit = WorkerLimit(1);  // as a run whose copies fitted only on one worker leaves it
  EXPECT_EQ(fit_run(100, 8), nullptr);
  EXPECT_EQ(worker_count(1e300), 4);
}

TEST_F(HostKitTest, ARunThatCannotFitIsToldBeforeAnythingIsMade) {
  const TestHook budget = KitBudget(1u << 20);
  EXPECT_STREQ(fit_run(100, 1000), "allocation failure 2 in matrix()");  // 8 MB of M x M
  EXPECT_EQ(kit_live_blocks(), 0u);
}

}  // namespace
