// Scaling waveforms to unit energy.
#pragma once

#include "nrkit.h"

// Divides each row of w (0-based, n x m) by its Euclidean norm: the sum of
// squares in double precision, sample by sample in order, its square root,
// and each sample divided in double and rounded to float. Returns the first
// row whose samples are all zero, or -1 when there is none. Either way every
// row with energy is scaled, and a row without is left as it is (zeros).
// Large inputs are shared among workers by rows, with the same result.
std::ptrdiff_t unit_energy_rows(const fmatrix& w, std::ptrdiff_t n, std::ptrdiff_t m);

// The energy of each row of w, as unit_energy_rows takes it, into
// energy[0..n-1], w left as it is; the same return. For the fast route, which
// weighs each waveform by it instead of scaling the samples: the scaling's
// pass over the samples, and its rounding to float, are saved.
std::ptrdiff_t row_energies(const fmatrix& w, std::ptrdiff_t n, std::ptrdiff_t m, double* energy);

// The report of such a row, numbered from 1, for the tool and the MEX
// function alike.
constexpr const char* kNoEnergyFormat = "Waveform %lld has no energy.";
