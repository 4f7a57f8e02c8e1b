// Block Lanczos with full reorthogonalisation and thick restarts, the
// Rayleigh-Ritz step after every block product, whose Ritz pair k + 1 shows
// the gap below the last one asked for. A block of k vectors, and at least
// two, so that an eigenvalue of multiplicity two at the top is seen twice
// (a single Krylov vector sees one vector of each eigenspace, and would give
// the third eigenvector as the second: the reason the route does not use a
// single-vector library solver).
//
// Residuals are true ones, from the stored products. A vector is settled
// when its residual over its gap to the neighbouring Ritz values is below
// kSettled, far below the printed precision. A vector that cannot be
// settled (its residual at the floor of double precision, or the product
// cap reached) is not determined by the iterations: the dense solve gives
// every vector then.
#include "lanczos.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <random>

#include "lanczos_operator.h"
#include "parallel.h"
#include "run_watch.h"

namespace {

constexpr double kSettled = 1e-9;      // residual / gap: a vector's error
constexpr double kFloor = 1e-13;       // residual / largest eigenvalue: no better in double
constexpr int kProductCap = 300;       // block products before the dense solve

int g_product_cap = 0;

std::ptrdiff_t BlockSize(std::ptrdiff_t m, std::ptrdiff_t k) { return std::min(m, std::max<std::ptrdiff_t>(2, k)); }
// The most basis vectors held before a restart.
std::ptrdiff_t MaxBasis(std::ptrdiff_t m, std::ptrdiff_t b) { return std::min(m, std::max<std::ptrdiff_t>(8 * b, 32)); }

// Where the basis would span the whole space: short waveforms, whose matrix
// is formed and solved at little cost.
bool Dense(std::ptrdiff_t m, std::ptrdiff_t k) { return MaxBasis(m, BlockSize(m, k)) + BlockSize(m, k) > m; }

// Its columns orthonormal against q's first p columns and one another
// (Gram-Schmidt twice); a column that vanishes, the Krylov space closed
// there, is replaced by a random one.
void Orthonormalise(Eigen::MatrixXd& z, const Eigen::MatrixXd& q, std::ptrdiff_t p, std::mt19937_64& random) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (Eigen::Index c = 0; c < z.cols(); ++c) {
    for (;;) {
      const double before = z.col(c).norm();
      for (int pass = 0; pass < 2; ++pass) {
        if (p > 0) z.col(c) -= q.leftCols(p) * (q.leftCols(p).transpose() * z.col(c));
        if (c > 0) z.col(c) -= z.leftCols(c) * (z.leftCols(c).transpose() * z.col(c));
      }
      const double after = z.col(c).norm();
      if (after > 1e-8 * before && after > 0) {
        z.col(c) /= after;
        break;
      }
      for (Eigen::Index j = 0; j < z.rows(); ++j) z(j, c) = uniform(random);
    }
  }
}

struct Eigenpairs {
  Eigen::MatrixXd vectors;  // m x k
  Eigen::VectorXd values;   // k, decreasing
};

// Every eigenpair of the formed matrix; the k leading ones.
Eigenpairs DenseSolve(const fmatrix& w, const double* energy, std::ptrdiff_t n, std::ptrdiff_t m, std::ptrdiff_t k) {
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(formed_correlation(w, energy, n, m));
  Eigenpairs e{Eigen::MatrixXd(m, k), Eigen::VectorXd(k)};
  for (std::ptrdiff_t p = 0; p < k; ++p) {  // ascending there
    e.vectors.col(p) = solver.eigenvectors().col(m - 1 - p);
    e.values(p) = solver.eigenvalues()(m - 1 - p);
  }
  return e;
}

// The iterations; false where they cannot settle the vectors (or were
// stopped).
bool Iterate(CorrelationOperator& op, std::ptrdiff_t m, std::ptrdiff_t k, Eigenpairs& e, FastReport& report) {
  const std::ptrdiff_t b = BlockSize(m, k), most = MaxBasis(m, b);
  const int cap = g_product_cap > 0 ? g_product_cap : kProductCap;
  report.block = b;
  std::mt19937_64 random(20240531);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Eigen::MatrixXd q(m, most + b), aq(m, most + b), t = Eigen::MatrixXd::Zero(most + b, most + b);
  Eigen::MatrixXd z(m, b), az(m, b);
  for (Eigen::Index c = 0; c < b; ++c)
    for (Eigen::Index j = 0; j < m; ++j) z(j, c) = uniform(random);
  Orthonormalise(z, q, 0, random);
  std::ptrdiff_t p = 0;  // basis vectors held
  for (;;) {
    q.middleCols(p, b) = z;
    const auto started = std::chrono::steady_clock::now();
    if (!op.Apply(z, az)) return false;
    report.product_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ++report.products;
    // The projection's column, the Ritz vectors and their residuals, the
    // next block's two orthogonalisations: about 8 m p b.
    report.small_multiply_adds += 8.0 * static_cast<double>(m) * static_cast<double>(p + b) * static_cast<double>(b);
    aq.middleCols(p, b) = az;
    p += b;
    // The new columns of the projection, and their mirror.
    const Eigen::MatrixXd column = q.leftCols(p).transpose() * az;
    t.block(0, p - b, p, b) = column;
    t.block(p - b, 0, b, p) = column.transpose();
    const Eigen::MatrixXd corner = t.block(p - b, p - b, b, b);
    t.block(p - b, p - b, b, b) = (corner + corner.transpose()) / 2;
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> ritz(t.topLeftCorner(p, p));
    // Decreasing: the last columns first.
    // The k pairs asked for and the one below, to see the gap.
    const std::ptrdiff_t seen = std::min(k + 1, p);
    Eigen::MatrixXd s(p, seen);
    Eigen::VectorXd theta(seen);
    for (std::ptrdiff_t i = 0; i < seen; ++i) {
      s.col(i) = ritz.eigenvectors().col(p - 1 - i);
      theta(i) = ritz.eigenvalues()(p - 1 - i);
    }
    const Eigen::MatrixXd u = q.leftCols(p) * s;
    const Eigen::MatrixXd residual = aq.leftCols(p) * s - u * theta.asDiagonal();
    Eigen::VectorXd rho(seen);
    for (std::ptrdiff_t i = 0; i < seen; ++i) rho(i) = residual.col(i).norm();
    const double scale = std::max(theta(0), std::numeric_limits<double>::min());
    bool settled = seen > k, floored = true;
    for (std::ptrdiff_t i = 0; i < k && i < seen; ++i) {
      double gap = std::numeric_limits<double>::infinity();
      if (i > 0) gap = std::min(gap, theta(i - 1) - theta(i) - rho(i - 1));
      if (i + 1 < seen) gap = std::min(gap, theta(i) - theta(i + 1) - rho(i + 1));
      if (!(gap > 0 && rho(i) <= kSettled * gap)) settled = false;
      if (rho(i) > kFloor * scale) floored = false;
    }
    if (settled) {
      e.vectors = u.leftCols(k);
      e.values = theta.head(k);
      return true;
    }
    if (floored || report.products >= cap) return false;
    // The next block: the new products, orthogonal to the whole basis.
    z = az;
    Orthonormalise(z, q, p, random);
    if (p + b > most) {  // keep the leading Ritz pairs; their products are known
      const std::ptrdiff_t keep = std::max(b, most / 2 / b * b);
      Eigen::MatrixXd sk(p, keep);
      Eigen::VectorXd thetak(keep);
      for (std::ptrdiff_t i = 0; i < keep; ++i) {
        sk.col(i) = ritz.eigenvectors().col(p - 1 - i);
        thetak(i) = ritz.eigenvalues()(p - 1 - i);
      }
      const Eigen::MatrixXd qk = q.leftCols(p) * sk, aqk = aq.leftCols(p) * sk;
      report.small_multiply_adds += 2.0 * static_cast<double>(m) * static_cast<double>(p) * static_cast<double>(keep);
      q.leftCols(keep) = qk;
      aq.leftCols(keep) = aqk;
      t.setZero();
      t.topLeftCorner(keep, keep) = thetak.asDiagonal();
      p = keep;
    }
  }
}

Eigenpairs Solve(const fmatrix& w, const double* energy, std::ptrdiff_t n, std::ptrdiff_t m, std::ptrdiff_t k,
                 FastReport& report) {
  Eigenpairs e;
  if (!Dense(m, k)) {
    CorrelationOperator op(w, energy, n, m, BlockSize(m, k));
    bool settled = false;
    op.Serve([&] { settled = Iterate(op, m, k, e, report); });
    if (settled || run_stopped()) return e;
  }
  report.dense = true;
  return DenseSolve(w, energy, n, m, k);
}

}  // namespace

void orient_largest_positive(double* v, std::ptrdiff_t m) {
  std::ptrdiff_t largest = 0;
  for (std::ptrdiff_t j = 1; j < m; ++j)
    if (std::fabs(v[j]) > std::fabs(v[largest])) largest = j;
  if (v[largest] < 0)
    for (std::ptrdiff_t j = 0; j < m; ++j) v[j] = -v[j];
}

void set_fast_product_cap(int products) { g_product_cap = products; }

namespace {

// Why the arrays would not fit, in the order they are made: the waveforms
// and their energies, the result, then the route's own (in doubles, two
// floats each): the workers' shares of a product, the basis and its
// products, the projection, the Ritz vectors and residuals; or, for the
// dense solve, the formed matrix, its chunk and the solver's two matrices.
const char* FastMisfit(std::ptrdiff_t n, std::ptrdiff_t m, std::ptrdiff_t k) {
  const int workers = worker_count(1e300);
  const std::ptrdiff_t b = BlockSize(m, k), most = MaxBasis(m, b);
  std::ptrdiff_t doubles = 0;
  if (Dense(m, k)) {
    doubles = formed_correlation_doubles(n, m) + 2 * m * m + m * k;
  } else {
    doubles = CorrelationOperator::StreamingDoubles(m, b, workers) + 2 * m * (most + b) + (most + b) * (most + b) + 6 * m * b;
  }
  return arrays_misfit({{n, m}, {0, 2 * n}, {k, m}, {0, k}, {0, 2 * doubles}}, worker_stacks_bytes(workers));
}

}  // namespace

const char* fit_fast_run(std::ptrdiff_t n, std::ptrdiff_t m, std::ptrdiff_t k) {
  limit_workers(0);
  for (int most = worker_count(1e300); most > 1 && FastMisfit(n, m, k); --most) limit_workers(most - 1);
  return FastMisfit(n, m, k);
}

fmatrix fast_basis(const fmatrix& w, const double* energy, std::ptrdiff_t n, std::ptrdiff_t m, std::ptrdiff_t k,
                   fvector* eigenvalues, FastReport* report) {
  FastReport own;
  FastReport& r = report ? *report : own;
  r = FastReport{};
  Eigenpairs e;
  try {
    e = Solve(w, energy, n, m, k, r);
  } catch (const std::bad_alloc&) {
    nrerror("allocation failure in fast_basis()");
  }
  const fmatrix basis = matrix(0, k - 1, 0, m - 1);
  if (eigenvalues) *eigenvalues = vector(1, k);
  if (run_stopped()) return basis;
  for (std::ptrdiff_t p = 0; p < k; ++p) {
    orient_largest_positive(e.vectors.col(p).data(), m);
    for (std::ptrdiff_t i = 0; i < m; ++i) basis[p][i] = static_cast<float>(e.vectors(i, p));
    if (eigenvalues) (*eigenvalues)[p + 1] = static_cast<float>(e.values(p));
  }
  return basis;
}
