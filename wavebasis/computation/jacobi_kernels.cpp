// The solver's inner loops, each built once a kernel path: generic, for
// processors with AVX2, and with AVX-512 where 16 lanes pay (chosen at run
// time). What they do to each element is the textbook arithmetic of
// jacobi_steps.h; the schedules (jacobi_rows.cpp, jacobi_blocks.cpp) decide
// what runs where.
#include "jacobi_kernels.h"

#include <cstring>

#include "jacobi_steps.h"
#include "simd.h"
#if defined(WB_HAVE_AVX2_DISPATCH)
#include <immintrin.h>
#endif

namespace jacobi_kernels {

namespace {

// Both rows, columns 0..n-1 of the pointers given.
WB_ALWAYS_INLINE void RotateRowsBody(float* __restrict x, float* __restrict y, Index n, float s,
                                     float tau) {
  for (Index j = 0; j < n; ++j) jacobi_rotate_pair(x[j], y[j], s, tau);
}

void RotateRowsGeneric(float* x, float* y, Index n, float s, float tau) {
  RotateRowsBody(x, y, n, s, tau);
}
WB_TARGET_AVX2 void RotateRowsAvx2(float* x, float* y, Index n, float s, float tau) {
  RotateRowsBody(x, y, n, s, tau);
}
WB_TARGET_AVX512 void RotateRowsAvx512(float* x, float* y, Index n, float s, float tau) {
  RotateRowsBody(x, y, n, s, tau);
}

// dst[c][r] = src[r][c] for r < rows, c < cols, both at most kTile,
// through a small block that stays in the first-level cache.
void TransposeCopyPart(const float* src, float* dst, Index stride, Index rows, Index cols) {
  float t[kTile][kTile];
  for (Index r = 0; r < rows; ++r)
    for (Index c = 0; c < cols; ++c) t[c][r] = src[r * stride + c];
  for (Index c = 0; c < cols; ++c)
    for (Index r = 0; r < rows; ++r) dst[c * stride + r] = t[c][r];
}

void TransposeCopyFullGeneric(const float* src, float* dst, Index stride) {
  TransposeCopyPart(src, dst, stride, kTile, kTile);
}

#if defined(WB_HAVE_AVX2_DISPATCH)
// r[i] becomes column i of the 8 x 8 block whose rows were r[0..7].
WB_TARGET_AVX2 WB_ALWAYS_INLINE void Transpose8(__m256* r) {
  __m256 t[8];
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
    t[i] = _mm256_permute2f128_ps(r[i], r[i + 4], 0x20);
    t[i + 4] = _mm256_permute2f128_ps(r[i], r[i + 4], 0x31);
  }
  for (int i = 0; i < 8; ++i) r[i] = t[i];
}

// A whole 8 x 8 block in registers: eight row loads, three rounds of
// shuffles, eight row stores; the rows of each block their stride apart.
WB_TARGET_AVX2 WB_ALWAYS_INLINE void Transpose8Copy(const float* src, Index srcStride, float* dst, Index dstStride) {
  __m256 r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(src + i * srcStride);
  Transpose8(r);
  for (int i = 0; i < 8; ++i) _mm256_storeu_ps(dst + i * dstStride, r[i]);
}

WB_TARGET_AVX2 void TransposeCopyFullAvx2(const float* src, float* dst, Index stride) {
  Transpose8Copy(src, stride, dst, stride);
}
#else
void TransposeCopyFullAvx2(const float* src, float* dst, Index stride) {
  TransposeCopyFullGeneric(src, dst, stride);
}
#endif

void TransposeCopy(TransposeFn full, const float* src, float* dst, Index stride, Index rows,
                   Index cols) {
  if (rows == kTile && cols == kTile) {
    full(src, dst, stride);
  } else {
    TransposeCopyPart(src, dst, stride, rows, cols);
  }
}

// Rotates the panel rows x (row p) and y (row q), `cols` columns, through
// the rotations t..e of row p, in order. Rows live at rows + (r - r0) * stride.
WB_ALWAYS_INLINE void TurnPart(float* x, float* rows, Index stride, Index r0, Index cols,
                               const Turn* t, const Turn* e) {
  for (; t < e; ++t) RotateRowsBody(x, rows + (t->q - r0) * stride, cols, t->s, t->tau);
}

#if defined(__GNUC__)
// A row held in kVectors vectors v and row t->q at rows + (q - r0) * stride,
// turned by rotation t.
template <typename V, std::size_t kVectors>
WB_ALWAYS_INLINE void TurnHeld(V* v, float* rows, Index stride, Index r0, const Turn* t) {
  constexpr std::size_t L = simd_lanes<V>;
  float* y = rows + (t->q - r0) * stride;
  for (std::size_t i = 0; i < kVectors; ++i) {
    V w;
    simd_load(w, y + L * i);
    jacobi_rotate_pair(v[i], w, t->s, t->tau);
    simd_store(y + L * i, w);
  }
}

// Row x and the rows q of t..e at rows + (q - r0) * stride, kVectors vectors
// V of columns, turned by each rotation in order: x stays in registers while
// the rows q stream past.
template <typename V, std::size_t kVectors>
WB_ALWAYS_INLINE void TrailRowsVectors(float* x, float* rows, Index stride, Index r0, const Turn* t, const Turn* e) {
  constexpr std::size_t L = simd_lanes<V>;
  V v[kVectors];
  for (std::size_t i = 0; i < kVectors; ++i) simd_load(v[i], x + L * i);
  for (; t < e; ++t) TurnHeld<V, kVectors>(v, rows, stride, r0, t);
  for (std::size_t i = 0; i < kVectors; ++i) simd_store(x + L * i, v[i]);
}

// TurnPart for a whole panel row (stride kPanel).
template <typename V>
WB_ALWAYS_INLINE void TurnFull(float* x, float* rows, Index r0, const Turn* t, const Turn* e) {
  constexpr std::size_t kVectors = kPanel * sizeof(float) / sizeof(V);
  TrailRowsVectors<V, kVectors>(x, rows, kPanel, r0, t, e);
}

// The panel rows x (row p) and xn (row p + 1) through their rotations ta..ea
// and tb..eb, two chains at once: each rotation of a row waits some ten
// cycles for the one before it, and the other row's fills them. Every row
// still receives its rotations in the order of the rows p: row p + 1 is
// turned by (p, p + 1) first, then starts; (p + 1, q) runs only once row p
// has passed q, so that row q has taken (p, q) before it; neither touches
// the other's row after that.
template <typename V>
WB_ALWAYS_INLINE void TurnFullPair(float* x, float* xn, float* rows, Index r0, const Turn* ta, const Turn* ea,
                                   const Turn* tb, const Turn* eb) {
  constexpr std::size_t L = simd_lanes<V>, K = kPanel / L;
  V a[K], b[K];
  for (std::size_t i = 0; i < K; ++i) simd_load(a[i], x + L * i);
  const auto turn = [rows, r0](V* v, const Turn* t) { TurnHeld<V, K>(v, rows, kPanel, r0, t); };
  if (ta < ea && rows + (ta->q - r0) * kPanel == xn) turn(a, ta++);
  for (std::size_t i = 0; i < K; ++i) simd_load(b[i], xn + L * i);
  while (ta < ea && tb < eb) {
    if (ta->q > tb->q) turn(b, tb++);
    turn(a, ta++);
  }
  for (; ta < ea; ++ta) turn(a, ta);
  for (; tb < eb; ++tb) turn(b, tb);
  for (std::size_t i = 0; i < K; ++i) simd_store(x + L * i, a[i]), simd_store(xn + L * i, b[i]);
}
#define WB_HAVE_TURN_FULL_PAIR 1
#else
template <typename V>
WB_ALWAYS_INLINE void TurnFull(float* x, float* rows, Index r0, const Turn* t, const Turn* e) {
  TurnPart(x, rows, kPanel, r0, kPanel, t, e);
}
#endif

// TrailRowsVectors where a row is two or four 8-lane vectors (one or two of
// 16 lanes), else TurnPart.
template <typename V>
WB_ALWAYS_INLINE void TrailRowsBody(float* x, float* rows, Index stride, Index cols, const Turn* t, const Turn* e) {
#if defined(__GNUC__)
  constexpr Index L = simd_lanes<V>;
  if (cols == 32) return TrailRowsVectors<V, 32 / L>(x, rows, stride, 0, t, e);
  if (cols == 16) return TrailRowsVectors<V, 16 / L>(x, rows, stride, 0, t, e);
#endif
  TurnPart(x, rows, stride, 0, cols, t, e);
}

void TrailRowsGeneric(float* x, float* rows, Index stride, Index cols, const Turn* t, const Turn* e) {
  TrailRowsBody<v8sf>(x, rows, stride, cols, t, e);
}
WB_TARGET_AVX2 void TrailRowsAvx2(float* x, float* rows, Index stride, Index cols, const Turn* t, const Turn* e) {
  TrailRowsBody<v8sf>(x, rows, stride, cols, t, e);
}
WB_TARGET_AVX512 void TrailRowsAvx512(float* x, float* rows, Index stride, Index cols, const Turn* t, const Turn* e) {
  TrailRowsBody<v16sf>(x, rows, stride, cols, t, e);
}

// Applies batch b to a panel of `cols` columns starting at column c0, rows
// at rows + (r - r0) * stride. With `lower`, rotation (p, q) turns only the
// columns before p (the matrix's finished columns); else every column.
template <typename V>
WB_ALWAYS_INLINE void TurnPanelBody(const Batch& b, float* rows, Index stride, Index r0, Index c0,
                                    Index cols, bool lower) {
  const auto width = [&](Index p) { return lower && p - c0 < cols ? p - c0 : cols; };
  Index begin = 0;
  for (Index p = b.first; p <= b.last; ++p) {
    const Index end = b.rowEnd[p - b.first];
    const Index w = width(p);
    if (begin < end && w > 0) {
      float* x = rows + (p - r0) * stride;
      if (w == kPanel && stride == kPanel) {
#if defined(WB_HAVE_TURN_FULL_PAIR)
        if (p < b.last && width(p + 1) == kPanel) {  // rows p and p + 1 together
          const Index next = b.rowEnd[p + 1 - b.first];
          TurnFullPair<V>(x, x + kPanel, rows, r0, b.turns + begin, b.turns + end, b.turns + end, b.turns + next);
          begin = next;
          ++p;
          continue;
        }
#endif
        TurnFull<V>(x, rows, r0, b.turns + begin, b.turns + end);
      } else {
        TurnPart(x, rows, stride, r0, w, b.turns + begin, b.turns + end);
      }
    }
    begin = end;
  }
}

void TurnPanelGeneric(const Batch& b, float* rows, Index stride, Index r0, Index c0, Index cols,
                      bool lower) {
  TurnPanelBody<v8sf>(b, rows, stride, r0, c0, cols, lower);
}
WB_TARGET_AVX2 void TurnPanelAvx2(const Batch& b, float* rows, Index stride, Index r0, Index c0,
                                  Index cols, bool lower) {
  TurnPanelBody<v8sf>(b, rows, stride, r0, c0, cols, lower);
}
WB_TARGET_AVX512 void TurnPanelAvx512(const Batch& b, float* rows, Index stride, Index r0, Index c0,
                                      Index cols, bool lower) {
  TurnPanelBody<v16sf>(b, rows, stride, r0, c0, cols, lower);
}

// The rotations t..e of row p (by increasing q) turn, after the row's own
// updates, each pair (a[p][j], a[j][q]) with p < j < q: here for the rows
// j = j0..j0+rows-1, whose a[p][j] are x[0..rows-1], each x in the order of q.
WB_ALWAYS_INLINE void FollowRows(float* A, Index n, Index j0, Index rows, float* x, const Turn* t,
                                 const Turn* e) {
  for (; t < e; ++t)
    for (Index i = 0; i < rows && j0 + i < t->q; ++i) jacobi_rotate_pair(x[i], A[(j0 + i) * n + t->q], t->s, t->tau);
}

// FollowRows for the rows from..to-1 after row p, eight at a time.
void FollowRowsFrom(float* A, Index n, float* rowP, Index from, Index to, const Turn* t, const Turn* e) {
  for (Index j0 = from; j0 < to; j0 += kTile) {
    while (t < e && t->q <= j0) ++t;
    if (t == e) return;
    const Index rows = to - j0 < kTile ? to - j0 : kTile;
    float x[kTile];
    std::memcpy(x, rowP + j0, sizeof(float) * static_cast<std::size_t>(rows));
    FollowRows(A, n, j0, rows, x, t, e);
    std::memcpy(rowP + j0, x, sizeof(float) * static_cast<std::size_t>(rows));
  }
}

// The followers of row p in rows j0..j0+kFollowGroup-1 (fewer at the end).
void FollowGroupGeneric(float* A, Index n, Index p, Index j0, Index j1, const Turn* t, const Turn* e) {
  FollowRowsFrom(A, n, A + p * n, j0, j1, t, e);
}

#if defined(WB_HAVE_AVX2_DISPATCH)
// Columns a block of followed rows takes at once: a cache line of each of
// its rows, loaded once. The blocks go skewed, each some chunks behind the
// one before: with n a power of two the rows' lines at one column share a
// cache set, and all blocks' lines there would not all stay until they are
// put back.
constexpr Index kChunk = 16;
constexpr int kFollowSkew = 2;

// dst[c][r] = src[r][c] for one square block of L x L floats, L the lanes
// of V, the rows of each their stride apart. Eight lanes:
template <typename V>
void TransposeSquareCopy(const float* src, Index srcStride, float* dst, Index dstStride);
template <>
WB_TARGET_AVX2 WB_ALWAYS_INLINE void TransposeSquareCopy<v8sf>(const float* src, Index srcStride, float* dst,
                                                               Index dstStride) {
  Transpose8Copy(src, srcStride, dst, dstStride);
}

// r[i] becomes column i of the square block whose rows were r[0..L-1], in
// shuffles within 128-bit lanes (pairs, then fours), then of whole lanes:
// after the first two rounds, lane l of r[4g + k] holds rows 4g..4g+3 of
// column 4l + k.
#define WB_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
WB_ALWAYS_INLINE void TransposeFours(v16sf* r) {
  v16sf t[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = WB_SHUFFLE(r[i], r[i + 1], 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28, 13, 29);
    t[i + 1] = WB_SHUFFLE(r[i], r[i + 1], 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14, 30, 15, 31);
  }
  for (int i = 0; i < 16; i += 4) {
    r[i] = WB_SHUFFLE(t[i], t[i + 2], 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29);
    r[i + 1] = WB_SHUFFLE(t[i], t[i + 2], 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31);
    r[i + 2] = WB_SHUFFLE(t[i + 1], t[i + 3], 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29);
    r[i + 3] = WB_SHUFFLE(t[i + 1], t[i + 3], 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31);
  }
}
WB_ALWAYS_INLINE void TransposeSquare(v16sf* r) {
  TransposeFours(r);
  for (int k = 0; k < 4; ++k) {  // lanes 0 and 2, 1 and 3, of rows 0-7 and 8-15; then gathered
    const v16sf even0 = WB_SHUFFLE(r[k], r[4 + k], 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
    const v16sf odd0 = WB_SHUFFLE(r[k], r[4 + k], 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    const v16sf even1 = WB_SHUFFLE(r[8 + k], r[12 + k], 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
    const v16sf odd1 = WB_SHUFFLE(r[8 + k], r[12 + k], 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    r[k] = WB_SHUFFLE(even0, even1, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
    r[8 + k] = WB_SHUFFLE(even0, even1, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    r[4 + k] = WB_SHUFFLE(odd0, odd1, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
    r[12 + k] = WB_SHUFFLE(odd0, odd1, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
  }
}
#undef WB_SHUFFLE

// Sixteen lanes.
template <>
WB_ALWAYS_INLINE void TransposeSquareCopy<v16sf>(const float* src, Index srcStride, float* dst, Index dstStride) {
  v16sf c[16];
  for (Index i = 0; i < 16; ++i) simd_load(c[i], src + i * srcStride);
  TransposeSquare(c);
  for (Index i = 0; i < 16; ++i) simd_store(dst + i * dstStride, c[i]);
}

// The chunk of columns c0..c0 + kChunk - 1 of the L rows from r0 as columns
// of L lanes, cols[c - c0] = a[r0..r0 + L - 1][c]; and back.
template <typename V>
WB_TARGET_AVX2 WB_ALWAYS_INLINE void ChunkToColumns(const float* A, Index n, Index r0, Index c0, float (*cols)[simd_lanes<V>]) {
  constexpr Index L = simd_lanes<V>;
  for (Index h = 0; h < kChunk; h += L) TransposeSquareCopy<V>(A + r0 * n + c0 + h, n, cols[h], L);
}
template <typename V>
WB_TARGET_AVX2 WB_ALWAYS_INLINE void ColumnsToChunk(float* A, Index n, Index r0, Index c0, float (*cols)[simd_lanes<V>]) {
  constexpr Index L = simd_lanes<V>;
  for (Index h = 0; h < kChunk; h += L) TransposeSquareCopy<V>(cols[h], L, A + r0 * n + c0 + h, n);
}

// Lane numbers 0..L-1, as integers of the lanes' width.
template <typename V> struct LaneIndex;
template <> struct LaneIndex<v8sf> {
  using Type = v8si;
  static constexpr v8si kIota = {0, 1, 2, 3, 4, 5, 6, 7};
};
template <> struct LaneIndex<v16sf> {
  using Type = v16si;
  static constexpr v16si kIota = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
};

// Where one block of L rows (from r0) stands: the next rotation to apply,
// the chunk of columns it is in, the end of that chunk's rotations.
struct FollowCursor {
  Index r0;
  Index c0;
  const Turn* next;
  const Turn* end;
};

// The followers of a group in blocks of L rows, an x vector each: the
// blocks are independent chains of x, each rotation of which waits for the
// one before, so they go side by side. Each block takes the chunks right of
// it one by one; those with rotations go as columns, all blocks' at once,
// the last columns (a chunk past the row's end) and the columns of other
// workers (c0 <= p) pair by pair. 16 lanes halve the bookkeeping of each
// pair and take fewer shuffles an element (b on one core: the followers
// from about 10.5 to 6.5 ms). Built for AVX2 at least, so that the 8-lane
// transposes' intrinsics inline here; the 16-lane build lands in AVX-512 code.
template <typename V>
WB_TARGET_AVX2 WB_ALWAYS_INLINE void FollowGroupBody(float* A, Index n, Index p, Index j0, Index j1, const Turn* t, const Turn* e) {
  constexpr Index L = simd_lanes<V>;
  constexpr std::size_t kBlockSlots = kFollowGroup / simd_lanes<V>;
  constexpr int kBlocks = static_cast<int>(kBlockSlots);
  using Lanes = LaneIndex<V>;
  alignas(64) float cols[kBlockSlots][kChunk][simd_lanes<V>];
  float* rowP = A + p * n;
  while (t < e && t->q <= j0) ++t;
  if (t == e) return;
  // The last group may have fewer blocks, and rows left over.
  const int count = static_cast<int>((j1 - j0) / L);
  FollowRowsFrom(A, n, rowP, j0 + count * L, j1, t, e);
  if (count == 0) return;
  // Over a chunk or two (a column block's rotations) the blocks' lines do
  // not pile up in a set: all go at once.
  const int skew = e[-1].q - t->q < 2 * kChunk ? 0 : kFollowSkew;
  FollowCursor blocks[kBlockSlots];
  V x[kBlockSlots];
  for (int b = 0; b < count; ++b) {
    FollowCursor& f = blocks[b];
    f.r0 = j0 + L * b;
    f.c0 = (f.r0 + 1) / kChunk * kChunk;
    f.next = t;
    while (f.next < e && f.next->q <= f.r0) ++f.next;
    f.end = f.next;
    simd_load(x[b], rowP + f.r0);
  }
  for (int round = 0;; ++round) {
    bool left = false, loaded[kBlockSlots], crossed[kBlockSlots];
    Index longest = 0;
    for (int b = 0; b < kBlocks; ++b) {  // bounds known here, so that x stays in registers
      FollowCursor& f = blocks[b];
      loaded[b] = false;
      if (b >= count || f.next == e) continue;
      left = true;
      if (round < skew * b) continue;
      for (;; f.c0 += kChunk) {  // the next chunk with rotations
        f.end = f.next;
        while (f.end < e && f.end->q < f.c0 + kChunk) ++f.end;
        if (f.end != f.next) break;
      }
      if (f.c0 <= p || n - f.c0 < kChunk) {
        simd_store(rowP + f.r0, x[b]);
        FollowRows(A, n, f.r0, L, rowP + f.r0, f.next, f.end);
        simd_load(x[b], rowP + f.r0);
        f.next = f.end;
        f.c0 += kChunk;
      } else {
        ChunkToColumns<V>(A, n, f.r0, f.c0, cols[b]);
        loaded[b] = true;
        crossed[b] = f.c0 < f.r0 + L;
        if (f.end - f.next > longest) longest = f.end - f.next;
      }
    }
    if (!left) break;
    for (Index i = 0; i < longest; ++i)
      for (int b = 0; b < kBlocks; ++b) {
        const FollowCursor& f = blocks[b];
        if (!loaded[b] || f.next + i >= f.end) continue;
        const Turn* k = f.next + i;
        float* col = cols[b][k->q - f.c0];
        V g = x[b], h;
        simd_load(h, col);
        V x1 = g, y1 = h;
        jacobi_rotate_pair(x1, y1, k->s, k->tau);
        if (crossed[b]) {  // the diagonal crosses the chunk: only the rows j < q turn
          const typename Lanes::Type turn = Lanes::kIota < static_cast<int>(k->q - f.r0);
          x1 = turn ? x1 : g;
          y1 = turn ? y1 : h;
        }
        x[b] = x1;
        simd_store(col, y1);
      }
    for (int b = 0; b < kBlocks; ++b) {
      FollowCursor& f = blocks[b];
      if (!loaded[b]) continue;
      ColumnsToChunk<V>(A, n, f.r0, f.c0, cols[b]);
      f.next = f.end;
      f.c0 += kChunk;
    }
  }
  for (int b = 0; b < count; ++b) simd_store(rowP + blocks[b].r0, x[b]);
}

WB_TARGET_AVX2 void FollowGroupAvx2(float* A, Index n, Index p, Index j0, Index j1, const Turn* t, const Turn* e) {
  FollowGroupBody<v8sf>(A, n, p, j0, j1, t, e);
}
WB_TARGET_AVX512 void FollowGroupAvx512(float* A, Index n, Index p, Index j0, Index j1, const Turn* t, const Turn* e) {
  FollowGroupBody<v16sf>(A, n, p, j0, j1, t, e);
}
#else
void FollowGroupAvx2(float* A, Index n, Index p, Index j0, Index j1, const Turn* t, const Turn* e) {
  FollowGroupGeneric(A, n, p, j0, j1, t, e);
}
void FollowGroupAvx512(float* A, Index n, Index p, Index j0, Index j1, const Turn* t, const Turn* e) {
  FollowGroupGeneric(A, n, p, j0, j1, t, e);
}
#endif

}  // namespace

float OffDiagonalSum(const float* a, Index n) {
  float sum = 0.0f;  // in the textbook order: row by row over the upper triangle
  for (Index p = 0; p < n; ++p)
    for (Index q = p + 1; q < n; ++q) sum += std::fabs(a[p * n + q]);
  return sum;
}

// Copies the lower triangle over the upper, in bands of two tiles, so that
// each line read is used whole.
void LowerToUpper(TransposeFn full, float* a, Index n) {
  constexpr Index kBand = 2 * kTile;
  for (Index i0 = 0; i0 < n; i0 += kBand) {
    const Index i1 = i0 + kBand < n ? i0 + kBand : n;
    for (Index i = i0; i < i1; ++i)
      for (Index j = i + 1; j < i1; ++j) a[i * n + j] = a[j * n + i];
    for (Index j0 = i1; j0 < n; j0 += kTile) {
      const Index rows = n - j0 < kTile ? n - j0 : kTile;
      for (Index c = i0; c < i1; c += kTile)
        TransposeCopy(full, a + j0 * n + c, a + c * n + j0, n, rows, i1 - c < kTile ? i1 - c : kTile);
    }
  }
}

Index PanelWidth(Index n, Index k) { return n - k * kPanel < kPanel ? n - k * kPanel : kPanel; }

// The 8 x 8 transposes gain nothing from 16 lanes: the AVX-512 path takes
// the AVX2 ones.
Kernels ChooseKernels(KernelPath path) {
  return for_path(path, Kernels{RotateRowsGeneric, TransposeCopyFullGeneric, TurnPanelGeneric, FollowGroupGeneric, TrailRowsGeneric},
                  Kernels{RotateRowsAvx2, TransposeCopyFullAvx2, TurnPanelAvx2, FollowGroupAvx2, TrailRowsAvx2},
                  Kernels{RotateRowsAvx512, TransposeCopyFullAvx2, TurnPanelAvx512, FollowGroupAvx512, TrailRowsAvx512});
}

}  // namespace jacobi_kernels
