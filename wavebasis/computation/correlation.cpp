// Correlation sums, fast: the upper triangle in register tiles of rows by
// two vectors of columns (4 x 8 on the generic path, 4 x 16 with AVX2, 8 x 32
// with AVX-512: as many sums as the path's registers hold beside the
// operands), the waveforms streamed in chunks that stay in cache, and the
// tiles shared among threads in runs along the rows. Each thread copies every
// chunk, the columns it needs, into strips of a tile's width, so that a tile
// reads one contiguous run instead of samples a row apart (with a
// power-of-two row length those all fall into a few cache sets, and come from
// the second-level cache every time). Every element is still summed on its
// own, product by product in waveform order, so the result is bit for bit
// that of the plain loops.
#include "correlation.h"

#include <atomic>
#include <cstring>

#include "parallel.h"
#include "run_watch.h"
#include "simd.h"

namespace {

// The widest tile, in columns (the AVX-512 kernels').
constexpr std::ptrdiff_t kMaxTileCols = 32;
// The most rows a tile has.
constexpr std::ptrdiff_t kMaxTileRows = 8;
// Waveforms per chunk: about 128 KiB of them, so that a chunk stays in the
// second-level cache while every tile of a thread walks it; at most
// kStripWaves, the length of a row block's strip on the stack, and at least
// kMinWaves, so that a tile's arithmetic outweighs loading and storing its
// sums (at 2048 samples a sixth faster than chunks of 16).
constexpr std::ptrdiff_t kChunkFloats = 32768;
constexpr std::ptrdiff_t kStripWaves = 256;
constexpr std::ptrdiff_t kMinWaves = 32;
constexpr std::ptrdiff_t kMirrorBlock = 32;

// No more than there are: the copies are sized by it.
std::ptrdiff_t ChunkWaves(std::ptrdiff_t n, std::ptrdiff_t m) {
  const std::ptrdiff_t waves = kChunkFloats / m;
  const std::ptrdiff_t chunk = waves < kMinWaves ? kMinWaves : waves > kStripWaves ? kStripWaves : waves;
  return n < chunk && n > 0 ? n : chunk;
}

std::ptrdiff_t RoundUp(std::ptrdiff_t x, std::ptrdiff_t to) { return (x + to - 1) / to * to; }

struct Problem {
  const float* w;  // waveform k at w + k * m
  std::ptrdiff_t n, m;
  float* c;        // element (i, j) at c + i * m + j
  float* packs;    // two copied chunks a worker: one filled while the other is read
  std::ptrdiff_t chunk;      // waveforms per chunk
  std::ptrdiff_t packFloats; // floats per copied chunk
  std::atomic<bool>* stop;   // the run's watcher said stop: every worker leaves at its next chunk
};

// Waveforms in the chunk that starts at k0 (none past the end).
std::ptrdiff_t ChunkAt(const Problem& p, std::ptrdiff_t k0) {
  return p.n - k0 < p.chunk ? (p.n > k0 ? p.n - k0 : 0) : p.chunk;
}

int Workers(std::ptrdiff_t n, std::ptrdiff_t m) {
  return worker_count(static_cast<double>(n) * static_cast<double>(m) * static_cast<double>(m) / 2);
}

// Copies columns j1.. (a multiple of cols) of waveforms k0 + from..k0 + to - 1
// of the chunk that starts at k0 into `pack`: strip s holds columns
// s * cols.. of each waveform in turn, cols floats a waveform, the columns
// past m as zeros.
template <std::ptrdiff_t cols>
void PackWaves(const Problem& p, std::ptrdiff_t k0, std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t j1, float* pack) {
  for (std::ptrdiff_t k = from; k < to; ++k) {
    const float* x = p.w + (k0 + k) * p.m;
    float* strip = pack + j1 * p.chunk + k * cols;
    std::ptrdiff_t j0 = j1;
    for (; j0 + cols <= p.m; j0 += cols, strip += p.chunk * cols) std::memcpy(strip, x + j0, sizeof(float) * cols);
    if (j0 < p.m) {
      for (std::ptrdiff_t q = 0; q < cols; ++q) strip[q] = j0 + q < p.m ? x[j0 + q] : 0;
    }
  }
}

// A path's tile: `rows` rows by two vectors V of columns.
template <typename V, std::ptrdiff_t tileRows>
struct TileShape {
  using Vector = V;
  static constexpr std::ptrdiff_t kLanes = static_cast<std::ptrdiff_t>(simd_lanes<V>);
  static constexpr std::ptrdiff_t kCols = 2 * kLanes;
  static constexpr std::ptrdiff_t kRows = tileRows;
  // A row block's samples lie within one strip of the copied chunk.
  static_assert(kCols % kRows == 0 && kCols <= kMaxTileCols && kRows <= kMaxTileRows, "a tile fits its strips");
};

#if defined(__GNUC__)
// Tile (i0, j0) over `waves` waveforms: the rows' samples from `a`, kRows a
// waveform, the columns' from `b`, two vectors a waveform. The 2 * kRows
// accumulators live in registers for the chunk; on the first chunk they
// start from zero, not from c, which is never cleared. A tile that overhangs
// the matrix works in a copy and writes back only what is inside.
template <typename S>
WB_ALWAYS_INLINE void Tile(const Problem& p, const float* a, const float* b, std::ptrdiff_t waves, bool first, std::ptrdiff_t i0, std::ptrdiff_t j0) {
  using V = typename S::Vector;
  constexpr std::ptrdiff_t L = S::kLanes, cols = S::kCols, R = S::kRows;
  const std::ptrdiff_t rows = p.m - i0 < R ? p.m - i0 : R;
  const std::ptrdiff_t width = p.m - j0 < cols ? p.m - j0 : cols;
  float* c0 = p.c + i0 * p.m + j0;
  float edge[static_cast<std::size_t>(R)][static_cast<std::size_t>(cols)];
  float* t = c0;
  std::ptrdiff_t ld = p.m;
  if (rows < R || width < cols) {
    std::memset(edge, 0, sizeof edge);
    for (std::ptrdiff_t r = 0; r < rows && !first; ++r) std::memcpy(edge[r], c0 + r * p.m, sizeof(float) * static_cast<std::size_t>(width));
    t = &edge[0][0], ld = cols;
  }
  V acc[static_cast<std::size_t>(R)][2] = {};
  if (!first) {
#pragma GCC unroll 8
    for (std::ptrdiff_t r = 0; r < R; ++r) simd_load(acc[r][0], t + r * ld), simd_load(acc[r][1], t + r * ld + L);
  }
  for (std::ptrdiff_t k = 0; k < waves; ++k, a += R, b += cols) {
    V b0, b1;
    simd_load(b0, b), simd_load(b1, b + L);
#pragma GCC unroll 8
    for (std::ptrdiff_t r = 0; r < R; ++r) {
      const float x = a[r];
      acc[r][0] += x * b0;
      acc[r][1] += x * b1;
    }
  }
#pragma GCC unroll 8
  for (std::ptrdiff_t r = 0; r < R; ++r) simd_store(t + r * ld, acc[r][0]), simd_store(t + r * ld + L, acc[r][1]);
  if (t != c0)
    for (std::ptrdiff_t r = 0; r < rows; ++r) std::memcpy(c0 + r * p.m, edge[r], sizeof(float) * static_cast<std::size_t>(width));
}
#else
// Plain scalar code, the same arithmetic.
template <typename S>
void Tile(const Problem& p, const float* a, const float* b, std::ptrdiff_t waves, bool first, std::ptrdiff_t i0, std::ptrdiff_t j0) {
  constexpr std::ptrdiff_t cols = S::kCols, R = S::kRows;
  const std::ptrdiff_t rows = p.m - i0 < R ? p.m - i0 : R;
  const std::ptrdiff_t width = p.m - j0 < cols ? p.m - j0 : cols;
  for (std::ptrdiff_t r = 0; r < rows; ++r)
    for (std::ptrdiff_t q = 0; q < width; ++q) {
      float acc = first ? 0 : p.c[(i0 + r) * p.m + j0 + q];
      for (std::ptrdiff_t k = 0; k < waves; ++k) acc += a[k * R + r] * b[k * cols + q];
      p.c[(i0 + r) * p.m + j0 + q] = acc;
    }
}
#endif

// The share of thread t of `workers`: about a workers-th of the tiles, taken
// in order along the rows, from tile qlo of row block lo to the tile before
// qhi of block hi - 1. The blocks shrink along the triangle, so the last
// threads take more of them, but need only the last columns.
struct Share {
  std::ptrdiff_t lo, qlo, hi, qhi;
};

template <typename S>
std::ptrdiff_t TilesInBlock(const Problem& p, std::ptrdiff_t b) {
  return (p.m + S::kCols - 1) / S::kCols - b * S::kRows / S::kCols;
}

template <typename S>
Share ThreadShare(const Problem& p, int t, int workers) {
  const std::ptrdiff_t blocks = (p.m + S::kRows - 1) / S::kRows;
  std::ptrdiff_t total = 0;
  for (std::ptrdiff_t b = 0; b < blocks; ++b) total += TilesInBlock<S>(p, b);
  const std::ptrdiff_t start = total * t / workers, end = total * (t + 1) / workers;
  Share s{0, 0, 0, 0};  // hi 0: nothing
  if (start == end) return s;
  for (std::ptrdiff_t b = 0, before = 0; b < blocks; before += TilesInBlock<S>(p, b++)) {
    const std::ptrdiff_t after = before + TilesInBlock<S>(p, b);
    if (before <= start && start < after) s.lo = b, s.qlo = start - before;
    if (before < end && end <= after) s.hi = b + 1, s.qhi = end - before;
  }
  return s;
}

// Each thread copies the chunks for itself, into two copies of its own: while
// it reads one, it fills the other with the next chunk, a piece after each of
// its row blocks, so that the copy's wait for memory overlaps arithmetic. (One
// copy shared by all threads would be made once, but the threads would have
// to wait for one another at every chunk, and each would read most of it from
// another core's cache: slower, measured.) For each block the thread also
// copies the block's samples of every waveform into one strip, which stays
// in the first-level cache while the tiles of the block walk the chunk.
template <typename S>
WB_ALWAYS_INLINE void WorkerBody(const Problem& p, int t, int workers) {
  constexpr std::ptrdiff_t cols = S::kCols, R = S::kRows;
  const Share share = ThreadShare<S>(p, t, workers);
  if (share.hi == 0) return;
  const std::ptrdiff_t blocks = share.hi - share.lo, j0own = share.lo * R / cols * cols;
  float* const packs[2] = {p.packs + 2 * t * p.packFloats, p.packs + (2 * t + 1) * p.packFloats};
  float strip[static_cast<std::size_t>(kStripWaves * R)];
  PackWaves<cols>(p, 0, 0, ChunkAt(p, 0), j0own, packs[0]);
  for (std::ptrdiff_t k0 = 0, c = 0; k0 < p.n; k0 += p.chunk, ++c) {
    // relaxed: a stop carries no data, the sums are thrown away.
    if (t == 0 && !run_watch("correlation", 0, static_cast<double>(k0) / static_cast<double>(p.n)))
      p.stop->store(true, std::memory_order_relaxed);
    if (p.stop->load(std::memory_order_relaxed)) return;
    const std::ptrdiff_t waves = ChunkAt(p, k0);
    const float* pack = packs[c % 2];
    const std::ptrdiff_t k0next = k0 + p.chunk;
    const std::ptrdiff_t wavesNext = ChunkAt(p, k0next);
    std::ptrdiff_t done = 0;
    for (std::ptrdiff_t b = share.lo; b < share.hi; ++b) {
      const std::ptrdiff_t i0 = b * R, s0 = i0 / cols * cols;
      const std::ptrdiff_t q0 = b == share.lo ? share.qlo : 0;
      const std::ptrdiff_t q1 = b == share.hi - 1 ? share.qhi : TilesInBlock<S>(p, b);
      const float* own = pack + s0 * p.chunk + (i0 - s0);
      for (std::ptrdiff_t k = 0; k < waves; ++k) std::memcpy(strip + k * R, own + k * cols, sizeof(float) * static_cast<std::size_t>(R));
      for (std::ptrdiff_t q = q0; q < q1; ++q) {
        const std::ptrdiff_t j0 = s0 + q * cols;
        Tile<S>(p, strip, pack + j0 * p.chunk, waves, k0 == 0, i0, j0);
      }
      const std::ptrdiff_t upto = wavesNext * (b - share.lo + 1) / blocks;
      PackWaves<cols>(p, k0next, done, upto, j0own, packs[1 - c % 2]);
      done = upto;
    }
  }
}

// Vectors of 4 lanes: what every x86-64 processor has, and most others.
void WorkerGeneric(const Problem& p, int t, int workers) { WorkerBody<TileShape<v4sf, 4>>(p, t, workers); }

// The same code for processors with AVX2: 8 lanes a register instead of 4.
WB_TARGET_AVX2 void WorkerAvx2(const Problem& p, int t, int workers) { WorkerBody<TileShape<v8sf, 4>>(p, t, workers); }

// With AVX-512: 16 lanes, and 32 registers, 16 of them for the sums of 8 rows.
WB_TARGET_AVX512 void WorkerAvx512(const Problem& p, int t, int workers) {
  WorkerBody<TileShape<v16sf, 8>>(p, t, workers);
}

}  // namespace

std::ptrdiff_t correlation_pack_floats(std::ptrdiff_t n, std::ptrdiff_t m) {
  return Workers(n, m) * 2 * ChunkWaves(n, m) * RoundUp(m, kMaxTileCols);
}

void correlation_sums(const fmatrix& w, std::ptrdiff_t n, std::ptrdiff_t m, const fmatrix& c) {
  const int workers = Workers(n, m);
  const std::ptrdiff_t packFloats = correlation_pack_floats(n, m);
  const fvector packs = vector(1, packFloats);
  std::atomic<bool> stop{false};
  const Problem p{&w[0][0], n, m, &c[1][1], &packs[1], ChunkWaves(n, m), packFloats / (2 * workers), &stop};
  if (n < 1) std::memset(p.c, 0, sizeof(float) * static_cast<std::size_t>(m * m));
  const auto worker = for_path(kernel_path(), WorkerGeneric, WorkerAvx2, WorkerAvx512);
  run_workers(workers, [&](int t, int count) { worker(p, t, count); });
  free_vector(packs, 1, packFloats);
  // Tiles on the diagonal also filled part of the lower triangle; the mirror
  // overwrites it with the same values, in blocks, so that the columns it
  // writes stay in cache.
  for (std::ptrdiff_t i0 = 0; i0 < m; i0 += kMirrorBlock)
    for (std::ptrdiff_t j0 = i0; j0 < m; j0 += kMirrorBlock)
      for (std::ptrdiff_t i = i0; i < i0 + kMirrorBlock && i < m; ++i)
        for (std::ptrdiff_t j = j0 > i ? j0 : i + 1; j < j0 + kMirrorBlock && j < m; ++j) p.c[j * m + i] = p.c[i * m + j];
}
