// The computation that the tool and the MEX function share: from waveforms of
// unit energy to the two leading eigenvectors of their correlation matrix.
#pragma once

#include "nrkit.h"

// Why the arrays of a run on n waveforms of m samples (the waveforms
// themselves, as a kit matrix, among them) would not fit, or null. Where
// only the workers' copies do not, it first takes fewer workers (the same
// bytes), down to one, for the rest of the run.
const char* fit_run(std::ptrdiff_t n, std::ptrdiff_t m);

// The correlation matrix of w (0-based, n x m, rows of unit energy), divided
// by n, eigen-decomposed by jacobi and sorted by eigsrt. Returns row p of
// [0..1][0..m-1] holding the eigenvector of the (p+1)th largest eigenvalue;
// the caller frees it. With `eigenvalues` non-null, the eigenvalues
// [1..m] in decreasing order are handed over there (the caller frees them
// too). A run stopped by its watcher (run_stopped()) returns unspecified
// values.
fmatrix leading_basis(const fmatrix& w, std::ptrdiff_t n, std::ptrdiff_t m, fvector* eigenvalues);

// leading_basis in its three steps, for timing each (benchmarks/stage_profile).
struct BasisArrays {
  fmatrix corr;   // [1..m][1..m]: the correlation matrix, then the solver's workspace
  fmatrix vec;    // [1..m][1..m]: eigenvectors, by column
  fmatrix basis;  // [0..1][0..m-1]: the result
  fvector val;    // [1..m]: eigenvalues
};
// The arrays made, in the order leading_basis makes them; corr = the
// correlation sums / n.
BasisArrays basis_correlate(const fmatrix& w, std::ptrdiff_t n, std::ptrdiff_t m);
// The eigenpairs; returns the rotations.
int basis_solve(const BasisArrays& a, std::ptrdiff_t m);
// Sorted, the leading two into a.basis, which is returned; the other arrays
// freed, but the eigenvalues handed over where `eigenvalues` is non-null.
// After a stop (run_stopped()) it only frees and hands over.
fmatrix basis_sort(const BasisArrays& a, std::ptrdiff_t m, fvector* eigenvalues);
