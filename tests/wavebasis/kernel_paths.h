// Tests that run once per kernel path: the generic kernels (what older
// processors run) and, where the processor has them, the AVX2 and the
// AVX-512 ones, whichever the machine would choose.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "simd.h"

inline const char* KernelPathLabel(KernelPath p) {
  switch (p) {
    case KernelPath::kGeneric:
      return "Generic";
    case KernelPath::kAvx2:
      return "Avx2";
    case KernelPath::kAvx512:
      return "Avx512";
  }
  return "?";
}

inline void PrintTo(KernelPath p, std::ostream* os) { *os << KernelPathLabel(p) << " kernels"; }

// Runs the test on `path`, or skips it where this processor lacks it; the
// machine's own choice again afterwards.
class KernelPathScope {
 public:
  explicit KernelPathScope(KernelPath path) : path_(path) {}
  ~KernelPathScope() { set_kernel_path(KernelPath::kAvx512); }
  KernelPathScope(const KernelPathScope&) = delete;
  KernelPathScope& operator=(const KernelPathScope&) = delete;
  // False (and the test skipped) where the path cannot run here.
  bool Enter() const {
    if (!kernel_path_available(path_)) return false;
    set_kernel_path(path_);
    return kernel_path() == path_;
  }

 private:
  KernelPath path_;
};

#define ENTER_KERNEL_PATH(scope)                                                   \
  do {                                                                             \
    if (!(scope).Enter()) GTEST_SKIP() << "this processor has no such kernels";    \
  } while (0)

class KernelPathTest : public testing::TestWithParam<KernelPath> {
 protected:
  void SetUp() override { ENTER_KERNEL_PATH(path_); }

 private:
  KernelPathScope path_{GetParam()};
};

inline std::string KernelPathName(const testing::TestParamInfo<KernelPath>& p) { return KernelPathLabel(p.param); }

#define ALL_KERNEL_PATHS testing::Values(KernelPath::kGeneric, KernelPath::kAvx2, KernelPath::kAvx512)

#define INSTANTIATE_KERNEL_PATHS(suite) \
  INSTANTIATE_TEST_SUITE_P(KernelPaths, suite, ALL_KERNEL_PATHS, KernelPathName)
