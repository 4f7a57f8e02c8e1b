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

// Rows r0..r1-1; the first zero row found is offered to `firstZero`.
WB_ALWAYS_INLINE void RangeBody(float* w, long m, long r0, long r1, std::atomic<long>& firstZero) {
  for (long i = r0; i < r1; i += kInterleave) {
    const long rows = r1 - i < kInterleave ? r1 - i : kInterleave;
    double sum[kInterleave] = {0.0, 0.0, 0.0, 0.0};
    for (long j = 0; j < m; ++j)
      for (long r = 0; r < rows; ++r) {
        const double x = static_cast<double>(w[(i + r) * m + j]);
        sum[r] += x * x;  // exact in double, the same as pow(x, 2.0)
      }
    for (long r = 0; r < rows; ++r) {
      if (!(sum[r] > 0.0)) {
        long seen = firstZero.load();
        while ((seen < 0 || i + r < seen) && !firstZero.compare_exchange_weak(seen, i + r)) {
        }
        continue;
      }
      ScaleRow(w + (i + r) * m, m, std::sqrt(sum[r]));
    }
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
