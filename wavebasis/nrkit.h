// The numerical kit: float arrays over arbitrary inclusive index ranges, the
// kit's fatal error report, and the symmetric eigen-solver (cyclic Jacobi) with
// its sort.
//
// An array is a small handle: indexing subtracts the lower bound, so no pointer
// outside the allocation is ever formed. A matrix's rows are one contiguous
// block in row order (row r starts (r - rlo) * columns floats after row rlo),
// which lets bulk readers and kernels walk it without the handle.
#pragma once

#include <cstddef>

struct fvector {
  float* base = nullptr;  // element lo
  long lo = 0;
  long hi = -1;
  float& operator[](long i) const { return base[i - lo]; }
};

struct fmatrix {
  float** rows = nullptr;  // rows[r - rlo] is row r, starting at column clo
  long rlo = 0;
  long rhi = -1;
  long clo = 0;
  long chi = -1;
  fvector operator[](long r) const { return {rows[r - rlo], clo, chi}; }
};

// Writes the three-line kit report with `error_text` as its reason and ends
// the process with status 1.
[[noreturn]] void nrerror(const char* error_text);

// Float matrix addressable as m[r][c] for nrl <= r <= nrh, ncl <= c <= nch.
// Never returns an unusable result: a row table that cannot be had ends the run
// with "allocation failure 1 in matrix()", rows that cannot, with
// "allocation failure 2 in matrix()".
fmatrix matrix(long nrl, long nrh, long ncl, long nch);
void free_matrix(fmatrix m, long nrl, long nrh, long ncl, long nch);

// Float vector over nl..nh, or "allocation failure in vector()".
fvector vector(long nl, long nh);
void free_vector(fvector v, long nl, long nh);

// Eigen-decomposition of the real symmetric matrix a[1..n][1..n] by the cyclic
// Jacobi method in single precision. On return d[1..n] holds the eigenvalues
// and column k of v[1..n][1..n] the unit eigenvector of d[k]; *nrot counts the
// rotations. a is working storage: all its elements are destroyed. Ends the run
// with "Too many iterations in routine JACOBI" after 50 sweeps without
// convergence.
void jacobi(const fmatrix& a, long n, const fvector& d, const fmatrix& v, int* nrot);

// Sorts d[1..n] into decreasing order by straight selection (among equal
// values the one found last) and moves the columns of v along.
void eigsrt(const fvector& d, const fmatrix& v, long n);
