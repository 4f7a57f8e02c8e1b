#include "correlation.h"

void correlation_sums(const fmatrix& w, long n, long m, const fmatrix& c) {
  for (long i = 1; i <= m; ++i)
    for (long j = i; j <= m; ++j) c[i][j] = 0.0f;
  // Waveform outermost: each pass adds one waveform's products to every sum
  // of the upper triangle, which walks memory in order and keeps each sum in
  // waveform order.
  for (long k = 0; k < n; ++k) {
    const fvector x = w[k];
    for (long i = 0; i < m; ++i) {
      const float xi = x[i];
      const fvector row = c[i + 1];
      for (long j = i; j < m; ++j) row[j + 1] += xi * x[j];
    }
  }
  for (long i = 1; i <= m; ++i)
    for (long j = i + 1; j <= m; ++j) c[j][i] = c[i][j];
}
