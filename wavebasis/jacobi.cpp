// Cyclic Jacobi eigen-solver for a real symmetric matrix, in single precision
// (the arithmetic of each step: jacobi_steps.h).
//
// The rotations, their order and every rounding are those of the textbook
// loops over the upper triangle. What changes is who does each element's
// operations, and when: results stay bit for bit the same as long as every
// element receives its operations in the same order, from the same operands.
//
// Rotation (p, q) turns, for every j other than p and q, the element pair
// ({j, p}, {j, q}) of the symmetric matrix, and each eigenvector pair (rows
// p and q of V^T) at every column. Its parameters depend only on {p, q} and
// the diagonal at that moment. Within row p's rotations, {p, q} has been
// turned by the rotations (p, q') before it, each time with {q', q} as row
// p - 1 left it; so the work of a sweep splits in four:
// - the eigenvectors never feed back. Rotations are recorded, (q, s, tau) by
//   row p, and applied later to V^T in panels of 32 columns: every column
//   sees every rotation in the original order, wherever and whenever it runs;
// - a column j of the matrix whose row is done (j < p; the lower triangle
//   holds its values from then on) is only ever turned as V^T is, by the
//   rotations of the rows after j, and is not read again in the sweep. It
//   goes with the eigenvectors, panel by panel, restricted to rows p > j;
// - the trailing rows (upper triangle, rows p..n-1) feed the parameters. At
//   rotation (p, q), the pairs right of q, (a[p][k], a[q][k]) for k > q, are
//   turned at once: rows p and q as two contiguous arrays. This is the only
//   chain: the next rotation reads a[p][q + 1] from it;
// - the pairs left of q, (a[p][j], a[j][q]) for p < j < q, are read by no
//   parameter of row p: each row j takes, in order, the rotations of row p
//   with q > j, with a[p][j] as the running partner. They follow once the
//   row's rotations are known ("followers"), 32 rows at a time, as 8 x 8
//   tiles turned as columns in registers. Groups of followers are shared
//   out; row p + 1 waits for a group only where its rotations reach the
//   group's rows, so the followers of one row overlap the next row.
// The rotations of a sweep come in batches of whole rows. While worker 0
// turns the trailing rows of one batch and records it, the others apply the
// previous batch to the panels and take groups of followers; the panels and
// the trailing part touch disjoint columns (the panels of the matrix lie left
// of the batch's first row, the trailing part right of it). Workers meet
// between batches; with one worker the same steps run one after the other.
//
// Panels are contiguous: V^T is kept panel by panel (32 columns of every
// row, then the next 32) inside v's storage, and a panel of the matrix is
// copied out and back, so that rows whose distance is a power of two do not
// all land in the same cache sets. The eigenvector's row p stays in registers
// while the rotations of row p stream the rows q. At the end V^T is turned
// back into columns.
//
// The diagonal changes of a sweep are gathered apart and added to its
// starting diagonal at the end, so that small corrections are not swamped
// during the sweep.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crew.h"
#include "parallel.h"
#include "simd.h"
#if defined(WB_HAVE_AVX2_DISPATCH)
#include <immintrin.h>
#endif

#include "jacobi_steps.h"
#include "nrkit.h"

namespace {

using Index = std::ptrdiff_t;

// Both rows, columns 0..n-1 of the pointers given.
WB_ALWAYS_INLINE void RotateRowsBody(float* __restrict x, float* __restrict y, Index n, float s,
                                     float tau) {
  for (Index j = 0; j < n; ++j) {
    const float g = x[j];
    const float h = y[j];
    x[j] = g - s * (h + g * tau);
    y[j] = h + s * (g - h * tau);
  }
}

void RotateRowsGeneric(float* x, float* y, Index n, float s, float tau) {
  RotateRowsBody(x, y, n, s, tau);
}
WB_TARGET_AVX2 void RotateRowsAvx2(float* x, float* y, Index n, float s, float tau) {
  RotateRowsBody(x, y, n, s, tau);
}

float OffDiagonalSum(const float* a, Index n) {
  float sum = 0.0f;  // in the textbook order: row by row over the upper triangle
  for (Index p = 0; p < n; ++p)
    for (Index q = p + 1; q < n; ++q) sum += std::fabs(a[p * n + q]);
  return sum;
}

// The unit of those transposed copies: 8 x 8, eight AVX registers.
constexpr Index kTile = 8;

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
// shuffles, eight row stores.
WB_TARGET_AVX2 void TransposeCopyFullAvx2(const float* src, float* dst, Index stride) {
  __m256 r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(src + i * stride);
  Transpose8(r);
  for (int i = 0; i < 8; ++i) _mm256_storeu_ps(dst + i * stride, r[i]);
}
#else
void TransposeCopyFullAvx2(const float* src, float* dst, Index stride) {
  TransposeCopyFullGeneric(src, dst, stride);
}
#endif

using TransposeFn = void (*)(const float*, float*, Index);

void TransposeCopy(TransposeFn full, const float* src, float* dst, Index stride, Index rows,
                   Index cols) {
  if (rows == kTile && cols == kTile) {
    full(src, dst, stride);
  } else {
    TransposeCopyPart(src, dst, stride, rows, cols);
  }
}

using RotateFn = void (*)(float*, float*, Index, float, float);

// Copies the lower triangle of rows and columns from..n-1 over the upper,
// in bands of two tiles, so that each line read is used whole.
void LowerToUpper(TransposeFn full, float* a, Index n, Index from) {
  constexpr Index kBand = 2 * kTile;
  for (Index i0 = from; i0 < n; i0 += kBand) {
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

// One recorded rotation (p, q) of a row p.
struct Turn {
  Index q;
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

// Columns of a panel: 32 floats, four AVX registers per row.
constexpr Index kPanel = 32;

// Rotates the panel rows x (row p) and y (row q), `cols` columns, through
// the rotations t..e of row p, in order. Rows live at rows + (r - r0) * stride.
WB_ALWAYS_INLINE void TurnPart(float* x, float* rows, Index stride, Index r0, Index cols,
                               const Turn* t, const Turn* e) {
  for (; t < e; ++t) RotateRowsBody(x, rows + (t->q - r0) * stride, cols, t->s, t->tau);
}

#if defined(__GNUC__)
typedef float v8sf __attribute__((vector_size(32)));

// By reference, not by value: an 8-lane value in a signature would change
// the calling convention between the generic and the AVX2 build.
WB_ALWAYS_INLINE void Load(v8sf& v, const float* x) { std::memcpy(&v, x, sizeof v); }
WB_ALWAYS_INLINE void Store(float* x, const v8sf& v) { std::memcpy(x, &v, sizeof v); }

WB_ALWAYS_INLINE void Rotate(v8sf& x, v8sf& y, float s, float tau) {
  const v8sf g = x;
  const v8sf h = y;
  x = g - s * (h + g * tau);
  y = h + s * (g - h * tau);
}

// TurnPart for a whole panel row (stride kPanel): row p stays in registers.
WB_ALWAYS_INLINE void TurnFull(float* x, float* rows, Index r0, const Turn* t, const Turn* e) {
  v8sf x0, x1, x2, x3;
  Load(x0, x), Load(x1, x + 8), Load(x2, x + 16), Load(x3, x + 24);
  for (; t < e; ++t) {
    float* y = rows + (t->q - r0) * kPanel;
    v8sf y0, y1, y2, y3;
    Load(y0, y), Load(y1, y + 8), Load(y2, y + 16), Load(y3, y + 24);
    Rotate(x0, y0, t->s, t->tau);
    Rotate(x1, y1, t->s, t->tau);
    Rotate(x2, y2, t->s, t->tau);
    Rotate(x3, y3, t->s, t->tau);
    Store(y, y0), Store(y + 8, y1), Store(y + 16, y2), Store(y + 24, y3);
  }
  Store(x, x0), Store(x + 8, x1), Store(x + 16, x2), Store(x + 24, x3);
}
#else
WB_ALWAYS_INLINE void TurnFull(float* x, float* rows, Index r0, const Turn* t, const Turn* e) {
  TurnPart(x, rows, kPanel, r0, kPanel, t, e);
}
#endif

// Applies batch b to a panel of `cols` columns starting at column c0, rows
// at rows + (r - r0) * stride. With `lower`, rotation (p, q) turns only the
// columns before p (the matrix's finished columns); else every column.
WB_ALWAYS_INLINE void TurnPanelBody(const Batch& b, float* rows, Index stride, Index r0, Index c0,
                                    Index cols, bool lower) {
  Index begin = 0;
  for (Index p = b.first; p <= b.last; ++p) {
    const Index end = b.rowEnd[p - b.first];
    Index width = cols;
    if (lower && p - c0 < width) width = p - c0;
    if (begin < end && width > 0) {
      float* x = rows + (p - r0) * stride;
      if (width == kPanel && stride == kPanel) {
        TurnFull(x, rows, r0, b.turns + begin, b.turns + end);
      } else {
        TurnPart(x, rows, stride, r0, width, b.turns + begin, b.turns + end);
      }
    }
    begin = end;
  }
}

void TurnPanelGeneric(const Batch& b, float* rows, Index stride, Index r0, Index c0, Index cols,
                      bool lower) {
  TurnPanelBody(b, rows, stride, r0, c0, cols, lower);
}
WB_TARGET_AVX2 void TurnPanelAvx2(const Batch& b, float* rows, Index stride, Index r0, Index c0,
                                  Index cols, bool lower) {
  TurnPanelBody(b, rows, stride, r0, c0, cols, lower);
}

using PanelFn = void (*)(const Batch&, float*, Index, Index, Index, Index, bool);

// Width of eigenvector panel k, which starts at k * kPanel * n in V^T.
Index PanelWidth(Index n, Index k) { return n - k * kPanel < kPanel ? n - k * kPanel : kPanel; }

// The rotations t..e of row p (by increasing q) turn, after the row's own
// updates, each pair (a[p][j], a[j][q]) with p < j < q: here for the rows
// j = j0..j0+rows-1, whose a[p][j] are x[0..rows-1], each x in the order of q.
WB_ALWAYS_INLINE void FollowRows(float* A, Index n, Index j0, Index rows, float* x, const Turn* t,
                                 const Turn* e) {
  for (; t < e; ++t)
    for (Index i = 0; i < rows && j0 + i < t->q; ++i) jacobi_rotate_pair(x[i], A[(j0 + i) * n + t->q], t->s, t->tau);
}

// Rows of row p's followers that one worker takes at once.
constexpr Index kFollowGroup = 32;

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
void FollowGroupGeneric(float* A, Index n, Index p, Index j0, const Turn* t, const Turn* e) {
  FollowRowsFrom(A, n, A + p * n, j0, n - j0 < kFollowGroup ? n : j0 + kFollowGroup, t, e);
}

#if defined(WB_HAVE_AVX2_DISPATCH)
// Rows followed at once: four blocks of eight, four independent chains of
// x, since each rotation of an x waits for the one before.
constexpr int kFollowBlocks = 4;
// Columns a block takes at once: a cache line of each of its rows, loaded
// once. The blocks go skewed, each some chunks behind the one before: with n
// a power of two the rows' lines at one column share a cache set, and four
// blocks' lines there would not all stay until they are put back.
constexpr Index kChunk = 16;
constexpr int kFollowSkew = 2;

WB_TARGET_AVX2 WB_ALWAYS_INLINE void LoadColumns(const float* A, Index n, Index r0, Index c0,
                                                 float (*cols)[kTile]) {
  for (Index h = 0; h < kChunk; h += kTile) {
    __m256 c[8];
    for (int i = 0; i < 8; ++i) c[i] = _mm256_loadu_ps(A + (r0 + i) * n + c0 + h);
    Transpose8(c);
    for (int i = 0; i < 8; ++i) _mm256_store_ps(cols[h + i], c[i]);
  }
}

WB_TARGET_AVX2 WB_ALWAYS_INLINE void StoreColumns(float* A, Index n, Index r0, Index c0,
                                                  float (*cols)[kTile]) {
  for (Index h = 0; h < kChunk; h += kTile) {
    __m256 c[8];
    for (int i = 0; i < 8; ++i) c[i] = _mm256_load_ps(cols[h + i]);
    Transpose8(c);
    for (int i = 0; i < 8; ++i) _mm256_storeu_ps(A + (r0 + i) * n + c0 + h, c[i]);
  }
}

// Where one block of eight rows (from r0) stands: its a[p][r0..] in x, the
// next rotation to apply, the chunk of columns it is in.
struct FollowBlock {
  Index r0;
  Index c0;
  const Turn* next;
  const Turn* end;  // of the rotations in chunk c0, while it is loaded
};

// The same for 32 rows: each block takes the chunks right of it one by one; those wholly right of its rows go as columns, four blocks' at once,
// and the few that the diagonal crosses, and the last columns, pair by pair.
WB_TARGET_AVX2 void FollowGroupAvx2(float* A, Index n, Index p, Index j0, const Turn* t, const Turn* e) {
  static_assert(kFollowGroup == kFollowBlocks * kTile, "a group is the blocks followed at once");
  alignas(32) float cols[kFollowBlocks][kChunk][kTile];
  float* rowP = A + p * n;
  {
    while (t < e && t->q <= j0) ++t;
    if (t == e) return;
    // The last group may have fewer blocks, and rows left over.
    const Index rows = n - j0 < kFollowGroup ? n - j0 : kFollowGroup;
    const int count = static_cast<int>(rows / kTile);
    FollowRowsFrom(A, n, rowP, j0 + count * kTile, j0 + rows, t, e);
    if (count == 0) return;
    FollowBlock blocks[kFollowBlocks];
    __m256 x[kFollowBlocks];
    for (int b = 0; b < count; ++b) {
      FollowBlock& f = blocks[b];
      f.r0 = j0 + kTile * b;
      f.c0 = (f.r0 + 1) / kChunk * kChunk;
      f.next = t;
      while (f.next < e && f.next->q <= f.r0) ++f.next;
      f.end = f.next;
      x[b] = _mm256_loadu_ps(rowP + f.r0);
    }
    for (int round = 0;; ++round) {
      bool left = false, loaded[kFollowBlocks], crossed[kFollowBlocks];
      Index longest = 0;
      for (int b = 0; b < kFollowBlocks; ++b) {
        FollowBlock& f = blocks[b];
        loaded[b] = false;
        if (b >= count) continue;
        if (f.next == e) continue;
        left = true;
        if (round < kFollowSkew * b) continue;
        for (;; f.c0 += kChunk) {  // the next chunk with rotations
          f.end = f.next;
          while (f.end < e && f.end->q < f.c0 + kChunk) ++f.end;
          if (f.end != f.next) break;
        }
        if (f.c0 <= p || n - f.c0 < kChunk) {  // columns of other workers, or past the row
          _mm256_storeu_ps(rowP + f.r0, x[b]);
          FollowRows(A, n, f.r0, kTile, rowP + f.r0, f.next, f.end);
          x[b] = _mm256_loadu_ps(rowP + f.r0);
          f.next = f.end;
          f.c0 += kChunk;
        } else {
          LoadColumns(A, n, f.r0, f.c0, cols[b]);
          loaded[b] = true;
          crossed[b] = f.c0 < f.r0 + kTile;
          if (f.end - f.next > longest) longest = f.end - f.next;
        }
      }
      if (!left) break;
      for (Index i = 0; i < longest; ++i)
        for (int b = 0; b < kFollowBlocks; ++b) {
          const FollowBlock& f = blocks[b];
          if (!loaded[b] || f.next + i >= f.end) continue;
          const Turn* k = f.next + i;
          const __m256 s = _mm256_set1_ps(k->s), tau = _mm256_set1_ps(k->tau);
          float* col = cols[b][k->q - f.c0];
          const __m256 g = x[b], h = _mm256_load_ps(col);
          const __m256 x1 = _mm256_sub_ps(g, _mm256_mul_ps(s, _mm256_add_ps(h, _mm256_mul_ps(g, tau))));
          const __m256 y1 = _mm256_add_ps(h, _mm256_mul_ps(s, _mm256_sub_ps(g, _mm256_mul_ps(h, tau))));
          if (crossed[b]) {  // the diagonal crosses the chunk: only the rows j < q turn
            const __m256i before = _mm256_set1_epi32(static_cast<int>(k->q - f.r0));
            const __m256 turn = _mm256_castsi256_ps(_mm256_cmpgt_epi32(before, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
            x[b] = _mm256_blendv_ps(g, x1, turn);
            _mm256_store_ps(col, _mm256_blendv_ps(h, y1, turn));
          } else {
            x[b] = x1;
            _mm256_store_ps(col, y1);
          }
        }
      for (int b = 0; b < kFollowBlocks; ++b) {
        FollowBlock& f = blocks[b];
        if (!loaded[b]) continue;
        StoreColumns(A, n, f.r0, f.c0, cols[b]);
        f.next = f.end;
        f.c0 += kChunk;
      }
    }
    for (int b = 0; b < count; ++b) _mm256_storeu_ps(rowP + blocks[b].r0, x[b]);
  }
}
#else
void FollowGroupAvx2(float* A, Index n, Index p, Index j0, const Turn* t, const Turn* e) {
  FollowGroupGeneric(A, n, p, j0, t, e);
}
#endif

using FollowFn = void (*)(float*, Index, Index, Index, const Turn*, const Turn*);

struct alignas(64) GroupDone {
  std::atomic<std::uint64_t> round{0};
};

// Everything the workers share. Between two meetings, worker 0 alone plans
// the next phase; during a phase, worker 0 records `filling` while every
// worker applies `applying` to the panels it claims.
struct Solver {
  float* a;   // element (i, j), 0-based, at a[i * n + j]
  float* vt;  // V^T, panel by panel
  Index n;
  Index order;  // n
  float* d;      // diagonal now, 0-based
  float* start;  // at the start of the sweep
  float* moved;  // its change during the sweep
  RotateFn rotateRows;
  TransposeFn full;
  PanelFn turnPanel;
  FollowFn followGroup;
  float* packs;  // kPanel * n floats for each worker
  Batch batches[2];
  Index capacity;  // rotations a batch may hold

  int sweep = 0;
  float threshold = 0.0f;
  Index nextRow = 0;  // of the sweep, to record next
  std::int64_t rotations = 0;
  Batch* filling = nullptr;
  Batch* applying = nullptr;
  bool done = false;
  bool failed = false;

  // Each word that several workers write, or one writes while others
  // poll it, has a cache line of its own.
  alignas(64) CrewBarrier meet;
  alignas(64) std::atomic<Index> nextPanel{0};
  alignas(64) std::atomic<bool> recorded{false};  // worker 0 is done with `filling`

  // The followers of the row just turned, shared out by groups of rows: in
  // one word the row's round (so that a late claim of an earlier row fails),
  // its number of groups and the next group to take.
  alignas(64) std::atomic<std::uint64_t> followClaim{0};
  GroupDone* groupDone = nullptr;  // round of each group, once done
  std::atomic<Index> followRow{0};
  std::atomic<const Turn*> followFirst{nullptr};
  std::atomic<const Turn*> followEnd{nullptr};
  alignas(64) std::uint64_t round = 0;  // worker 0's: the row shared out last, its groups, those it waited for
  Index roundGroups = 0;
  Index awaited = 0;
};

constexpr int kClaimBits = 16;  // groups of a row: at most 65535 / 32
constexpr std::uint64_t kClaimMask = (std::uint64_t{1} << kClaimBits) - 1;

// Takes and does groups of the current row's followers while there are any
// left (one at most, if `once`); with each, column p of its rows is done.
// True if it did any.
bool ServeFollowers(Solver& s, bool once) {
  bool served = false;
  for (;;) {
    std::uint64_t claim = s.followClaim.load(std::memory_order_acquire);
    const std::uint64_t next = claim & kClaimMask, groups = claim >> kClaimBits & kClaimMask;
    if (next >= groups) return served;
    const Index p = s.followRow.load(std::memory_order_relaxed);
    const Turn* t = s.followFirst.load(std::memory_order_relaxed);
    const Turn* e = s.followEnd.load(std::memory_order_relaxed);
    if (!s.followClaim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel)) continue;
    const Index n = s.n;
    const Index j0 = p + 1 + static_cast<Index>(next) * kFollowGroup;
    const Index j1 = n - j0 < kFollowGroup ? n : j0 + kFollowGroup;
    s.followGroup(s.a, n, p, j0, t, e);
    for (Index j = j0; j < j1; ++j) s.a[j * n + p] = s.a[p * n + j];  // column p is done
    s.groupDone[next].round.store(claim >> 2 * kClaimBits, std::memory_order_release);
    served = true;
    if (once) return served;
  }
}

// Shares out the followers of row p (rotations t..e) and returns at once:
// the next row waits for each group only where it reaches its rows.
void ShareFollowers(Solver& s, Index p, const Turn* t, const Turn* e) {
  s.round = (s.followClaim.load(std::memory_order_relaxed) >> 2 * kClaimBits) + 1;
  s.roundGroups = (s.n - 1 - p + kFollowGroup - 1) / kFollowGroup;
  s.awaited = 0;
  s.followRow.store(p, std::memory_order_relaxed);
  s.followFirst.store(t, std::memory_order_relaxed);
  s.followEnd.store(e, std::memory_order_relaxed);
  s.followClaim.store(s.round << 2 * kClaimBits | static_cast<std::uint64_t>(s.roundGroups) << kClaimBits,
                      std::memory_order_release);
}

// Returns once the followers shared out last are done for groups 0..g
// (counted from its row + 1), doing some of them meanwhile.
void AwaitFollowers(Solver& s, Index g) {
  for (; s.awaited <= g && s.awaited < s.roundGroups; ++s.awaited)
    while (s.groupDone[static_cast<std::size_t>(s.awaited)].round.load(std::memory_order_acquire) != s.round)
      if (!ServeFollowers(s, true)) crew_pause();
}

// Rotations of whole rows from s.nextRow on, as many as fit in b, recorded
// there, with their effect on the trailing rows. A row's parameters are read
// as its rotations go: a[p][q] has by then been turned by the rotations
// (p, q') before it, with the a[q'][q] that row p - 1 left, so each rotation
// turns rows p and q right of q at once; the pairs left of q, (a[p][j],
// a[j][q]), wait until the row's rotations are known (ShareFollowers).
// Asks for row r right of its diagonal, which the next rotation of the row
// being recorded will turn. Each rotation streams a row of its own, started
// only when the chain of rotations gets there: without this, rows that have
// left the core's cache (large orders, or other workers' followers) arrive
// line by line.
inline void PrefetchTail(const float* A, Index n, Index r) {
#if defined(__GNUC__)
  if (r >= n) return;
  const float* row = A + r * n;
  for (Index k = (r + 1) / 16 * 16; k < n; k += 16) __builtin_prefetch(row + k, 1, 3);
#else
  (void)A, (void)n, (void)r;
#endif
}

void RecordBatch(Solver& s, Batch& b) {
  const Index n = s.n;
  float* A = s.a;
  b.first = s.nextRow;
  Index count = 0;  // b.count at the end: kept apart from the Turns it counts
  for (Index p = b.first; p < n - 1 && (p == b.first || count + (n - 1 - p) <= s.capacity); ++p) {
    float* rowP = A + p * n;
    const Index rowStart = count;
    AwaitFollowers(s, 0);  // of row p - 1, if any: row p and the next 31
    for (Index q = p + 1; q < n; ++q) {
      JacobiRotation r{};
      const JacobiStep step = jacobi_step(s.sweep, s.threshold, rowP[q], s.d[p], s.d[q], &r);
      if (step == JacobiStep::kZero) rowP[q] = 0.0f;
      if (step == JacobiStep::kRotate) {
        s.moved[p] -= r.shift;
        s.moved[q] += r.shift;
        s.d[p] -= r.shift;
        s.d[q] += r.shift;
        AwaitFollowers(s, (q - p) / kFollowGroup);
        PrefetchTail(A, n, q + 1);
        s.rotateRows(rowP + q + 1, A + q * n + q + 1, n - q - 1, r.s, r.tau);
        rowP[q] = 0.0f;
        b.turns[count++] = Turn{q, r.s, r.tau};
      }
    }
    AwaitFollowers(s, n);
    ShareFollowers(s, p, b.turns + rowStart, b.turns + count);
    b.rowEnd[p - b.first] = count;
    b.last = p;
    s.nextRow = p + 1;
  }
  AwaitFollowers(s, n);  // the last row's, before its rotations go to the panels
  b.count = count;
  s.rotations += count;
}

// Panels of batch b: first those of V^T, then those of the matrix's
// finished columns 0..b.last-1, over the rows the batch touches.
Index PanelCount(const Solver& s, const Batch& b) {
  const Index columns = b.last;
  return (s.n + kPanel - 1) / kPanel + (columns + kPanel - 1) / kPanel;
}

void ApplyPanel(Solver& s, const Batch& b, Index k, int worker) {
  const Index n = s.n;
  const Index eigen = (n + kPanel - 1) / kPanel;
  if (k < eigen) {
    s.turnPanel(b, s.vt + k * kPanel * n, PanelWidth(n, k), 0, 0, PanelWidth(n, k), false);
    return;
  }
  const Index c0 = (k - eigen) * kPanel;
  const Index cols = b.last - c0 < kPanel ? b.last - c0 : kPanel;
  float* pack = s.packs + static_cast<Index>(worker) * kPanel * n;
  const auto bytes = static_cast<std::size_t>(cols) * sizeof(float);
  for (Index r = b.first; r < n; ++r) std::memcpy(pack + (r - b.first) * kPanel, s.a + r * n + c0, bytes);
  s.turnPanel(b, pack, kPanel, b.first, c0, cols, true);
  for (Index r = b.first; r < n; ++r) std::memcpy(s.a + r * n + c0, pack + (r - b.first) * kPanel, bytes);
}

void ApplyPanels(Solver& s, int worker) {
  const Batch* b = s.applying;
  if (!b || b->count == 0) return;
  const Index panels = PanelCount(s, *b);
  for (Index k = s.nextPanel.fetch_add(1, std::memory_order_relaxed); k < panels;
       k = s.nextPanel.fetch_add(1, std::memory_order_relaxed)) {
    ApplyPanel(s, *b, k, worker);
    ServeFollowers(s, false);  // those hold up worker 0
  }
}

// Ends the run (done) on a diagonal matrix or after too many sweeps.
void StartSweep(Solver& s) {
  if (++s.sweep > kJacobiMaxSweeps) {
    s.failed = s.done = true;
    return;
  }
  const float offSum = OffDiagonalSum(s.a, s.n);
  if (offSum <= 0.0f) {  // exactly diagonal; NaN never gets here
    s.done = true;
    return;
  }
  s.threshold = jacobi_threshold(s.sweep, offSum, s.order);
  s.nextRow = 0;
}

void EndSweep(Solver& s) {
  LowerToUpper(s.full, s.a, s.n, 0);  // the rows before each p, not read again in the sweep
  for (Index p = 0; p < s.n; ++p) {
    s.start[p] += s.moved[p];
    s.d[p] = s.start[p];
    s.moved[p] = 0.0f;
  }
}

// After a phase: the batch just recorded is applied next, while the next
// one is recorded; the last of a sweep is applied alone, then the sweep ends.
void Plan(Solver& s) {
  Batch* recorded = s.filling;
  s.applying = recorded;
  s.filling = nullptr;
  if (s.nextRow >= s.n - 1 && !recorded) {
    EndSweep(s);
    StartSweep(s);
    s.applying = nullptr;
  }
  if (!s.done && s.nextRow < s.n - 1)
    s.filling = recorded == &s.batches[0] ? &s.batches[1] : &s.batches[0];
  s.nextPanel.store(0, std::memory_order_relaxed);
  s.recorded.store(false, std::memory_order_relaxed);
}

void Work(Solver& s, int t, int workers) {
  for (;;) {
    crew_wait(s.meet, workers);
    if (s.done) return;
    if (t == 0) {
      if (s.filling) RecordBatch(s, *s.filling);
      s.recorded.store(true, std::memory_order_release);
    }
    ApplyPanels(s, t);
    while (!s.recorded.load(std::memory_order_acquire))
      if (!ServeFollowers(s, false)) crew_pause();
    crew_wait(s.meet, workers);
    if (t == 0) Plan(s);
  }
}

// Rotations a batch holds: whole rows (at most n - 1 each), some thousands,
// so that a meeting's cost is small beside a phase, and enough batches in a
// sweep to keep the workers busy.
Index BatchCapacity(Index n) {
  Index c = n * n / 16;
  if (c > 32768) c = 32768;
  if (c < 4 * n) c = 4 * n;
  return c;
}

// Below this order one worker does it all: the meetings and the rows moving
// between caches cost more than the others save (measured: at 256, two
// workers were no faster than one, at 384 a tenth faster).
constexpr Index kMinParallelOrder = 320;

}  // namespace

namespace {

int Workers(Index n) {
  // A sweep is some n^3 multiply-adds, a third of them in the trailing rows.
  const double cube = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n);
  return n >= kMinParallelOrder ? worker_count(cube) : 1;
}

}  // namespace

std::ptrdiff_t jacobi_pack_floats(std::ptrdiff_t n) {
  return static_cast<Index>(Workers(n)) * kPanel * n;
}

void jacobi(const fmatrix& a, std::ptrdiff_t n, const fvector& d, const fmatrix& v, int* nrot) {
  const bool avx2 = use_avx2_kernels();
  Solver s{};
  s.n = n;
  s.a = &a[1][1];
  s.vt = &v[1][1];
  s.order = n;
  const fvector start = vector(1, n);
  const fvector moved = vector(1, n);
  s.d = &d[1];
  s.start = &start[1];
  s.moved = &moved[1];
  s.rotateRows = avx2 ? RotateRowsAvx2 : RotateRowsGeneric;
  s.full = avx2 ? TransposeCopyFullAvx2 : TransposeCopyFullGeneric;
  s.turnPanel = avx2 ? TurnPanelAvx2 : TurnPanelGeneric;
  s.followGroup = avx2 ? FollowGroupAvx2 : FollowGroupGeneric;
  const int workers = Workers(n);

  float* A = s.a;
  for (Index p = 0; p < n; ++p) {  // the upper triangle rules; the lower is filled as rows finish
    s.start[p] = s.d[p] = A[p * n + p];
    s.moved[p] = 0.0f;
  }
  for (Index k = 0; k * kPanel < n; ++k) {  // V^T = I, panel by panel
    const Index width = PanelWidth(n, k);
    float* panel = s.vt + k * kPanel * n;
    for (Index r = 0; r < n; ++r)
      for (Index c = 0; c < width; ++c) panel[r * width + c] = r == k * kPanel + c ? 1.0f : 0.0f;
  }

  s.capacity = BatchCapacity(n);
  std::vector<Turn> turns(static_cast<std::size_t>(2 * s.capacity));
  std::vector<Index> rowEnds(static_cast<std::size_t>(2 * n));
  for (int i = 0; i < 2; ++i) {
    s.batches[i].turns = turns.data() + i * s.capacity;
    s.batches[i].rowEnd = rowEnds.data() + i * n;
  }
  std::vector<GroupDone> groupDone(static_cast<std::size_t>(n / kFollowGroup + 1));
  s.groupDone = groupDone.data();
  const Index packFloats = jacobi_pack_floats(n);
  const fvector packs = vector(1, packFloats);
  s.packs = &packs[1];

  StartSweep(s);
  if (!s.done) s.filling = &s.batches[0];
  run_workers(workers, [&s](int t, int count) { Work(s, t, count); });
  free_vector(packs, 1, packFloats);
  free_vector(moved, 1, n);
  free_vector(start, 1, n);
  if (s.failed) nrerror("Too many iterations in routine JACOBI");

  // V^T panel by panel, through a's storage (no longer needed), into v's columns.
  std::memcpy(A, s.vt, sizeof(float) * static_cast<std::size_t>(n * n));
  for (Index k = 0; k * kPanel < n; ++k) {
    const Index width = PanelWidth(n, k);
    const float* panel = A + k * kPanel * n;
    for (Index r = 0; r < n; ++r)  // eigenvector r, components k * kPanel ..
      for (Index c = 0; c < width; ++c) s.vt[(k * kPanel + c) * n + r] = panel[r * width + c];
  }
  *nrot = s.rotations > INT_MAX ? INT_MAX : static_cast<int>(s.rotations);
}
