// The numerical kit: float arrays over arbitrary inclusive index ranges, the
// kit's fatal error report, and the symmetric eigen-solver (cyclic Jacobi) with
// its sort.
//
// An array is a small handle: indexing subtracts the lower bound, so no pointer
// outside the allocation is ever formed. A matrix's rows are one contiguous
// block in row order (row r starts (r - rlo) * columns floats after row rlo),
// which lets bulk readers and kernels walk it without the handle.
#pragma once

#include <cfloat>
#include <cstddef>
#include <initializer_list>

// Results are compared bit for bit (basis.dat, the golden fixtures), so the
// arithmetic must be IEEE single and double precision as written:
// -ffast-math and -Ofast define __FAST_MATH__ (GCC, Clang), /fp:fast defines
// _M_FP_FAST (MSVC); x87 arithmetic (-mfpmath=387, 32-bit x86 without SSE)
// and excess precision make FLT_EVAL_METHOD non-zero. Contraction into fused
// multiply-adds has no macro: the build turns it off (exact_float), and the
// golden tests catch it.
#if defined(__FAST_MATH__) || defined(_M_FP_FAST)
#error "wavebasis needs exact IEEE arithmetic: build without -ffast-math, -Ofast or /fp:fast"
#endif
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "wavebasis needs float and double arithmetic without excess precision (FLT_EVAL_METHOD 0)"
#endif

// Indices and sizes derived from the waveform counts (up to 65535 each) need
// 64 bits: N * M and M * M exceed 2^31, and long has 32 bits on Windows.
static_assert(sizeof(std::ptrdiff_t) >= 8, "indices must be 64-bit");

struct fvector {
  float* base = nullptr;  // element lo
  std::ptrdiff_t lo = 0;
  std::ptrdiff_t hi = -1;
  float& operator[](std::ptrdiff_t i) const { return base[i - lo]; }
};

struct fmatrix {
  float** rows = nullptr;  // rows[r - rlo] is row r, starting at column clo
  std::ptrdiff_t rlo = 0;
  std::ptrdiff_t rhi = -1;
  std::ptrdiff_t clo = 0;
  std::ptrdiff_t chi = -1;
  fvector operator[](std::ptrdiff_t r) const { return {rows[r - rlo], clo, chi}; }
};

// The kit's error report, linked apart: the tool's (nrkit_exit) writes the
// three-line report with `error_text` as its reason and ends the process with
// status 1; a host's (nrkit_host) throws KitError (nrkit_unwind.h). The kit
// calls it on the caller's thread only, never inside run_workers' bodies.
[[noreturn]] void nrerror(const char* error_text);

// Float matrix addressable as m[r][c] for nrl <= r <= nrh, ncl <= c <= nch.
// Never returns an unusable result: a row table that cannot be had ends the run
// with "allocation failure 1 in matrix()", rows that cannot, with
// "allocation failure 2 in matrix()".
fmatrix matrix(std::ptrdiff_t nrl, std::ptrdiff_t nrh, std::ptrdiff_t ncl, std::ptrdiff_t nch);
void free_matrix(fmatrix m, std::ptrdiff_t nrl, std::ptrdiff_t nrh, std::ptrdiff_t ncl, std::ptrdiff_t nch);

// Float vector over nl..nh, or "allocation failure in vector()".
fvector vector(std::ptrdiff_t nl, std::ptrdiff_t nh);
void free_vector(fvector v, std::ptrdiff_t nl, std::ptrdiff_t nh);

// An array that a run will make: a matrix of rows x cols, or, with rows 0, a
// vector of cols.
struct kit_array {
  std::ptrdiff_t rows;
  std::ptrdiff_t cols;
};

// Checks beforehand that `arrays`, made in this order and all held at once,
// fit alongside what the kit holds already; if they do not, ends the run with
// the report that the first one that would fail gives when it is made.
void arrays_fit(std::initializer_list<kit_array> arrays);
// The same check, without the report: the reason it would give, or null.
// `besides` bytes, taken by the run outside the kit (its threads' stacks),
// come off the room first.
const char* arrays_misfit(std::initializer_list<kit_array> arrays, std::size_t besides = 0);

// Eigen-decomposition of the real symmetric matrix a[1..n][1..n] by the cyclic
// Jacobi method in single precision. On return d[1..n] holds the eigenvalues
// and column k of v[1..n][1..n] the unit eigenvector of d[k]; *nrot counts the
// rotations, saturating at INT_MAX. a is the solver's workspace: all of it,
// both triangles and the diagonal, is overwritten. Ends the run
// with "Too many iterations in routine JACOBI" after 50 sweeps without
// convergence.
void jacobi(const fmatrix& a, std::ptrdiff_t n, const fvector& d, const fmatrix& v, int* nrot);

// The kit storage jacobi takes for itself on an order-n problem: two vectors
// of n, then one of this many floats (its workers' panel copies).
std::ptrdiff_t jacobi_pack_floats(std::ptrdiff_t n);
// The address space jacobi takes outside the kit on an order-n problem (its
// schedule's own arrays, as the C library maps them).
std::size_t jacobi_heap_bytes(std::ptrdiff_t n);

// Sorts d[1..n] into decreasing order by straight selection (among equal
// values the one found last) and moves the columns of v along.
void eigsrt(const fvector& d, const fmatrix& v, std::ptrdiff_t n);
