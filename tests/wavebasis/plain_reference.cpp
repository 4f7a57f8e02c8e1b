#include "plain_reference.h"

#include <cmath>

#include "jacobi_steps.h"

void correlation_reference(const fmatrix& w, long n, long m, const fmatrix& c) {
  for (long i = 0; i < m; ++i)
    for (long j = 0; j < m; ++j) {
      c[i + 1][j + 1] = 0.0f;
      for (long k = 0; k < n; ++k) c[i + 1][j + 1] += w[k][i] * w[k][j];
    }
}

void jacobi_reference(const fmatrix& a, long n, const fvector& d, const fmatrix& v, int* nrot) {
  fvector start = vector(1, n);
  fvector moved = vector(1, n);
  for (long p = 1; p <= n; ++p) {
    for (long q = 1; q <= n; ++q) v[p][q] = 0.0f;
    v[p][p] = 1.0f;
    start[p] = d[p] = a[p][p];
    moved[p] = 0.0f;
  }
  *nrot = 0;
  for (int sweep = 1; sweep <= kJacobiMaxSweeps; ++sweep) {
    float offSum = 0.0f;
    for (long p = 1; p < n; ++p)
      for (long q = p + 1; q <= n; ++q) offSum += std::fabs(a[p][q]);
    if (offSum <= 0.0f) {
      free_vector(moved, 1, n);
      free_vector(start, 1, n);
      return;
    }
    const float threshold = jacobi_threshold(sweep, offSum, n);
    for (long p = 1; p < n; ++p) {
      for (long q = p + 1; q <= n; ++q) {
        JacobiRotation r{};
        const JacobiStep step = jacobi_step(sweep, threshold, a[p][q], d[p], d[q], &r);
        if (step == JacobiStep::kZero) a[p][q] = 0.0f;
        if (step != JacobiStep::kRotate) continue;
        moved[p] -= r.shift;
        moved[q] += r.shift;
        d[p] -= r.shift;
        d[q] += r.shift;
        a[p][q] = 0.0f;
        for (long j = 1; j < p; ++j) jacobi_rotate_pair(a[j][p], a[j][q], r.s, r.tau);
        for (long j = p + 1; j < q; ++j) jacobi_rotate_pair(a[p][j], a[j][q], r.s, r.tau);
        for (long j = q + 1; j <= n; ++j) jacobi_rotate_pair(a[p][j], a[q][j], r.s, r.tau);
        for (long j = 1; j <= n; ++j) jacobi_rotate_pair(v[j][p], v[j][q], r.s, r.tau);
        ++*nrot;
      }
    }
    for (long p = 1; p <= n; ++p) {
      start[p] += moved[p];
      d[p] = start[p];
      moved[p] = 0.0f;
    }
  }
  nrerror("Too many iterations in routine JACOBI");
}
