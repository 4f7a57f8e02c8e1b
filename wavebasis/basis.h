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
