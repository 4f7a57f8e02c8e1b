// Choosing wider vector instructions at run time, so that the shipped
// program runs on any processor of its architecture and uses AVX2 where
// there is one. A kernel is written once, as a body that is always inlined,
// and instantiated twice: plain, and compiled for AVX2.
#pragma once

#if defined(__GNUC__)
#define WB_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define WB_ALWAYS_INLINE inline
#endif

// Not with MinGW: GCC there does not align the stack for 32-byte values, and
// code that spills one faults (GCC bug 54412).
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define WB_HAVE_AVX2_DISPATCH 1
#define WB_TARGET_AVX2 __attribute__((target("avx2")))
inline bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }
#else
#define WB_TARGET_AVX2
inline bool cpu_has_avx2() { return false; }
#endif

// The kernels the tool's loops run: AVX2 where the processor has it, unless a
// test has asked for the generic ones (what the Windows build and older
// processors run), so that both paths are checked on one machine.
enum class KernelPath { kGeneric, kAvx2 };
KernelPath kernel_path();
// Tests only. kAvx2 takes effect only where cpu_has_avx2().
void set_kernel_path(KernelPath path);
inline bool use_avx2_kernels() { return kernel_path() == KernelPath::kAvx2; }
