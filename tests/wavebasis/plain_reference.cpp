#include "plain_reference.h"

#include <cmath>
#include <cstdio>

void unit_energy_reference(const fmatrix& w, long n, long m) {
  for (long i = 0; i < n; ++i) {
    double energy = 0.0;
    for (long j = 0; j < m; ++j) energy += std::pow(static_cast<double>(w[i][j]), 2.0);
    const double norm = std::sqrt(energy);
    for (long j = 0; j < m; ++j) w[i][j] = static_cast<float>(static_cast<double>(w[i][j]) / norm);
  }
}

void correlation_reference(const fmatrix& w, long n, long m, const fmatrix& c) {
  for (long i = 0; i < m; ++i)
    for (long j = 0; j < m; ++j) {
      c[i + 1][j + 1] = 0.0f;
      for (long k = 0; k < n; ++k) c[i + 1][j + 1] += w[k][i] * w[k][j];
    }
}

namespace {

// The rotation J(p, q) applied to the pair (x, y) = (e[p], e[q]) of a row or
// column e: x' = c x - s y, y' = s x + c y, written with tau = s / (1 + c) as
// x' = x - s (y + tau x), y' = y + s (x - tau y), which rounds least.
void Turn(float& x, float& y, float s, float tau) {
  const float x0 = x, y0 = y;
  x = x0 - s * (y0 + x0 * tau);
  y = y0 + s * (x0 - y0 * tau);
}

// True when adding `tiny` (>= 0) to `big` changes nothing.
bool Negligible(float tiny, float big) { return big + tiny <= big; }

}  // namespace

void jacobi_reference(const fmatrix& a, long n, const fvector& d, const fmatrix& v, int* nrot) {
  // The diagonal at the start of each sweep, and what the sweep has moved it
  // by so far: the sum is formed once per sweep, so small moves add up.
  fvector base = vector(1, n), shift = vector(1, n);
  for (long i = 1; i <= n; ++i) {
    for (long j = 1; j <= n; ++j) v[i][j] = i == j ? 1.0f : 0.0f;
    base[i] = d[i] = a[i][i];
    shift[i] = 0.0f;
  }
  long long rotations = 0;
  for (int sweep = 1; sweep <= 50; ++sweep) {
    float off = 0.0f;
    for (long p = 1; p < n; ++p)
      for (long q = p + 1; q <= n; ++q) off += std::fabs(a[p][q]);
    if (off <= 0.0f) {
      *nrot = static_cast<int>(rotations);
      free_vector(shift, 1, n);
      free_vector(base, 1, n);
      return;
    }
    // The first three sweeps leave what is under a fifth of the mean
    // off-diagonal magnitude; later sweeps take everything.
    const float skipBelow = sweep < 4 ? 0.2f * off / static_cast<float>(n * n) : 0.0f;
    for (long p = 1; p < n; ++p)
      for (long q = p + 1; q <= n; ++q) {
        const float apq = a[p][q];
        const float big = 100.0f * std::fabs(apq);
        // After four sweeps, an element too small to move either diagonal
        // element it couples, even a hundredfold, is simply dropped.
        if (sweep > 4 && Negligible(big, std::fabs(d[p])) && Negligible(big, std::fabs(d[q]))) {
          a[p][q] = 0.0f;
          continue;
        }
        if (!(std::fabs(apq) > skipBelow)) continue;
        // tan(phi) for the angle that zeroes apq: the root of
        // t^2 + 2 t theta - 1 = 0 of least magnitude, theta = (dq - dp) / (2 apq);
        // for huge theta, t = 1 / (2 theta).
        const float gap = d[q] - d[p];
        float t;
        if (Negligible(big, std::fabs(gap))) {
          t = apq / gap;
        } else {
          const float theta = 0.5f * gap / apq;
          t = 1.0f / (std::fabs(theta) + std::sqrt(1.0f + theta * theta));
          if (theta < 0.0f) t = -t;
        }
        const float c = 1.0f / std::sqrt(1.0f + t * t);
        const float s = t * c;
        const float tau = s / (1.0f + c);
        const float move = t * apq;
        shift[p] -= move;
        shift[q] += move;
        d[p] -= move;
        d[q] += move;
        a[p][q] = 0.0f;
        for (long r = 1; r < p; ++r) Turn(a[r][p], a[r][q], s, tau);
        for (long r = p + 1; r < q; ++r) Turn(a[p][r], a[r][q], s, tau);
        for (long r = q + 1; r <= n; ++r) Turn(a[p][r], a[q][r], s, tau);
        for (long r = 1; r <= n; ++r) Turn(v[r][p], v[r][q], s, tau);
        ++rotations;
      }
    for (long i = 1; i <= n; ++i) {
      base[i] += shift[i];
      d[i] = base[i];
      shift[i] = 0.0f;
    }
  }
  nrerror("Too many iterations in routine JACOBI");
}

void sort_reference(const fvector& d, const fmatrix& v, long n) {
  for (long i = 1; i <= n; ++i) {
    long best = i;
    for (long j = i + 1; j <= n; ++j)
      if (d[j] >= d[best]) best = j;
    if (best == i) continue;
    const float x = d[i];
    d[i] = d[best];
    d[best] = x;
    for (long r = 1; r <= n; ++r) {
      const float y = v[r][i];
      v[r][i] = v[r][best];
      v[r][best] = y;
    }
  }
}

std::string basis_reference(const fmatrix& w, long n, long m, const fvector& d, const fmatrix& v,
                            int* nrot) {
  unit_energy_reference(w, n, m);
  const fmatrix c = matrix(1, m, 1, m);
  correlation_reference(w, n, m, c);
  for (long i = 1; i <= m; ++i)
    for (long j = 1; j <= m; ++j) c[i][j] /= static_cast<float>(n);
  jacobi_reference(c, m, d, v, nrot);
  sort_reference(d, v, m);
  free_matrix(c, 1, m, 1, m);
  std::string text;
  char item[32];
  for (long i = 1; i <= m; ++i) {
    text += '\n';
    for (long k = 1; k <= 2; ++k) {
      std::snprintf(item, sizeof item, "%6.4f\t", static_cast<double>(v[i][k]));
      text += item;
    }
  }
  return text;
}
