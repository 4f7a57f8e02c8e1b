// Correlation sums, fast: the upper triangle in register tiles of 4 rows by
// 16 columns, the waveforms streamed in chunks that stay in cache, and the
// tiles shared among threads. Every element is still summed on its own,
// product by product in waveform order, so the result is bit for bit that of
// the plain loops.
#include "correlation.h"

#include <cstring>

#include "parallel.h"
#include "simd.h"

namespace {

constexpr std::ptrdiff_t kTileRows = 4;
constexpr std::ptrdiff_t kTileCols = 16;
// Waveforms per chunk: about 128 KiB of them, so that a chunk stays in the
// second-level cache while every tile of a thread walks it.
constexpr std::ptrdiff_t kChunkFloats = 32768;

struct Problem {
  const float* w;  // waveform k at w + k * m
  std::ptrdiff_t n, m;
  float* c;        // element (i, j) at c + i * m + j
};

// One tile over waveforms k0..k1-1, any size up to the full tile: plain
// scalar code, the same arithmetic.
void EdgeTile(const Problem& p, std::ptrdiff_t k0, std::ptrdiff_t k1, std::ptrdiff_t i0, std::ptrdiff_t j0) {
  const std::ptrdiff_t rows = p.m - i0 < kTileRows ? p.m - i0 : kTileRows;
  const std::ptrdiff_t cols = p.m - j0 < kTileCols ? p.m - j0 : kTileCols;
  float acc[kTileRows][kTileCols];
  for (std::ptrdiff_t r = 0; r < rows; ++r)
    for (std::ptrdiff_t q = 0; q < cols; ++q) acc[r][q] = p.c[(i0 + r) * p.m + j0 + q];
  for (std::ptrdiff_t k = k0; k < k1; ++k) {
    const float* x = p.w + k * p.m;
    for (std::ptrdiff_t r = 0; r < rows; ++r)
      for (std::ptrdiff_t q = 0; q < cols; ++q) acc[r][q] += x[i0 + r] * x[j0 + q];
  }
  for (std::ptrdiff_t r = 0; r < rows; ++r)
    for (std::ptrdiff_t q = 0; q < cols; ++q) p.c[(i0 + r) * p.m + j0 + q] = acc[r][q];
}

#if defined(__GNUC__)
typedef float v8sf __attribute__((vector_size(32)));

// By reference, not by value: an 8-lane value in a signature would change
// the calling convention between the generic and the AVX2 build.
WB_ALWAYS_INLINE void Load(v8sf& v, const float* x) { std::memcpy(&v, x, sizeof v); }

WB_ALWAYS_INLINE void Store(float* x, const v8sf& v) { std::memcpy(x, &v, sizeof v); }

// A full tile: 8 accumulators of 8 lanes live in registers for the chunk.
WB_ALWAYS_INLINE void FullTile(const Problem& p, std::ptrdiff_t k0, std::ptrdiff_t k1, std::ptrdiff_t i0, std::ptrdiff_t j0) {
  float* c0 = p.c + i0 * p.m + j0;
  v8sf a00, a01, a10, a11, a20, a21, a30, a31;
  Load(a00, c0), Load(a01, c0 + 8);
  Load(a10, c0 + p.m), Load(a11, c0 + p.m + 8);
  Load(a20, c0 + 2 * p.m), Load(a21, c0 + 2 * p.m + 8);
  Load(a30, c0 + 3 * p.m), Load(a31, c0 + 3 * p.m + 8);
  for (std::ptrdiff_t k = k0; k < k1; ++k) {
    const float* x = p.w + k * p.m;
    v8sf b0, b1;
    Load(b0, x + j0), Load(b1, x + j0 + 8);
    const float x0 = x[i0], x1 = x[i0 + 1], x2 = x[i0 + 2], x3 = x[i0 + 3];
    a00 += x0 * b0; a01 += x0 * b1;
    a10 += x1 * b0; a11 += x1 * b1;
    a20 += x2 * b0; a21 += x2 * b1;
    a30 += x3 * b0; a31 += x3 * b1;
  }
  Store(c0, a00); Store(c0 + 8, a01);
  Store(c0 + p.m, a10); Store(c0 + p.m + 8, a11);
  Store(c0 + 2 * p.m, a20); Store(c0 + 2 * p.m + 8, a21);
  Store(c0 + 3 * p.m, a30); Store(c0 + 3 * p.m + 8, a31);
}
#else
void FullTile(const Problem& p, std::ptrdiff_t k0, std::ptrdiff_t k1, std::ptrdiff_t i0, std::ptrdiff_t j0) { EdgeTile(p, k0, k1, i0, j0); }
#endif

// Thread t of `workers` takes the row blocks t, t + workers, ...: the blocks
// shrink along the triangle, so interleaving balances the work.
WB_ALWAYS_INLINE void WorkerBody(const Problem& p, int t, int workers) {
  const std::ptrdiff_t chunk = kChunkFloats / p.m > 16 ? kChunkFloats / p.m : 16;
  for (std::ptrdiff_t k0 = 0; k0 < p.n; k0 += chunk) {
    const std::ptrdiff_t k1 = k0 + chunk < p.n ? k0 + chunk : p.n;
    for (std::ptrdiff_t i0 = t * kTileRows; i0 < p.m; i0 += workers * kTileRows) {
      for (std::ptrdiff_t j0 = i0 / kTileCols * kTileCols; j0 < p.m; j0 += kTileCols) {
        if (i0 + kTileRows <= p.m && j0 + kTileCols <= p.m)
          FullTile(p, k0, k1, i0, j0);
        else
          EdgeTile(p, k0, k1, i0, j0);
      }
    }
  }
}

void WorkerGeneric(const Problem& p, int t, int workers) { WorkerBody(p, t, workers); }

// The same code for processors with AVX2: 8 lanes a register instead of 4.
WB_TARGET_AVX2 void WorkerAvx2(const Problem& p, int t, int workers) { WorkerBody(p, t, workers); }

}  // namespace

void correlation_sums(const fmatrix& w, std::ptrdiff_t n, std::ptrdiff_t m, const fmatrix& c) {
  const Problem p{&w[0][0], n, m, &c[1][1]};
  std::memset(p.c, 0, sizeof(float) * static_cast<std::size_t>(m * m));
  const auto worker = use_avx2_kernels() ? WorkerAvx2 : WorkerGeneric;
  const int workers = worker_count(static_cast<double>(n) * static_cast<double>(m) * static_cast<double>(m) / 2);
  run_workers(workers, [&](int t, int count) { worker(p, t, count); });
  // Tiles on the diagonal also filled part of the lower triangle; the mirror
  // overwrites it with the same values.
  for (std::ptrdiff_t i = 0; i < m; ++i)
    for (std::ptrdiff_t j = i + 1; j < m; ++j) p.c[j * m + i] = p.c[i * m + j];
}
