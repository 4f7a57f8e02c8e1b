// Correlation sums of a set of waveforms.
#pragma once

#include "nrkit.h"

// c[i+1][j+1] = sum over k = 0..n-1, in that order, of w[k][i] * w[k][j], for
// all i, j in 0..m-1; w is 0-based (n x m), c is 1-based (m x m). Every product
// and every partial sum is rounded to single precision, so c is exactly
// symmetric and each element is the same as adding waveform by waveform.
void correlation_sums(const fmatrix& w, std::ptrdiff_t n, std::ptrdiff_t m, const fmatrix& c);

// The kit storage correlation_sums takes for itself on n waveforms of m
// samples: one vector of this many floats (two copied chunks a worker).
std::ptrdiff_t correlation_pack_floats(std::ptrdiff_t n, std::ptrdiff_t m);
