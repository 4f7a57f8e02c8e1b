// The numerics written again as plain loops, from the mathematics and on
// their own: they share nothing with the tool's code but the kit's array
// type, so that the tool's kernels, its solver's constants and its build
// flags are all checked against something that did not change with them.
#pragma once

#include <string>

#include "nrkit.h"

// Each row of w (0-based, n x m) divided by its Euclidean norm: squares
// summed in double, sample by sample in order; each sample divided in double.
void unit_energy_reference(const fmatrix& w, long n, long m);

// c[i+1][j+1] = w[0][i] w[0][j] + w[1][i] w[1][j] + ..., each element
// summed on its own in waveform order, in float.
void correlation_reference(const fmatrix& w, long n, long m, const fmatrix& c);

// The cyclic Jacobi method over the upper triangle of a[1..n][1..n] in
// float, the eigenvectors as the columns of v, started from the identity;
// d the eigenvalues, *nrot the rotations.
void jacobi_reference(const fmatrix& a, long n, const fvector& d, const fmatrix& v, int* nrot);

// Eigenpairs into decreasing order of eigenvalue by straight selection,
// the last of equal values first.
void sort_reference(const fvector& d, const fmatrix& v, long n);

// The whole run on the samples of w (n x m, rewritten): the basis file's
// text, and the sorted eigenvalues and eigenvectors in d and v (1..m).
std::string basis_reference(const fmatrix& w, long n, long m, const fvector& d, const fmatrix& v,
                            int* nrot);
