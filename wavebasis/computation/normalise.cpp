#include "normalise.h"

#include <atomic>
#include <cmath>
#include <utility>

#include "parallel.h"
#include "simd.h"

#if defined(WB_HAVE_AVX2_DISPATCH)
#include <immintrin.h>
#endif

namespace {

WB_ALWAYS_INLINE void ScaleRow(float* x, std::ptrdiff_t m, double norm) {
  for (std::ptrdiff_t j = 0; j < m; ++j) x[j] = static_cast<float>(static_cast<double>(x[j]) / norm);
}

// Row i's energy is lost when zero; the smallest such row is kept in firstZero.
// With `energies`, the energy is kept there and the row left as it is.
WB_ALWAYS_INLINE void Finish(float* x, std::ptrdiff_t m, std::ptrdiff_t i, double energy, std::atomic<std::ptrdiff_t>& firstZero,
                             double* energies) {
  if (energies) energies[i] = energy;
  if (energy > 0.0) {
    if (!energies) ScaleRow(x, m, std::sqrt(energy));
    return;
  }
  std::ptrdiff_t seen = firstZero.load();
  while ((seen < 0 || i < seen) && !firstZero.compare_exchange_weak(seen, i)) {
  }
}

// x * x in double is exact for a float x, the same as pow(x, 2.0).
WB_ALWAYS_INLINE double Square(float x) { return static_cast<double>(x) * static_cast<double>(x); }

// The energies of the kGroup rows from x on: several sums side by side hide
// the adder's latency, and each is still summed sample by sample in order.
constexpr std::ptrdiff_t kGroup = 8;

void GroupEnergiesGeneric(const float* x, std::ptrdiff_t m, double* energy) {
  double s[kGroup] = {};
  for (std::ptrdiff_t j = 0; j < m; ++j)
    for (std::ptrdiff_t r = 0; r < kGroup; ++r) s[r] += Square(x[r * m + j]);
  for (std::ptrdiff_t r = 0; r < kGroup; ++r) energy[r] = s[r];
}

#if defined(WB_HAVE_AVX2_DISPATCH)
// Four rows to a register, one lane each: every 4 x 4 block of samples is
// transposed so that one addition takes the next sample of all four rows.
WB_TARGET_AVX2 void GroupEnergiesAvx2(const float* x, std::ptrdiff_t m, double* energy) {
  __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();  // rows 0-3, 4-7
  std::ptrdiff_t j = 0;
  for (; j + 4 <= m; j += 4) {
    __m128 a0 = _mm_loadu_ps(x + j), a1 = _mm_loadu_ps(x + m + j);
    __m128 a2 = _mm_loadu_ps(x + 2 * m + j), a3 = _mm_loadu_ps(x + 3 * m + j);
    __m128 b0 = _mm_loadu_ps(x + 4 * m + j), b1 = _mm_loadu_ps(x + 5 * m + j);
    __m128 b2 = _mm_loadu_ps(x + 6 * m + j), b3 = _mm_loadu_ps(x + 7 * m + j);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    for (const auto& [a, b] : {std::pair{a0, b0}, std::pair{a1, b1}, std::pair{a2, b2}, std::pair{a3, b3}}) {
      const __m256d va = _mm256_cvtps_pd(a), vb = _mm256_cvtps_pd(b);
      lo = _mm256_add_pd(lo, _mm256_mul_pd(va, va));
      hi = _mm256_add_pd(hi, _mm256_mul_pd(vb, vb));
    }
  }
  _mm256_storeu_pd(energy, lo);
  _mm256_storeu_pd(energy + 4, hi);
  for (; j < m; ++j)
    for (std::ptrdiff_t r = 0; r < kGroup; ++r) energy[r] += Square(x[r * m + j]);
}
#else
void GroupEnergiesAvx2(const float* x, std::ptrdiff_t m, double* energy) { GroupEnergiesGeneric(x, m, energy); }
#endif

using GroupEnergiesFn = void (*)(const float*, std::ptrdiff_t, double*);

// Rows r0..r1-1: the energies group by group, then each row scaled (or its
// energy kept, with `energies`).
WB_ALWAYS_INLINE void RangeBody(float* w, std::ptrdiff_t m, std::ptrdiff_t r0, std::ptrdiff_t r1, std::atomic<std::ptrdiff_t>& firstZero,
                                double* energies, GroupEnergiesFn groupEnergies) {
  std::ptrdiff_t i = r0;
  for (; i + kGroup <= r1; i += kGroup) {
    double energy[kGroup];
    groupEnergies(w + i * m, m, energy);
    for (std::ptrdiff_t r = 0; r < kGroup; ++r) Finish(w + (i + r) * m, m, i + r, energy[r], firstZero, energies);
  }
  for (; i < r1; ++i) {
    float* x = w + i * m;
    double s = 0.0;
    for (std::ptrdiff_t j = 0; j < m; ++j) s += Square(x[j]);
    Finish(x, m, i, s, firstZero, energies);
  }
}

using RangeFn = void (*)(float*, std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t, std::atomic<std::ptrdiff_t>&, double*);

void RangeGeneric(float* w, std::ptrdiff_t m, std::ptrdiff_t r0, std::ptrdiff_t r1, std::atomic<std::ptrdiff_t>& z, double* e) {
  RangeBody(w, m, r0, r1, z, e, GroupEnergiesGeneric);
}
WB_TARGET_AVX2 void RangeAvx2(float* w, std::ptrdiff_t m, std::ptrdiff_t r0, std::ptrdiff_t r1, std::atomic<std::ptrdiff_t>& z, double* e) {
  RangeBody(w, m, r0, r1, z, e, GroupEnergiesAvx2);
}
// The energies as with AVX2; the scaling divides 8 doubles at a time.
WB_TARGET_AVX512 void RangeAvx512(float* w, std::ptrdiff_t m, std::ptrdiff_t r0, std::ptrdiff_t r1, std::atomic<std::ptrdiff_t>& z, double* e) {
  RangeBody(w, m, r0, r1, z, e, GroupEnergiesAvx2);
}

// Every row by RangeBody, shared among workers by rows.
std::ptrdiff_t AllRows(const fmatrix& w, std::ptrdiff_t n, std::ptrdiff_t m, double* energies) {
  float* base = &w[0][0];
  std::atomic<std::ptrdiff_t> firstZero{-1};
  const RangeFn range = for_path(kernel_path(), RangeGeneric, RangeAvx2, RangeAvx512);
  // A sample takes about as long as four of worker_count's multiply-adds: a
  // second worker then starts from a million samples, where it pays. Measured
  // on 2 cores, two workers took 0.7 to 0.95 of one's time at a million
  // samples, 0.6 to 1.3 from 400 000 to 800 000, 1.2 to 2.7 at 200 000.
  const int workers = worker_count(4.0 * static_cast<double>(n) * static_cast<double>(m));
  run_workers(workers, [&](int t, int count) {
    const std::ptrdiff_t per = (n + count - 1) / count;
    const std::ptrdiff_t r0 = t * per, r1 = r0 + per < n ? r0 + per : n;
    if (r0 < r1) range(base, m, r0, r1, firstZero, energies);
  });
  return firstZero.load();
}

}  // namespace

std::ptrdiff_t unit_energy_rows(const fmatrix& w, std::ptrdiff_t n, std::ptrdiff_t m) { return AllRows(w, n, m, nullptr); }

std::ptrdiff_t row_energies(const fmatrix& w, std::ptrdiff_t n, std::ptrdiff_t m, double* energy) {
  return AllRows(w, n, m, energy);
}
