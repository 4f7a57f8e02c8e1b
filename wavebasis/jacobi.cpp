// Cyclic Jacobi eigen-solver for a real symmetric matrix, in single precision
// (the arithmetic of each step: jacobi_steps.h).
//
// The rotations, their order and every rounding are those of the textbook
// loops over the upper triangle; only the memory layout differs, so that
// what a rotation touches is contiguous and its loops vectorise:
// - the matrix is kept whole, both triangles. A rotation (p, q) turns rows p
//   and q as two contiguous arrays. The columns that should follow them are
//   brought up to date only where and when they are read: in the next rows
//   of its block of 32 at once; for the rows of a later block, just before
//   they turn, from the rows turned earlier; and after all of row p's
//   rotations, column p and the upper triangle of the rows after p, whose
//   latest values are then in the lower triangle. At the end of the sweep
//   the rest of the upper triangle follows;
// - the eigenvectors are kept as rows (V transposed), so a rotation turns two
//   contiguous rows; V is transposed in place at the end.
// Sweeps visit the upper triangle row by row. The diagonal changes of a sweep
// are gathered apart and added to its starting diagonal at the end, so that
// small corrections are not swamped during the sweep.
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

#include "simd.h"
#if defined(WB_HAVE_AVX2_DISPATCH)
#include <immintrin.h>
#endif

#include "jacobi_steps.h"
#include "nrkit.h"

namespace {

// Both rows, every column: entries p and q of the rows are not meaningful
// afterwards and are set by the caller.
WB_ALWAYS_INLINE void RotateRowsBody(float* __restrict x, float* __restrict y, std::ptrdiff_t n, float s,
                                     float tau) {
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    const float g = x[j];
    const float h = y[j];
    x[j] = g - s * (h + g * tau);
    y[j] = h + s * (g - h * tau);
  }
}

void RotateRowsGeneric(float* x, float* y, std::ptrdiff_t n, float s, float tau) {
  RotateRowsBody(x, y, n, s, tau);
}
WB_TARGET_AVX2 void RotateRowsAvx2(float* x, float* y, std::ptrdiff_t n, float s, float tau) {
  RotateRowsBody(x, y, n, s, tau);
}

float OffDiagonalSum(const float* a, std::ptrdiff_t n) {
  float sum = 0.0f;  // in the textbook order: row by row over the upper triangle
  for (std::ptrdiff_t p = 0; p < n; ++p)
    for (std::ptrdiff_t q = p + 1; q < n; ++q) sum += std::fabs(a[p * n + q]);
  return sum;
}

// Rows are turned one by one, but the columns that follow them are brought
// up to date for this many rows at a time, as transposed tiles: contiguous
// loads and stores in place of one scattered store per element.
constexpr std::ptrdiff_t kColumnBlock = 32;
// The unit of those transposed copies: 8 x 8, eight AVX registers.
constexpr std::ptrdiff_t kTile = 8;

// dst[c][r] = src[r][c] for r < rows, c < cols, both at most kTile,
// through a small block that stays in the first-level cache.
void TransposeCopyPart(const float* src, float* dst, std::ptrdiff_t stride, std::ptrdiff_t rows, std::ptrdiff_t cols) {
  float t[kTile][kTile];
  for (std::ptrdiff_t r = 0; r < rows; ++r)
    for (std::ptrdiff_t c = 0; c < cols; ++c) t[c][r] = src[r * stride + c];
  for (std::ptrdiff_t c = 0; c < cols; ++c)
    for (std::ptrdiff_t r = 0; r < rows; ++r) dst[c * stride + r] = t[c][r];
}

void TransposeCopyFullGeneric(const float* src, float* dst, std::ptrdiff_t stride) {
  TransposeCopyPart(src, dst, stride, kTile, kTile);
}

#if defined(WB_HAVE_AVX2_DISPATCH)
// A whole 8 x 8 block in registers: eight row loads, three rounds of
// shuffles, eight row stores.
WB_TARGET_AVX2 void TransposeCopyFullAvx2(const float* src, float* dst, std::ptrdiff_t stride) {
  __m256 r[8], t[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(src + i * stride);
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    r[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
    r[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
    r[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
    r[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
  }
  for (int i = 0; i < 4; ++i) {
    _mm256_storeu_ps(dst + i * stride, _mm256_permute2f128_ps(r[i], r[i + 4], 0x20));
    _mm256_storeu_ps(dst + (i + 4) * stride, _mm256_permute2f128_ps(r[i], r[i + 4], 0x31));
  }
}
#else
void TransposeCopyFullAvx2(const float* src, float* dst, std::ptrdiff_t stride) {
  TransposeCopyFullGeneric(src, dst, stride);
}
#endif

using TransposeFn = void (*)(const float*, float*, std::ptrdiff_t);

void TransposeCopy(TransposeFn full, const float* src, float* dst, std::ptrdiff_t stride, std::ptrdiff_t rows,
                   std::ptrdiff_t cols) {
  if (rows == kTile && cols == kTile) {
    full(src, dst, stride);
  } else {
    TransposeCopyPart(src, dst, stride, rows, cols);
  }
}

// Before the rotations (p, b0..b1-1): rows b0..b1-1 take, at columns
// from..to-1, the latest values, held by rows from..to-1 (rotated earlier).
void PullColumns(TransposeFn full, float* a, std::ptrdiff_t n, std::ptrdiff_t b0, std::ptrdiff_t b1, std::ptrdiff_t from, std::ptrdiff_t to) {
  for (std::ptrdiff_t j = from; j < to; j += kTile)  // each source line read once, used whole
    for (std::ptrdiff_t r = b0; r < b1; r += kTile)
      TransposeCopy(full, a + j * n + r, a + r * n + j, n, to - j < kTile ? to - j : kTile,
                    b1 - r < kTile ? b1 - r : kTile);
}

using RotateFn = void (*)(float*, float*, std::ptrdiff_t, float, float);

// Copies the lower triangle of rows and columns from..n-1 over the upper,
// in bands of two tiles, so that each line read is used whole.
void LowerToUpper(TransposeFn full, float* a, std::ptrdiff_t n, std::ptrdiff_t from) {
  constexpr std::ptrdiff_t kBand = 2 * kTile;
  for (std::ptrdiff_t i0 = from; i0 < n; i0 += kBand) {
    const std::ptrdiff_t i1 = i0 + kBand < n ? i0 + kBand : n;
    for (std::ptrdiff_t i = i0; i < i1; ++i)
      for (std::ptrdiff_t j = i + 1; j < i1; ++j) a[i * n + j] = a[j * n + i];
    for (std::ptrdiff_t j0 = i1; j0 < n; j0 += kTile) {
      const std::ptrdiff_t rows = n - j0 < kTile ? n - j0 : kTile;
      for (std::ptrdiff_t c = i0; c < i1; c += kTile)
        TransposeCopy(full, a + j0 * n + c, a + c * n + j0, n, rows, i1 - c < kTile ? i1 - c : kTile);
    }
  }
}

void Transpose(float* m, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (std::ptrdiff_t j = i + 1; j < n; ++j) std::swap(m[i * n + j], m[j * n + i]);
}

}  // namespace

void jacobi(const fmatrix& a, std::ptrdiff_t n, const fvector& d, const fmatrix& v, int* nrot) {
  const bool avx2 = use_avx2_kernels();
  const RotateFn rotateRows = avx2 ? RotateRowsAvx2 : RotateRowsGeneric;
  const TransposeFn full = avx2 ? TransposeCopyFullAvx2 : TransposeCopyFullGeneric;
  float* A = &a[1][1];   // element (i, j), 0-based, at A[i * n + j]
  float* VT = &v[1][1];  // eigenvector k at VT[k * n ...] until the end
  fvector start = vector(1, n);  // diagonal at the start of the sweep
  fvector moved = vector(1, n);  // diagonal change during the sweep
  for (std::ptrdiff_t p = 0; p < n; ++p) {
    for (std::ptrdiff_t q = 0; q < n; ++q) VT[p * n + q] = p == q ? 1.0f : 0.0f;
    for (std::ptrdiff_t q = p + 1; q < n; ++q) A[q * n + p] = A[p * n + q];  // the upper triangle rules
    start[p + 1] = d[p + 1] = A[p * n + p];
    moved[p + 1] = 0.0f;
  }
  // Wide: near M = 65535 a sweep takes some 2^31 rotations.
  std::int64_t rotations = 0;

  for (int sweep = 1; sweep <= kJacobiMaxSweeps; ++sweep) {
    const float offSum = OffDiagonalSum(A, n);
    if (offSum <= 0.0f) {  // exactly diagonal; NaN never gets here
      Transpose(VT, n);
      *nrot = rotations < INT_MAX ? static_cast<int>(rotations) : INT_MAX;
      free_vector(moved, 1, n);
      free_vector(start, 1, n);
      return;
    }
    const float threshold = jacobi_threshold(sweep, offSum, n);

    for (std::ptrdiff_t p = 0; p < n - 1; ++p) {
      float* rowP = A + p * n;
      for (std::ptrdiff_t q = p + 1, block = p + 1; q < n; ++q) {
        const std::ptrdiff_t blockEnd = block + kColumnBlock < n ? block + kColumnBlock : n;
        if (q == block) PullColumns(full, A, n, block, blockEnd, p + 1, block);
        JacobiRotation r{};
        const JacobiStep step = jacobi_step(sweep, threshold, rowP[q], d[p + 1], d[q + 1], &r);
        if (step == JacobiStep::kZero) rowP[q] = A[q * n + p] = 0.0f;
        if (step == JacobiStep::kRotate) {
          moved[p + 1] -= r.shift;
          moved[q + 1] += r.shift;
          d[p + 1] -= r.shift;
          d[q + 1] += r.shift;
          float* rowQ = A + q * n;
          rotateRows(rowP, rowQ, n, r.s, r.tau);
          rotateRows(VT + p * n, VT + q * n, n, r.s, r.tau);
          rowP[q] = rowQ[p] = 0.0f;
          for (std::ptrdiff_t j = q + 1; j < blockEnd; ++j) A[j * n + q] = rowQ[j];  // next in this block
          ++rotations;
        }
        if (q + 1 == blockEnd) block = blockEnd;
      }
      for (std::ptrdiff_t j = p + 1; j < n; ++j) A[j * n + p] = rowP[j];
      LowerToUpper(full, A, n, p + 1);
    }
    LowerToUpper(full, A, n, 0);  // the rows before each p, not read again in the sweep

    for (std::ptrdiff_t p = 1; p <= n; ++p) {
      start[p] += moved[p];
      d[p] = start[p];
      moved[p] = 0.0f;
    }
  }
  nrerror("Too many iterations in routine JACOBI");
}
