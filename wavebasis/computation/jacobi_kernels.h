// The inner loops of the Jacobi solver (jacobi.cpp): turning row pairs,
// transposed copies, recorded rotations applied to panels and to followers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd.h"

namespace jacobi_kernels {

using Index = std::ptrdiff_t;

// The unit of transposed copies and of followed rows: 8 x 8, eight AVX registers.
constexpr Index kTile = 8;
// Columns of a panel: 32 floats, four AVX registers per row.
constexpr Index kPanel = 32;
// Rows of row p's followers that one worker takes at once.
constexpr Index kFollowGroup = 32;

// One recorded rotation (p, q) of a row p.
struct Turn {
  std::int32_t q;  // orders up to 65535
  float s;
  float tau;
};

// The rotations of rows first..last, in order: row p's are
// turns[rowEnd[p - first - 1]..rowEnd[p - first]) (from 0 for the first row).
struct alignas(64) Batch {  // a line of its own: one worker fills it while others read the other
  Turn* turns = nullptr;
  Index* rowEnd = nullptr;
  Index first = 0;
  Index last = -1;
  Index count = 0;
};

// Rows x and y, columns 0..n-1 of the pointers given, turned by (s, tau).
using RotateFn = void (*)(float* x, float* y, Index n, float s, float tau);
// dst[c][r] = src[r][c] for a whole 8 x 8 block, rows `stride` apart.
using TransposeFn = void (*)(const float* src, float* dst, Index stride);
// Applies batch b to a panel of `cols` columns starting at column c0, rows
// at rows + (r - r0) * stride. With `lower`, rotation (p, q) turns only the
// columns before p (the matrix's finished columns); else every column.
using PanelFn = void (*)(const Batch& b, float* rows, Index stride, Index r0, Index c0, Index cols,
                         bool lower);
// The followers of row p (rotations t..e, by increasing q) in rows
// j0..j1-1, at most kFollowGroup: each pair (a[p][j], a[j][q]) with
// p < j < q, in the order of q. It writes only those rows' a[p][j] and, in
// those rows, the 16-column chunks that hold some q (the rest unchanged).
using FollowFn = void (*)(float* a, Index n, Index p, Index j0, Index j1, const Turn* t, const Turn* e);
// Row x and each row t->q at rows + t->q * stride, `cols` columns, turned by
// the rotations t..e in order (the part of a row's rotations that a column
// block receives from the blocks left of it).
using TrailFn = void (*)(float* x, float* rows, Index stride, Index cols, const Turn* t, const Turn* e);

struct Kernels {
  RotateFn rotateRows;
  TransposeFn full;
  PanelFn turnPanel;
  FollowFn followGroup;
  TrailFn trailRows;
};

// The builds of a kernel path.
Kernels ChooseKernels(KernelPath path);

// The sum of |a[p][q]| over the upper triangle, row by row, in order.
float OffDiagonalSum(const float* a, Index n);

// Copies the lower triangle of the order-n matrix a over its upper.
void LowerToUpper(TransposeFn full, float* a, Index n);

// Width of eigenvector panel k, which starts at k * kPanel * n in V^T.
Index PanelWidth(Index n, Index k);

}  // namespace jacobi_kernels
