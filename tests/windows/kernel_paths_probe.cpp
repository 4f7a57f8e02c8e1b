// The Windows build's stages on every kernel path this processor has, bit
// for bit against the plain loops (no GoogleTest here: it runs under Wine).
// Orders below and above the solver's threaded one (320), with one worker,
// with threads, and with enough workers for the solver's column blocks.
// Prints a line a path and case; exits 1 if any differs.
#include <cstdio>
#include <cstring>
#include <random>

#include "correlation.h"
#include "nrkit.h"
#include "normalise.h"
#include "parallel.h"
#include "plain_reference.h"
#include "simd.h"

namespace {

struct Case {
  long n, m;
  int workers;  // 0: as the machine gives
};

// The same samples for the stages and for the reference, from the raw
// output of a fixed generator.
void Fill(const fmatrix& w, long n, long m, unsigned seed) {
  std::mt19937 rng(seed);
  for (long k = 0; k < n; ++k)
    for (long i = 0; i < m; ++i) w[k][i] = static_cast<float>(static_cast<long>(rng() % 20001) - 10000);
}

bool Same(const float* a, const float* b, long count) {
  return std::memcmp(a, b, sizeof(float) * static_cast<std::size_t>(count)) == 0;
}

// The stages as the tool chains them against basis_reference.
bool Check(const Case& c) {
  set_worker_count(c.workers);
  const long n = c.n, m = c.m;
  const fmatrix w = matrix(0, n - 1, 0, m - 1), wr = matrix(0, n - 1, 0, m - 1);
  Fill(w, n, m, static_cast<unsigned>(n * 7 + m));
  Fill(wr, n, m, static_cast<unsigned>(n * 7 + m));
  const fmatrix a = matrix(1, m, 1, m), v = matrix(1, m, 1, m), vr = matrix(1, m, 1, m);
  const fvector d = vector(1, m), dr = vector(1, m);
  bool same = unit_energy_rows(w, n, m) < 0;
  correlation_sums(w, n, m, a);
  for (long i = 1; i <= m; ++i)
    for (long j = 1; j <= m; ++j) a[i][j] /= static_cast<float>(n);
  int rotations = 0, rotationsRef = 0;
  jacobi(a, m, d, v, &rotations);
  eigsrt(d, v, m);
  basis_reference(wr, n, m, dr, vr, &rotationsRef);
  same = same && rotations == rotationsRef && Same(&d[1], &dr[1], m) && Same(&v[1][1], &vr[1][1], m * m);
  free_vector(dr, 1, m);
  free_vector(d, 1, m);
  free_matrix(vr, 1, m, 1, m);
  free_matrix(v, 1, m, 1, m);
  free_matrix(a, 1, m, 1, m);
  free_matrix(wr, 0, n - 1, 0, m - 1);
  free_matrix(w, 0, n - 1, 0, m - 1);
  set_worker_count(0);
  return same;
}

}  // namespace

int main() {
  const Case cases[] = {{300, 2, 1}, {300, 17, 0}, {1000, 64, 2}, {700, 137, 3}, {400, 353, 1},
                        {400, 353, 3}, {300, 400, 8}};
  const struct {
    KernelPath path;
    const char* name;
  } paths[] = {{KernelPath::kGeneric, "generic"}, {KernelPath::kAvx2, "AVX2"}, {KernelPath::kAvx512, "AVX-512"}};
  int differ = 0;
  for (const auto& p : paths) {
    if (!kernel_path_available(p.path)) {
      std::printf("%s: not on this processor\n", p.name);
      continue;
    }
    set_kernel_path(p.path);
    for (const Case& c : cases) {
      const bool same = kernel_path() == p.path && Check(c);
      differ += !same;
      std::printf("%s: %ld x %ld, %d workers: %s\n", p.name, c.n, c.m, c.workers, same ? "identical" : "DIFFERENT");
    }
  }
  std::fflush(stdout);
  return differ ? 1 : 0;
}
