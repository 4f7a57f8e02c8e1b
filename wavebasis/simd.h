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
