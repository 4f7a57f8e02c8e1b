// The platform allocator refuses what the machine cannot hold, even where the
// system would promise it (overcommit) and kill the process on first touch.
#include <gtest/gtest.h>

#include "nrkit.h"

namespace {

TEST(KitBudgetDeathTest, LargestRunOfTheToolIsRefusedBeforeItIsTouched) {
  // 65535 waveforms of 65535 samples: Template, CorrMatrix and EigVec are
  // 17 GB each; no machine of this kind holds the three.
  EXPECT_EXIT(
      {
        matrix(0, 65534, 0, 65534);
        matrix(1, 65535, 1, 65535);
        matrix(1, 65535, 1, 65535);
        matrix(1, 65535, 1, 65535);
      },
      testing::ExitedWithCode(1), "^Numerical Recipes run-time error\\.\\.\\.\n"
                                  "allocation failure 2 in matrix\\(\\)\n");
}

TEST(KitBudgetTest, ReleasedStorageCanBeHadAgain) {
  // Each array fits; together they might not. The books must balance.
  for (int round = 0; round < 8; ++round) {
    const fmatrix m = matrix(1, 32768, 1, 32768);  // 4 GiB, never touched
    free_matrix(m, 1, 32768, 1, 32768);
  }
}

}  // namespace
