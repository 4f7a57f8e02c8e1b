// The numerics as plain loops, the references that the fast kernels must
// match bit for bit.
#pragma once

#include "nrkit.h"

// As correlation_sums: every element summed on its own, in waveform order.
void correlation_reference(const fmatrix& w, long n, long m, const fmatrix& c);

// As jacobi: the cyclic Jacobi method over the upper triangle, with the
// textbook's column-wise eigenvectors.
void jacobi_reference(const fmatrix& a, long n, const fvector& d, const fmatrix& v, int* nrot);
