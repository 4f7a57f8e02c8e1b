#include "basis.h"

#include "correlation.h"
#include "parallel.h"
#include "run_watch.h"

namespace {

// Enough work to want every worker there is.
constexpr double kAllTheWork = 1e300;

// Why the run's arrays would not fit, or null. They are listed in the order
// they are made (the last three are the solver's); the correlation's copies
// are gone before the solver starts, but counted as held: about 256 KiB a
// worker, 256 bytes a sample a worker for waveforms longer than 1024. The
// workers' stacks and the solver's own arrays come first.
const char* RunMisfit(std::ptrdiff_t n, std::ptrdiff_t m) {
  return arrays_misfit({{n, m},
                        {m, m},  // the correlation matrix
                        {m, m},  // the eigenvectors
                        {2, m},  // the basis
                        {0, m},  // the eigenvalues
                        {0, correlation_pack_floats(n, m)},  // correlation_sums' own
                        {0, m},  // jacobi's own
                        {0, m},
                        {0, jacobi_pack_floats(m)}},
                       worker_stacks_bytes(worker_count(kAllTheWork)) + jacobi_heap_bytes(m));
}

}  // namespace

const char* fit_run(std::ptrdiff_t n, std::ptrdiff_t m) {
  limit_workers(0);  // a host's earlier run may have taken fewer
  for (int most = worker_count(kAllTheWork); most > 1 && RunMisfit(n, m); --most) limit_workers(most - 1);
  return RunMisfit(n, m);
}

BasisArrays basis_correlate(const fmatrix& w, std::ptrdiff_t n, std::ptrdiff_t m) {
  BasisArrays a;
  a.corr = matrix(1, m, 1, m);
  a.vec = matrix(1, m, 1, m);
  a.basis = matrix(0, 1, 0, m - 1);
  a.val = vector(1, m);
  correlation_sums(w, n, m, a.corr);
  if (run_stopped()) return a;
  const auto count = static_cast<float>(n);
  for (std::ptrdiff_t i = 1; i <= m; ++i)
    for (std::ptrdiff_t j = 1; j <= m; ++j) a.corr[i][j] /= count;
  return a;
}

int basis_solve(const BasisArrays& a, std::ptrdiff_t m) {
  int nrot = 0;
  if (!run_stopped()) jacobi(a.corr, m, a.val, a.vec, &nrot);
  return nrot;
}

fmatrix basis_sort(const BasisArrays& a, std::ptrdiff_t m, fvector* eigenvalues) {
  if (!run_stopped()) {
    eigsrt(a.val, a.vec, m);
    for (std::ptrdiff_t p = 0; p < 2; ++p)
      for (std::ptrdiff_t i = 0; i < m; ++i) a.basis[p][i] = a.vec[i + 1][p + 1];
  }
  if (eigenvalues)
    *eigenvalues = a.val;
  else
    free_vector(a.val, 1, m);
  free_matrix(a.vec, 1, m, 1, m);
  free_matrix(a.corr, 1, m, 1, m);
  return a.basis;
}

fmatrix leading_basis(const fmatrix& w, std::ptrdiff_t n, std::ptrdiff_t m, fvector* eigenvalues) {
  const BasisArrays a = basis_correlate(w, n, m);
  basis_solve(a, m);  // the rotations are not used
  return basis_sort(a, m, eigenvalues);
}
