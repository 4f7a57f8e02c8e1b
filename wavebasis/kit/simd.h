// Choosing wider vector instructions at run time, so that the shipped
// program runs on any processor of its architecture and uses AVX2 or
// AVX-512 where there is one. A kernel is written once, as a body that is
// always inlined, and instantiated once a path: plain, for AVX2, for AVX-512.
#pragma once

#include <cstddef>
#include <cstring>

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

// Of three builds of a kernel, the one for `path`.
template <typename Build>
Build for_path(KernelPath path, Build generic, Build avx2, Build avx512) {
  return path == KernelPath::kAvx512 ? avx512 : path == KernelPath::kAvx2 ? avx2 : generic;
}

// The lanes the kernels work in: 4, 8 and 16 floats, as the compiler's
// vectors where it has them (GCC, Clang), as plain arrays elsewhere, where
// the kernels are scalar code of the same arithmetic.
#if defined(__GNUC__)
typedef float v4sf __attribute__((vector_size(16)));
typedef float v8sf __attribute__((vector_size(32)));
typedef float v16sf __attribute__((vector_size(64)));
typedef int v8si __attribute__((vector_size(32)));
typedef int v16si __attribute__((vector_size(64)));
typedef double v4df __attribute__((vector_size(32)));
#else
typedef float v4sf[4];
typedef float v8sf[8];
typedef float v16sf[16];
#endif

// The floats a lane type holds.
template <typename V>
constexpr std::size_t simd_lanes = sizeof(V) / sizeof(float);

// Loads and stores lanes from and to floats of any alignment. By
// reference, not by value: a wide value in a signature would change the
// calling convention between the paths' builds.
template <typename V>
WB_ALWAYS_INLINE void simd_load(V& v, const float* x) { std::memcpy(&v, x, sizeof v); }
template <typename V>
WB_ALWAYS_INLINE void simd_store(float* x, const V& v) { std::memcpy(x, &v, sizeof v); }
// The same for doubles.
template <typename V>
WB_ALWAYS_INLINE void simd_load(V& v, const double* x) { std::memcpy(&v, x, sizeof v); }
template <typename V>
WB_ALWAYS_INLINE void simd_store(double* x, const V& v) { std::memcpy(x, &v, sizeof v); }

#if defined(__GNUC__)
// Four floats widened to doubles, exactly. Element by element: GCC 12
// builds one conversion from this, but two halves and a shuffle from
// __builtin_convertvector.
WB_ALWAYS_INLINE void simd_widen(v4df& v, const float* x) { v = v4df{x[0], x[1], x[2], x[3]}; }
#endif
