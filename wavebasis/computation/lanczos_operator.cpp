// The correlation operator of the fast route. Streaming, a product reads
// the waveforms once, four at a time: their projections on every column of
// V (sums in four lanes of double, so that the loop vectorises and gives the
// same bits on every kernel path), each divided by the waveform's energy
// (the waveforms themselves are not scaled), then their contributions to Y,
// while the four are in cache. Workers take runs of waveforms, each into a
// Y of its own; the shares are added in worker order.
#include "lanczos_operator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <new>

#include "parallel.h"
#include "run_watch.h"
#include "simd.h"

namespace {

constexpr std::ptrdiff_t kGroup = 4;         // waveforms taken together
constexpr std::ptrdiff_t kChunkWaves = 256;  // between the watcher's looks

struct Stream {
  const float* w;  // waveform k at w + k * m
  const double* energy;  // waveform k's, by which its projections are divided
  std::ptrdiff_t n, m, block;
  const double* v;  // column c at v + c * m
  std::atomic<bool>* stop;
};

// kRows waveforms (rows x[0..kRows-1]) against kVectors columns of V (v,
// a column every m) into as many of Y: each sample widened once for all
// the columns, in the projections and again in the contributions. Each
// projection is summed in four lanes, samples j, j+4, ... in lane j % 4,
// then ((0 + 1) + (2 + 3)) + the samples past the last four; each
// contribution adds the rows in order, then adds them to Y.
template <std::size_t kRows, std::size_t kVectors>
WB_ALWAYS_INLINE void GroupPlain(std::ptrdiff_t m, const float* const* x, const double* e, const double* v, double* y) {
  const std::ptrdiff_t m4 = m / 4 * 4;
  double lanes[kVectors][kRows][4] = {};
  for (std::ptrdiff_t j = 0; j < m4; j += 4)
    for (std::size_t c = 0; c < kVectors; ++c)
      for (std::size_t r = 0; r < kRows; ++r)
        for (std::size_t l = 0; l < 4; ++l) {
          const std::ptrdiff_t at = j + static_cast<std::ptrdiff_t>(l);
          lanes[c][r][l] += static_cast<double>(x[r][at]) * v[static_cast<std::ptrdiff_t>(c) * m + at];
        }
  double t[kVectors][kRows];
  for (std::size_t c = 0; c < kVectors; ++c)
    for (std::size_t r = 0; r < kRows; ++r) {
      double tail = 0;
      for (std::ptrdiff_t j = m4; j < m; ++j) tail += static_cast<double>(x[r][j]) * v[static_cast<std::ptrdiff_t>(c) * m + j];
      t[c][r] = (((lanes[c][r][0] + lanes[c][r][1]) + (lanes[c][r][2] + lanes[c][r][3])) + tail) / e[r];
    }
  for (std::ptrdiff_t j = 0; j < m; ++j)
    for (std::size_t c = 0; c < kVectors; ++c) {
      double add = t[c][0] * static_cast<double>(x[0][j]);
      for (std::size_t r = 1; r < kRows; ++r) add += t[c][r] * static_cast<double>(x[r][j]);
      y[static_cast<std::ptrdiff_t>(c) * m + j] += add;
    }
}

#if defined(__GNUC__)
typedef long long v4di __attribute__((vector_size(32)));

// Four rows' lane sums, row r's in lane r: ((0 + 1) + (2 + 3)) of each. By
// reference, as simd.h's loads: a wide value returned would change the
// calling convention between the paths' builds.
WB_ALWAYS_INLINE void SumLanes(v4df& sum, const v4df& a0, const v4df& a1, const v4df& a2, const v4df& a3) {
  const v4di even = {0, 4, 2, 6}, odd = {1, 5, 3, 7}, low = {0, 1, 4, 5}, high = {2, 3, 6, 7};
  const v4df s01 = __builtin_shuffle(a0, a1, even) + __builtin_shuffle(a0, a1, odd);  // rows 0, 1: lanes 0+1, 2+3
  const v4df s23 = __builtin_shuffle(a2, a3, even) + __builtin_shuffle(a2, a3, odd);
  sum = __builtin_shuffle(s01, s23, low) + __builtin_shuffle(s01, s23, high);
}

// GroupPlain for four rows in vectors of four doubles, every sum in a
// register: the compiler left to itself kept them in memory and zeroed
// them there for every group, at half this speed.
template <std::size_t kVectors>
WB_ALWAYS_INLINE void Group4(std::ptrdiff_t m, const float* const* x, const double* e, const double* v, double* y) {
  const std::ptrdiff_t m4 = m / 4 * 4;
  v4df lanes[kVectors][4];
  for (std::size_t c = 0; c < kVectors; ++c)
    for (std::size_t r = 0; r < 4; ++r) lanes[c][r] = v4df{};
  for (std::ptrdiff_t j = 0; j < m4; j += 4) {
    v4df xr[4];
    for (std::size_t r = 0; r < 4; ++r) simd_widen(xr[r], x[r] + j);
    for (std::size_t c = 0; c < kVectors; ++c) {
      v4df vc;
      simd_load(vc, v + static_cast<std::ptrdiff_t>(c) * m + j);
      for (std::size_t r = 0; r < 4; ++r) lanes[c][r] += xr[r] * vc;
    }
  }
  v4df t[kVectors];
  for (std::size_t c = 0; c < kVectors; ++c) {
    v4df tail = {};
    for (std::ptrdiff_t j = m4; j < m; ++j)
      for (std::size_t r = 0; r < 4; ++r) tail[r] += static_cast<double>(x[r][j]) * v[static_cast<std::ptrdiff_t>(c) * m + j];
    SumLanes(t[c], lanes[c][0], lanes[c][1], lanes[c][2], lanes[c][3]);
    v4df energy;
    simd_load(energy, e);
    t[c] = (t[c] + tail) / energy;
  }
  for (std::ptrdiff_t j = 0; j < m4; j += 4) {
    v4df xr[4];
    for (std::size_t r = 0; r < 4; ++r) simd_widen(xr[r], x[r] + j);
    for (std::size_t c = 0; c < kVectors; ++c) {
      double* yc = y + static_cast<std::ptrdiff_t>(c) * m + j;
      v4df add = t[c][0] * xr[0], sum;
      for (std::size_t r = 1; r < 4; ++r) add += t[c][r] * xr[r];
      simd_load(sum, yc);
      simd_store(yc, sum + add);
    }
  }
  for (std::ptrdiff_t j = m4; j < m; ++j)
    for (std::size_t c = 0; c < kVectors; ++c) {
      double add = t[c][0] * static_cast<double>(x[0][j]);
      for (std::size_t r = 1; r < 4; ++r) add += t[c][r] * static_cast<double>(x[r][j]);
      y[static_cast<std::ptrdiff_t>(c) * m + j] += add;
    }
}
#endif

template <std::size_t kRows, std::size_t kVectors>
WB_ALWAYS_INLINE void Group(std::ptrdiff_t m, const float* const* x, const double* e, const double* v, double* y) {
#if defined(__GNUC__)
  if constexpr (kRows == 4) {
    Group4<kVectors>(m, x, e, v, y);
    return;
  }
#endif
  GroupPlain<kRows, kVectors>(m, x, e, v, y);
}

// The waveforms against every column, two at a time: four waveforms'
// sums for two columns and the four samples fill 12 of AVX2's 16
// registers.
template <std::size_t kRows>
WB_ALWAYS_INLINE void Columns(const Stream& s, const float* const* x, const double* e, double* y) {
  std::ptrdiff_t c = 0;
  for (; c + 2 <= s.block; c += 2) Group<kRows, 2>(s.m, x, e, s.v + c * s.m, y + c * s.m);
  if (c < s.block) Group<kRows, 1>(s.m, x, e, s.v + c * s.m, y + c * s.m);
}

WB_ALWAYS_INLINE void StreamBody(const Stream& s, int t, int workers, double* y) {
  const std::ptrdiff_t per = (s.n + workers - 1) / workers;
  const std::ptrdiff_t from = per * t, to = from + per < s.n ? from + per : s.n;
  for (std::ptrdiff_t k0 = from; k0 < to; k0 += kChunkWaves) {
    // relaxed: a stop carries no data, the products are thrown away.
    // How far this product is, by worker 0's share.
    if (t == 0 && !run_watch("solver", 0, static_cast<double>(k0 - from) / static_cast<double>(to - from)))
      s.stop->store(true, std::memory_order_relaxed);
    if (s.stop->load(std::memory_order_relaxed)) return;
    const std::ptrdiff_t k1 = k0 + kChunkWaves < to ? k0 + kChunkWaves : to;
    std::ptrdiff_t k = k0;
    for (; k + kGroup <= k1; k += kGroup) {
      const float* x[kGroup] = {s.w + k * s.m, s.w + (k + 1) * s.m, s.w + (k + 2) * s.m, s.w + (k + 3) * s.m};
      Columns<kGroup>(s, x, s.energy + k, y);
    }
    for (; k < k1; ++k) {
      const float* x[1] = {s.w + k * s.m};
      Columns<1>(s, x, s.energy + k, y);
    }
  }
}

void StreamGeneric(const Stream& s, int t, int workers, double* y) { StreamBody(s, t, workers, y); }
WB_TARGET_AVX2 void StreamAvx2(const Stream& s, int t, int workers, double* y) { StreamBody(s, t, workers, y); }
WB_TARGET_AVX512 void StreamAvx512(const Stream& s, int t, int workers, double* y) { StreamBody(s, t, workers, y); }

}  // namespace

std::ptrdiff_t formed_correlation_doubles(std::ptrdiff_t, std::ptrdiff_t m) { return m * m + m * kFormedChunkWaves; }

// On the calling thread: Eigen's rank update takes its blocking scratch from
// the heap, which in a worker thread of a host (the MEX file) would be an
// arena of the C library's own, kept mapped for good. The dense solve that
// follows costs far more than the forming.
Eigen::MatrixXd formed_correlation(const fmatrix& w, const double* energy, std::ptrdiff_t n, std::ptrdiff_t m) {
  Eigen::MatrixXd c = Eigen::MatrixXd::Zero(m, m);
  Eigen::MatrixXd chunk(m, kFormedChunkWaves);
  for (std::ptrdiff_t k0 = 0; k0 < n; k0 += kFormedChunkWaves) {
    const std::ptrdiff_t waves = n - k0 < kFormedChunkWaves ? n - k0 : kFormedChunkWaves;
    for (std::ptrdiff_t k = 0; k < waves; ++k) {
      const double norm = std::sqrt(energy[k0 + k]);  // the unit waveform, in double
      for (std::ptrdiff_t j = 0; j < m; ++j) chunk(j, k) = static_cast<double>(w[k0 + k][j]) / norm;
    }
    c.selfadjointView<Eigen::Lower>().rankUpdate(chunk.leftCols(waves));
  }
  c = c.selfadjointView<Eigen::Lower>();
  return c / static_cast<double>(n);
}

std::ptrdiff_t CorrelationOperator::StreamingDoubles(std::ptrdiff_t m, std::ptrdiff_t block, int workers) {
  return m * block * workers;
}

CorrelationOperator::CorrelationOperator(const fmatrix& w, const double* energy, std::ptrdiff_t n, std::ptrdiff_t m,
                                         std::ptrdiff_t block)
    : w_(w), energy_(energy), n_(n), m_(m), block_(block), workers_(1) {
  // A product costs about 2 block multiply-adds a sample.
  workers_ = worker_count(2.0 * static_cast<double>(block) * static_cast<double>(n) * static_cast<double>(m));
  part_.assign(static_cast<std::size_t>(workers_), Eigen::MatrixXd(m, block));
}

void CorrelationOperator::Share(int t, int count) {
  const Stream s{&w_[0][0], energy_, n_, m_, block_, v_, &stop_};
  Eigen::MatrixXd& part = part_[static_cast<std::size_t>(t)];
  part.setZero();
  for_path(kernel_path(), StreamGeneric, StreamAvx2, StreamAvx512)(s, t, count, part.data());
}

void CorrelationOperator::Serve(const std::function<void()>& lead) {
  std::exception_ptr failure;
  finished_ = false;
  run_workers(workers_, [&](int t, int count) {
    if (t == 0) {
      count_ = count;
      try {
        lead();
      } catch (...) {
        failure = std::current_exception();
      }
      finished_ = true;
      crew_wait(start_, count, patience_);
      count_ = 1;
      return;
    }
    CrewPatience patience;
    for (;;) {
      crew_wait(start_, count, patience);
      if (finished_) return;
      Share(t, count);
      crew_wait(done_, count, patience);
    }
  });
  if (failure) std::rethrow_exception(failure);
}

bool CorrelationOperator::Apply(const Eigen::MatrixXd& v, Eigen::MatrixXd& y) {
  // relaxed: published to the workers by the barrier.
  stop_.store(false, std::memory_order_relaxed);
  v_ = v.data();
  crew_wait(start_, count_, patience_);
  Share(0, count_);
  crew_wait(done_, count_, patience_);
  if (stop_.load(std::memory_order_relaxed)) return false;
  y = part_[0];
  for (int t = 1; t < count_; ++t) y += part_[static_cast<std::size_t>(t)];
  y /= static_cast<double>(n_);
  return true;
}
