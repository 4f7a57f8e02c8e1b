#include "normalise.h"

#include <atomic>
#include <cmath>

#include "parallel.h"
#include "simd.h"

namespace {

constexpr long kInterleave = 4;  // rows summed side by side, to hide the adder's latency

WB_ALWAYS_INLINE void ScaleRow(float* x, long m, double norm) {
  for (long j = 0; j < m; ++j) x[j] = static_cast<float>(static_cast<double>(x[j]) / norm);
}

// Row i's energy is lost when zero; the smallest such row is kept in firstZero.
WB_ALWAYS_INLINE void Finish(float* x, long m, long i, double energy, std::atomic<long>& firstZero) {
  if (energy > 0.0) {
    ScaleRow(x, m, std::sqrt(energy));
    return;
  }
  long seen = firstZero.load();
  while ((seen < 0 || i < seen) && !firstZero.compare_exchange_weak(seen, i)) {
  }
}

// x * x in double is exact for a float x, the same as pow(x, 2.0).
WB_ALWAYS_INLINE double Square(float x) { return static_cast<double>(x) * static_cast<double>(x); }

// Rows r0..r1-1, four at a time: four sums side by side hide the adder's
// latency, and each is still summed sample by sample in order.
WB_ALWAYS_INLINE void RangeBody(float* w, long m, long r0, long r1, std::atomic<long>& firstZero) {
  long i = r0;
  for (; i + kInterleave <= r1; i += kInterleave) {
    float* x0 = w + i * m;
    float* x1 = x0 + m;
    float* x2 = x1 + m;
    float* x3 = x2 + m;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (long j = 0; j < m; ++j) {
      s0 += Square(x0[j]);
      s1 += Square(x1[j]);
      s2 += Square(x2[j]);
      s3 += Square(x3[j]);
    }
    Finish(x0, m, i, s0, firstZero);
    Finish(x1, m, i + 1, s1, firstZero);
    Finish(x2, m, i + 2, s2, firstZero);
    Finish(x3, m, i + 3, s3, firstZero);
  }
  for (; i < r1; ++i) {
    float* x = w + i * m;
    double s = 0.0;
    for (long j = 0; j < m; ++j) s += Square(x[j]);
    Finish(x, m, i, s, firstZero);
  }
}

void RangeGeneric(float* w, long m, long r0, long r1, std::atomic<long>& z) { RangeBody(w, m, r0, r1, z); }
WB_TARGET_AVX2 void RangeAvx2(float* w, long m, long r0, long r1, std::atomic<long>& z) {
  RangeBody(w, m, r0, r1, z);
}

}  // namespace

long unit_energy_rows(const fmatrix& w, long n, long m) {
  float* base = &w[0][0];
  std::atomic<long> firstZero{-1};
  const auto range = cpu_has_avx2() ? RangeAvx2 : RangeGeneric;
  // A division costs some ten multiply-adds.
  const int workers = worker_count(10.0 * static_cast<double>(n) * static_cast<double>(m));
  run_workers(workers, [&](int t, int count) {
    const long per = (n + count - 1) / count;
    const long r0 = t * per, r1 = r0 + per < n ? r0 + per : n;
    if (r0 < r1) range(base, m, r0, r1, firstZero);
  });
  return firstZero.load();
}
