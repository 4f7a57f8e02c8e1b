// The fast route: the leading eigenvectors of the correlation matrix of a
// set of unit-energy waveforms by block Lanczos iterations in double
// precision, instead of the whole decomposition. The results are the exact
// route's in everything but the signs: each vector is turned so that its
// component of largest magnitude is positive (the first of equal ones).
// Where the iterations cannot settle a vector (two eigenvalues too close
// for it to be determined), a dense solve gives it.
#pragma once

#include "nrkit.h"

// What a fast run did, for the tests and the stage profile.
struct FastReport {
  int products = 0;              // block products with the correlation matrix
  std::ptrdiff_t block = 0;      // vectors a product
  double product_seconds = 0;    // spent in them
  double small_multiply_adds = 0;  // the rest of the iterations': basis, projection, Ritz vectors
  bool dense = false;            // the dense solve gave the vectors
};

// Why the arrays of a fast run of k vectors on n waveforms of m samples
// (the waveforms and their energies among them) would not fit, or null;
// like fit_run, it first takes fewer workers, down to one. The dense
// solve's arrays after failed iterations are not counted: it is the rare
// case, and reports its own failure.
const char* fit_fast_run(std::ptrdiff_t n, std::ptrdiff_t m, std::ptrdiff_t k);

// The k (1 <= k <= m) leading eigenvectors of the correlation matrix of the
// rows of w (0-based, n x m) scaled to unit energy, divided by n: row p of
// [0..k-1][0..m-1] that of the (p+1)th largest eigenvalue, unit length,
// signs as above; the caller frees it. The rows come as they are, with
// their energies energy[0..n-1] (row_energies, each above zero): the route
// divides by them in double instead of scaling the samples. With
// `eigenvalues` non-null, the k leading eigenvalues [1..k] in decreasing
// order are handed over there. A run stopped by its watcher returns
// unspecified values.
fmatrix fast_basis(const fmatrix& w, const double* energy, std::ptrdiff_t n, std::ptrdiff_t m, std::ptrdiff_t k,
                   fvector* eigenvalues, FastReport* report = nullptr);

// Tests only: at most `products` block products before the dense solve
// takes over (0: the route's own cap).
void set_fast_product_cap(int products);

// Turns v (length m) so that its component of largest magnitude, the first
// of equal ones, is positive.
void orient_largest_positive(double* v, std::ptrdiff_t m);
