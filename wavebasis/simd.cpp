/*
 * Picks the kernel path from processor support and one process-wide flag, which can only veto
 * AVX2.
 */
#include "simd.h"

#include <atomic>

namespace {
std::atomic<bool> g_forceGeneric{false};
}  // namespace

KernelPath kernel_path() {
  // Relaxed order is enough: the flag publishes no other data.
  return cpu_has_avx2() && !g_forceGeneric.load(std::memory_order_relaxed) ? KernelPath::kAvx2
                                                                           : KernelPath::kGeneric;
}

void set_kernel_path(KernelPath path) {
  g_forceGeneric.store(path == KernelPath::kGeneric, std::memory_order_relaxed);
}
