// Cyclic Jacobi eigen-solver for a real symmetric matrix, in single precision.
//
// Each rotation J(p, q, phi) is chosen to zero a[p][q]: with
//   theta = cot(2 phi) = (a[q][q] - a[p][p]) / (2 a[p][q])
// the tangent t = tan(phi) is the smaller root of t^2 + 2 theta t - 1 = 0,
//   t = sgn(theta) / (|theta| + sqrt(theta^2 + 1)),   so |phi| <= pi/4,
// and c = 1 / sqrt(t^2 + 1), s = t c. The diagonal then moves by
//   a'[p][p] = a[p][p] - t a[p][q],   a'[q][q] = a[q][q] + t a[p][q],
// and every other element of rows/columns p and q turns as
//   x' = c x - s y = x - s (y + tau x),   y' = s x + c y = y + s (x - tau y),
// with tau = s / (1 + c), the form that loses least to rounding. The
// eigenvectors are the columns of V = J1 J2 ..., started from the identity.
//
// Sweeps visit the upper triangle row by row. The diagonal changes of a sweep
// are gathered apart and added to its starting diagonal at the end, so that
// small corrections are not swamped during the sweep.
#include <cmath>

#include "nrkit.h"

namespace {

// The method converges quadratically; 50 sweeps is far beyond what any
// finite matrix needs, so reaching it means the input is not usable (NaN, Inf).
constexpr int kMaxSweeps = 50;
// During the first sweeps, elements below this fraction of the mean
// off-diagonal magnitude are left for later: rotating tiny elements early
// costs work that the big rotations undo anyway.
constexpr int kThresholdSweeps = 3;
constexpr float kThresholdFraction = 0.2f;
// After this many sweeps, an element that would vanish when added, scaled by
// kNegligibleScale, to both diagonal elements it couples is set to zero
// without a rotation. Without this, rounding can keep the sum of
// off-diagonal elements from ever reaching zero.
constexpr int kNegligibleAfterSweep = 4;
constexpr float kNegligibleScale = 100.0f;

// True when `small` (>= 0) is lost entirely in `big` + `small`; false for NaN.
bool LostIn(float small, float big) { return big + small <= big; }

void Rotate(float& x, float& y, float s, float tau) {
  const float g = x;
  const float h = y;
  x = g - s * (h + g * tau);
  y = h + s * (g - h * tau);
}

float OffDiagonalSum(const fmatrix& a, long n) {
  float sum = 0.0f;
  for (long p = 1; p < n; ++p)
    for (long q = p + 1; q <= n; ++q) sum += std::fabs(a[p][q]);
  return sum;
}

}  // namespace

void jacobi(const fmatrix& a, long n, const fvector& d, const fmatrix& v, int* nrot) {
  fvector start = vector(1, n);  // diagonal at the start of the sweep
  fvector moved = vector(1, n);  // diagonal change during the sweep
  for (long p = 1; p <= n; ++p) {
    for (long q = 1; q <= n; ++q) v[p][q] = 0.0f;
    v[p][p] = 1.0f;
    start[p] = d[p] = a[p][p];
    moved[p] = 0.0f;
  }
  *nrot = 0;

  for (int sweep = 1; sweep <= kMaxSweeps; ++sweep) {
    const float offSum = OffDiagonalSum(a, n);
    if (offSum <= 0.0f) {  // exactly diagonal; NaN never gets here
      free_vector(moved, 1, n);
      free_vector(start, 1, n);
      return;
    }
    const float threshold = sweep <= kThresholdSweeps
                                ? kThresholdFraction * offSum / static_cast<float>(n * n)
                                : 0.0f;

    for (long p = 1; p < n; ++p) {
      for (long q = p + 1; q <= n; ++q) {
        const float apq = a[p][q];
        const float g = kNegligibleScale * std::fabs(apq);
        if (sweep > kNegligibleAfterSweep && LostIn(g, std::fabs(d[p])) &&
            LostIn(g, std::fabs(d[q]))) {
          a[p][q] = 0.0f;
          continue;
        }
        if (!(std::fabs(apq) > threshold)) continue;

        const float diff = d[q] - d[p];
        float t;
        if (LostIn(g, std::fabs(diff))) {
          t = apq / diff;  // theta is so large that t = 1 / (2 theta) exactly
        } else {
          const float theta = 0.5f * diff / apq;
          t = 1.0f / (std::fabs(theta) + std::sqrt(1.0f + theta * theta));
          if (theta < 0.0f) t = -t;
        }
        const float c = 1.0f / std::sqrt(1.0f + t * t);
        const float s = t * c;
        const float tau = s / (1.0f + c);
        const float shift = t * apq;
        moved[p] -= shift;
        moved[q] += shift;
        d[p] -= shift;
        d[q] += shift;
        a[p][q] = 0.0f;

        // Only the upper triangle is kept: element (r, c) with r > c lives at a[c][r].
        for (long j = 1; j < p; ++j) Rotate(a[j][p], a[j][q], s, tau);
        for (long j = p + 1; j < q; ++j) Rotate(a[p][j], a[j][q], s, tau);
        for (long j = q + 1; j <= n; ++j) Rotate(a[p][j], a[q][j], s, tau);
        for (long j = 1; j <= n; ++j) Rotate(v[j][p], v[j][q], s, tau);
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
