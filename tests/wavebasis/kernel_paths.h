// Tests that run once per kernel path: the generic kernels (what the Windows
// build and older processors run) and, where the processor has AVX2, the
// AVX2 ones, whichever the machine would choose.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "simd.h"

inline void PrintTo(KernelPath p, std::ostream* os) {
  *os << (p == KernelPath::kAvx2 ? "AVX2 kernels" : "generic kernels");
}

class KernelPathTest : public testing::TestWithParam<KernelPath> {
 protected:
  void SetUp() override {
    if (GetParam() == KernelPath::kAvx2 && !cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here";
    set_kernel_path(GetParam());
    ASSERT_EQ(kernel_path(), GetParam());
  }
  void TearDown() override { set_kernel_path(KernelPath::kAvx2); }
};

inline std::string KernelPathName(const testing::TestParamInfo<KernelPath>& p) {
  return p.param == KernelPath::kAvx2 ? "Avx2" : "Generic";
}

#define INSTANTIATE_KERNEL_PATHS(suite)                                                      \
  INSTANTIATE_TEST_SUITE_P(KernelPaths, suite,                                               \
                           testing::Values(KernelPath::kGeneric, KernelPath::kAvx2), KernelPathName)
