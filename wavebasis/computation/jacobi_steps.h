// The arithmetic of one step of the cyclic Jacobi method, in single
// precision, apart from where the matrix lives in memory.
//
// Each rotation J(p, q, phi) is chosen to zero a[p][q]: with
//   theta = cot(2 phi) = (a[q][q] - a[p][p]) / (2 a[p][q])
// the tangent t = tan(phi) is the smaller root of t^2 + 2 theta t - 1 = 0,
//   t = sgn(theta) / (|theta| + sqrt(theta^2 + 1)),   so |phi| <= pi/4,
// and c = 1 / sqrt(t^2 + 1), s = t c. The diagonal then moves by
//   a'[p][p] = a[p][p] - t a[p][q],   a'[q][q] = a[q][q] + t a[p][q],
// and every other element pair (x, y) = (a[r][p], a[r][q]), and likewise
// each eigenvector pair (v[r][p], v[r][q]), turns as
//   x' = c x - s y = x - s (y + tau x),   y' = s x + c y = y + s (x - tau y),
// with tau = s / (1 + c), the form that loses least to rounding. The
// eigenvectors are the columns of V = J1 J2 ..., started from the identity.
#pragma once

#include <cmath>
#include <cstddef>

#include "simd.h"

// The method converges quadratically; 50 sweeps is far beyond what any
// finite matrix needs, so reaching it means the input is not usable (NaN, Inf).
constexpr int kJacobiMaxSweeps = 50;

// During the first sweeps, elements below this fraction of the mean
// off-diagonal magnitude are left for later: rotating tiny elements early
// costs work that the big rotations undo anyway.
constexpr int kJacobiThresholdSweeps = 3;
constexpr float kJacobiThresholdFraction = 0.2f;

// After this many sweeps, an element that would vanish when added, scaled by
// kJacobiNegligibleScale, to both diagonal elements it couples is set to zero
// without a rotation. Without this, rounding can keep the sum of
// off-diagonal elements from ever reaching zero.
constexpr int kJacobiNegligibleAfterSweep = 4;
constexpr float kJacobiNegligibleScale = 100.0f;

// Elements at most this large are skipped in `sweep`, given the sum of the
// magnitudes of the upper triangle.
inline float jacobi_threshold(int sweep, float offSum, std::ptrdiff_t n) {
  return sweep <= kJacobiThresholdSweeps
             ? kJacobiThresholdFraction * offSum / static_cast<float>(n * n)
             : 0.0f;
}

// True when `small` (>= 0) is lost entirely in `big` + `small`; false for NaN.
inline bool jacobi_lost_in(float small, float big) { return big + small <= big; }

enum class JacobiStep { kSkip, kZero, kRotate };

struct JacobiRotation {
  float s;      // sin(phi)
  float tau;    // s / (1 + c)
  float shift;  // t a[p][q], the change of the diagonal
};

// What to do with the element apq coupling the diagonal elements dp and dq.
inline JacobiStep jacobi_step(int sweep, float threshold, float apq, float dp, float dq,
                              JacobiRotation* r) {
  const float g = kJacobiNegligibleScale * std::fabs(apq);
  if (sweep > kJacobiNegligibleAfterSweep && jacobi_lost_in(g, std::fabs(dp)) &&
      jacobi_lost_in(g, std::fabs(dq)))
    return JacobiStep::kZero;
  if (!(std::fabs(apq) > threshold)) return JacobiStep::kSkip;

  const float diff = dq - dp;
  float t;
  if (jacobi_lost_in(g, std::fabs(diff))) {
    t = apq / diff;  // theta is so large that t = 1 / (2 theta) exactly
  } else {
    const float theta = 0.5f * diff / apq;
    t = 1.0f / (std::fabs(theta) + std::sqrt(1.0f + theta * theta));
    if (theta < 0.0f) t = -t;
  }
  const float c = 1.0f / std::sqrt(1.0f + t * t);
  r->s = t * c;
  r->tau = r->s / (1.0f + c);
  r->shift = t * apq;
  return JacobiStep::kRotate;
}

// The rotation of one pair (x, y) by (s, tau), as above: the one place the
// formula is written. V is a float or a vector of them (the same operations
// in every lane; s and tau apply to all); every kernel and schedule turns
// its pairs through it.
template <typename V>
WB_ALWAYS_INLINE void jacobi_rotate_pair(V& x, V& y, float s, float tau) {
  const V g = x;
  const V h = y;
  x = g - s * (h + g * tau);
  y = h + s * (g - h * tau);
}
