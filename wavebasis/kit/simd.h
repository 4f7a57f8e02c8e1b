// Choosing wider vector instructions at run time, so that the shipped
// program runs on any processor of its architecture and uses AVX2 or
// AVX-512 where there is one. A kernel is written once, as a body that is
// always inlined, and instantiated once a path: plain, for AVX2, for AVX-512.
#pragma once

#if defined(__GNUC__)
#define WB_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define WB_ALWAYS_INLINE inline
#endif

// With MinGW too: its build encodes every aligned vector move unaligned
// (see CMakeLists.txt), so a spill to its 16-byte aligned stack cannot fault.
#if defined(__GNUC__) && defined(__x86_64__)
#define WB_HAVE_AVX2_DISPATCH 1
#define WB_TARGET_AVX2 __attribute__((target("avx2")))
// AVX-512 F with VL, so that 8-lane code compiled there may use the 32
// registers too; 512-bit vectors wherever the compiler vectorises.
#define WB_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512vl,prefer-vector-width=512")))
inline bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }
inline bool cpu_has_avx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}
#else
#define WB_TARGET_AVX2
#define WB_TARGET_AVX512
inline bool cpu_has_avx2() { return false; }
inline bool cpu_has_avx512() { return false; }
#endif

// The kernels the tool's loops run, narrowest first: the widest the
// processor has, unless a test has asked for a narrower one, so that every
// path is checked on one machine.
enum class KernelPath { kGeneric, kAvx2, kAvx512 };
KernelPath kernel_path();
// Whether this processor and build can run `path`.
bool kernel_path_available(KernelPath path);
// Tests and the stage profile only: from now on kernel_path() is the widest
// available path that is no wider than `path` (kAvx512: as the machine
// would choose).
void set_kernel_path(KernelPath path);
