/*
 * Picks the kernel path by stepping down from a process-wide cap until the processor supports the
 * one reached.
 */
#include "simd.h"

#include <atomic>

namespace {
std::atomic<int> g_widest{static_cast<int>(KernelPath::kAvx512)};
}  // namespace

bool kernel_path_available(KernelPath path) {
  switch (path) {
    case KernelPath::kGeneric:
      return true;
    case KernelPath::kAvx2:
      return cpu_has_avx2();
    case KernelPath::kAvx512:
      return cpu_has_avx512();
  }
  return false;
}

KernelPath kernel_path() {
  auto path = static_cast<KernelPath>(g_widest.load(std::memory_order_relaxed));
  // Relies on the enumerators being consecutive: capped at kAvx512 (2) with only AVX2 present, it
  // returns 1.
  while (path != KernelPath::kGeneric && !kernel_path_available(path))
    path = static_cast<KernelPath>(static_cast<int>(path) - 1);
  return path;
}

void set_kernel_path(KernelPath path) { g_widest.store(static_cast<int>(path), std::memory_order_relaxed); }
