// The eigen-solver and its sort: known answers, properties, and agreement
// with an independent solver (Eigen's SelfAdjointEigenSolver, tests only).
#if defined(__linux__)
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <vector>

#include "crew.h"
#include "jacobi_solver.h"
#include "kernel_paths.h"
#include "nrkit.h"
#include "parallel.h"
#include "plain_reference.h"
#include "run_watch.h"
#include "test_hooks.h"

namespace {

using Dense = Eigen::MatrixXd;

struct Eigenpairs {
  Eigen::VectorXd values;   // decreasing
  Dense vectors;            // column k belongs to values[k]
  int rotations = 0;
};

// jacobi then eigsrt on a copy of `c`, through the kit's 1-based arrays.
Eigenpairs Solve(const Dense& c) {
  const long n = c.rows();
  const fmatrix a = matrix(1, n, 1, n);
  const fmatrix v = matrix(1, n, 1, n);
  const fvector d = vector(1, n);
  for (long i = 1; i <= n; ++i)
    for (long j = 1; j <= n; ++j) a[i][j] = static_cast<float>(c(i - 1, j - 1));
  Eigenpairs r;
  jacobi(a, n, d, v, &r.rotations);
  eigsrt(d, v, n);
  r.values.resize(n);
  r.vectors.resize(n, n);
  for (long k = 1; k <= n; ++k) {
    r.values(k - 1) = d[k];
    for (long i = 1; i <= n; ++i) r.vectors(i - 1, k - 1) = v[i][k];
  }
  free_vector(d, 1, n);
  free_matrix(v, 1, n, 1, n);
  free_matrix(a, 1, n, 1, n);
  return r;
}

// Tolerance for single-precision results on an n x n matrix of norm `scale`.
double Tolerance(long n, double scale) { return 50.0 * static_cast<double>(n) * 1.2e-7 * scale; }

void ExpectEigenProperties(const Dense& c, const Eigenpairs& e) {
  const long n = c.rows();
  const double scale = std::max(1.0, c.norm());
  const double tol = Tolerance(n, scale);
  for (long k = 0; k < n; ++k) {
    EXPECT_LE((c * e.vectors.col(k) - e.values(k) * e.vectors.col(k)).norm(), tol) << "residual " << k;
    if (k > 0) {
      EXPECT_GE(e.values(k - 1), e.values(k)) << "order at " << k;
    }
  }
  EXPECT_LE((e.vectors.transpose() * e.vectors - Dense::Identity(n, n)).norm(), Tolerance(n, 1.0));
}

TEST(JacobiTest, DiagonalMatrixNeedsNoRotation) {
  const Dense c = Eigen::Vector3d(3, 1, 2).asDiagonal();
  const Eigenpairs e = Solve(c);
  EXPECT_EQ(e.rotations, 0);
  EXPECT_EQ(e.values, Eigen::Vector3d(3, 2, 1));
  Dense expected(3, 3);
  expected << 1, 0, 0, 0, 0, 1, 0, 1, 0;
  EXPECT_EQ(e.vectors, expected);
}

TEST(JacobiTest, IdentityKeepsUnitVectors) {
  const Eigenpairs e = Solve(Dense::Identity(4, 4));
  EXPECT_EQ(e.rotations, 0);
  EXPECT_EQ(e.values, Eigen::Vector4d::Ones());
  // Equal eigenvalues: the sort may permute the columns, never mix them.
  EXPECT_EQ(e.vectors.cwiseAbs().colwise().sum(), Eigen::RowVector4d::Ones());
  EXPECT_EQ((e.vectors.transpose() * e.vectors), Dense::Identity(4, 4));
}

TEST(JacobiTest, TwoByTwoInClosedFormWithTheMethodsSigns) {
  // [[a, b], [b, c]]: one rotation by phi with tan(2 phi) = 2b / (a - c),
  // |phi| <= pi/4; from the identity, V = [[cos, sin], [-sin, cos]].
  struct Case { double a, b, c; };
  for (const Case k : {Case{2, 1, 2}, Case{1, 0.5, 3}, Case{-1, -2, 4}, Case{5, 1e-3, 1}}) {
    Dense m(2, 2);
    m << k.a, k.b, k.b, k.c;
    const double mean = (k.a + k.c) / 2, radius = std::hypot((k.a - k.c) / 2, k.b);
    const double theta = (k.c - k.a) / (2 * k.b);
    const double t = (theta < 0 ? -1 : 1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
    const double cs = 1 / std::sqrt(t * t + 1), sn = t * cs;
    // d[1] = a - t b, d[2] = c + t b; column 1 = (cs, -sn), column 2 = (sn, cs).
    const bool swapped = k.c + t * k.b >= k.a - t * k.b;
    const Eigenpairs e = Solve(m);
    EXPECT_EQ(e.rotations, 1);
    EXPECT_NEAR(e.values(0), mean + radius, 1e-5);
    EXPECT_NEAR(e.values(1), mean - radius, 1e-5);
    const Eigen::Vector2d first = swapped ? Eigen::Vector2d(sn, cs) : Eigen::Vector2d(cs, -sn);
    const Eigen::Vector2d second = swapped ? Eigen::Vector2d(cs, -sn) : Eigen::Vector2d(sn, cs);
    EXPECT_LE((e.vectors.col(0) - first).norm(), 1e-6);
    EXPECT_LE((e.vectors.col(1) - second).norm(), 1e-6);
  }
}

TEST(JacobiTest, ToeplitzOneTwoOneHasKnownEigenvalues) {
  const long n = 9;
  Dense c = Dense::Zero(n, n);
  for (long i = 0; i < n; ++i) {
    c(i, i) = 2;
    if (i + 1 < n) c(i, i + 1) = c(i + 1, i) = -1;
  }
  const Eigenpairs e = Solve(c);
  const double pi = std::acos(-1.0);
  for (long k = 1; k <= n; ++k)  // decreasing: k-th largest is 2 - 2 cos((n + 1 - k) pi / (n + 1))
    EXPECT_NEAR(e.values(k - 1), 2 - 2 * std::cos(static_cast<double>(n + 1 - k) * pi / (n + 1)), 1e-5);
  ExpectEigenProperties(c, e);
}

TEST(JacobiTest, AgreesWithAnIndependentSolver) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const long n : {2L, 3L, 5L, 17L, 64L}) {
    Dense x(3 * n, n);
    for (long i = 0; i < x.size(); ++i) x.data()[i] = u(rng);
    const Dense c = x.transpose() * x / static_cast<double>(x.rows());  // a correlation matrix
    const Eigenpairs e = Solve(c);
    SCOPED_TRACE("n = " + std::to_string(n));
    ExpectEigenProperties(c, e);

    const Eigen::SelfAdjointEigenSolver<Dense> oracle(c);  // increasing order
    const double tol = Tolerance(n, c.norm());
    for (long k = 0; k < n; ++k) {
      EXPECT_NEAR(e.values(k), oracle.eigenvalues()(n - 1 - k), tol);
      const double gap = std::min(k > 0 ? e.values(k - 1) - e.values(k) : 1e9,
                                  k + 1 < n ? e.values(k) - e.values(k + 1) : 1e9);
      if (gap < 100 * tol) continue;  // vectors of close eigenvalues are ill-determined
      const Eigen::VectorXd w = oracle.eigenvectors().col(n - 1 - k);
      const double sign = w.dot(e.vectors.col(k)) < 0 ? -1 : 1;
      EXPECT_LE((sign * w - e.vectors.col(k)).norm(), tol / gap * 4) << "vector " << k;
    }
  }
}

// A correlation matrix of 2n random waveforms, built in float as the tool
// does, row by row.
std::vector<float> RandomCorrelation(long n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> x(static_cast<std::size_t>(2 * n * n)), c(static_cast<std::size_t>(n * n));
  for (float& s : x) s = u(rng);
  for (long i = 0; i < n; ++i)
    for (long j = 0; j < n; ++j) {
      float sum = 0;
      for (long k = 0; k < 2 * n; ++k)
        sum += x[static_cast<std::size_t>(k * n + i)] * x[static_cast<std::size_t>(k * n + j)];
      c[static_cast<std::size_t>(i * n + j)] = sum;
    }
  return c;
}

// What the plain loops give for one matrix: its eigenvalues, then its
// eigenvectors row by row, and the rotation count.
struct PlainSolution {
  std::vector<float> values, vectors;
  int rotations = 0;
};

struct Problem {
  std::vector<float> matrix;
  PlainSolution plain;
};

void Fill(const fmatrix& m, long n, const std::vector<float>& from) {
  for (long i = 1; i <= n; ++i)
    for (long j = 1; j <= n; ++j) m[i][j] = from[static_cast<std::size_t>((i - 1) * n + j - 1)];
}

// The matrix of order n and seed, and the plain loops' answer, made once:
// the same problem is solved again under many schedules.
const Problem& ProblemOf(long n, unsigned seed) {
  static std::map<std::pair<long, unsigned>, Problem> made;
  Problem& p = made[{n, seed}];
  if (!p.matrix.empty()) return p;
  p.matrix = RandomCorrelation(n, seed);
  const fmatrix b = matrix(1, n, 1, n), w = matrix(1, n, 1, n);
  const fvector e = vector(1, n);
  Fill(b, n, p.matrix);
  jacobi_reference(b, n, e, w, &p.plain.rotations);
  for (long k = 1; k <= n; ++k) p.plain.values.push_back(e[k]);
  for (long i = 1; i <= n; ++i)
    for (long k = 1; k <= n; ++k) p.plain.vectors.push_back(w[i][k]);
  free_vector(e, 1, n);
  free_matrix(w, 1, n, 1, n), free_matrix(b, 1, n, 1, n);
  return p;
}

// jacobi against the plain loops on random matrices of each size: the same
// rotation count, eigenvalues and eigenvectors, bit for bit.
void ExpectPlainLoopsBitForBit(const std::vector<long>& sizes, unsigned seed) {
  for (const long n : sizes) {
    const Problem& p = ProblemOf(n, seed + static_cast<unsigned>(n));
    const fmatrix a = matrix(1, n, 1, n), v = matrix(1, n, 1, n);
    const fvector d = vector(1, n);
    Fill(a, n, p.matrix);
    int fastRotations = 0;
    jacobi(a, n, d, v, &fastRotations);
    EXPECT_EQ(fastRotations, p.plain.rotations) << "n = " << n;
    for (long k = 1; k <= n; ++k) {
      ASSERT_EQ(d[k], p.plain.values[static_cast<std::size_t>(k - 1)]) << "n = " << n << ", eigenvalue " << k;
      for (long i = 1; i <= n; ++i)
        ASSERT_EQ(v[i][k], p.plain.vectors[static_cast<std::size_t>((i - 1) * n + k - 1)])
            << "n = " << n << ", v[" << i << "][" << k << "]";
    }
    free_vector(d, 1, n);
    free_matrix(v, 1, n, 1, n), free_matrix(a, 1, n, 1, n);
  }
}

// Sizes around what the solver splits the work by: 8 x 8 tiles, 32-row
// groups and 32-column panels, and the order from which it uses threads.
const std::vector<long> kBlockSizes = {2, 3, 7, 8, 9, 31, 32, 33, 40, 63, 64, 65, 100, 127, 128, 129, 161, 257, 320, 353};

class JacobiPathTest : public KernelPathTest {};
INSTANTIATE_KERNEL_PATHS(JacobiPathTest);

TEST_P(JacobiPathTest, MatchesThePlainLoopsBitForBit) { ExpectPlainLoopsBitForBit(kBlockSizes, 31); }

using jacobi_solver::LastSolverRun;
using jacobi_solver::PlanSolver;

// Which schedule an order and a worker count get: below order 320 two
// workers at most, the second only if close; worker 0 turning every row with
// 2 to 7 workers; column blocks from 8.
TEST(SolverPlanTest, PicksTheScheduleByOrderAndWorkers) {
  struct Case { long n; int workers; int planned; bool byBlocks; bool ifClose; };
  for (const Case c : {Case{319, 8, 2, false, true}, Case{100, 2, 2, false, true}, Case{319, 1, 1, false, false},
                       Case{320, 1, 1, false, false}, Case{320, 2, 2, false, false}, Case{353, 7, 7, false, false},
                       Case{320, 8, 8, true, false}, Case{1024, 13, 13, true, false}}) {
    const TestHook workers = WorkerCount(c.workers);
    const auto plan = PlanSolver(c.n);
    EXPECT_EQ(plan.workers, c.planned) << c.n << ", " << c.workers << " workers";
    EXPECT_EQ(plan.byBlocks, c.byBlocks) << c.n << ", " << c.workers << " workers";
    EXPECT_EQ(plan.ifClose, c.ifClose) << c.n << ", " << c.workers << " workers";
  }
}

// Below order 320, the second worker works only if it runs close to the
// first: forced close, both share every order's rows, down to the smallest,
// bit for bit; forced apart, worker 0 does it all, though both started.
TEST_P(JacobiPathTest, TwoWorkersBelowTheParallelOrderOnlyWhenClose) {
  for (const int close : {1, 0}) {
    SCOPED_TRACE(close ? "close" : "apart");
    const TestHook answer = WorkersClose(close), workers = WorkerCount(2);
    ExpectPlainLoopsBitForBit({2, 3, 9, 33, 64, 65, 129, 161, 257, 319}, 59);
    EXPECT_EQ(LastSolverRun().planned, 2);
    EXPECT_EQ(LastSolverRun().started, close ? 2 : 1);
  }
}

// Each schedule forced, whatever this machine's cores: the rows turned by
// worker 0 while 2 to 7 share the rest; by column blocks of 16 from 8 on
// (orders with a last block of 16, of 10 and of 1 column; counts that own
// the blocks unevenly).
TEST_P(JacobiPathTest, MatchesThePlainLoopsBitForBitInEachSchedule) {
  struct Forced { int workers; bool byBlocks; };
  for (const Forced f : {Forced{2, false}, Forced{3, false}, Forced{7, false}, Forced{8, true}, Forced{13, true}}) {
    SCOPED_TRACE("workers = " + std::to_string(f.workers));
    const TestHook workers = WorkerCount(f.workers);
    ExpectPlainLoopsBitForBit({320, 330, 353}, 41);
    EXPECT_EQ(LastSolverRun().started, f.workers);
    EXPECT_EQ(LastSolverRun().byBlocks, f.byBlocks);
  }
}

// Threads that the system will not start (a process limit, no memory for
// a stack): the workers that did start share all of the work, in either
// schedule, and the bytes are the same. A run that stalls ends the test
// binary rather than hanging it.
TEST_P(JacobiPathTest, ThreadsThatDoNotStartNeverStallARun) {
  struct Refused { int workers; int threads; };
  std::vector<Refused> cases;
  for (const int workers : {8, 13})
    for (int threads = 0; threads <= 7; ++threads) cases.push_back({workers, threads});
  cases.push_back({5, 1});
  for (const Refused c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " planned, " + std::to_string(c.threads) + " threads start");
    const TestHook workers = WorkerCount(c.workers), threads = ThreadLimit(c.threads);
    auto run = std::async(std::launch::async, [] { ExpectPlainLoopsBitForBit({330}, 43); });
    if (run.wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
      std::fprintf(stderr, "jacobi stalled: %d workers planned, %d threads started\n", c.workers, c.threads);
      std::_Exit(1);
    }
    run.get();
    EXPECT_EQ(LastSolverRun().planned, c.workers);
    EXPECT_EQ(LastSolverRun().started, c.threads + 1);
  }
}

#if defined(__linux__)
// Workers on two cores (each schedule): waiting workers give their core up
// and sleep, and must be woken for every row, block and meeting; with no
// patience, every wait sleeps at its first idle turn.
TEST_P(JacobiPathTest, MatchesThePlainLoopsBitForBitWithMoreWorkersThanCores) {
  cpu_set_t saved, two;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  CPU_ZERO(&two);
  for (std::size_t c = 0, found = 0; found < 2 && c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &saved)) CPU_SET(c, &two), ++found;
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  for (const bool patient : {true, false}) {
    const TestHook atMost = CrewPatienceAtMost(patient ? kSpinsBeforeYield : 0, patient ? kYieldsBeforeSleep : 0);
    for (const int workers : {3, 7, 13}) {
      SCOPED_TRACE("workers = " + std::to_string(workers) + (patient ? "" : ", no patience"));
      const TestHook workerCount = WorkerCount(workers);
      ExpectPlainLoopsBitForBit(patient ? std::vector<long>{330, 353} : std::vector<long>{353}, 47);
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// One core: one worker does every step that the others share out.
TEST_P(JacobiPathTest, MatchesThePlainLoopsBitForBitOnOneCore) {
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::size_t first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  ExpectPlainLoopsBitForBit({200, 352}, 37);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}
#endif

// A watcher that records what it is told and says stop at its `stopAt`th
// report (0: never).
struct Recorder {
  std::vector<RunProgress> seen;
  std::size_t stopAt = 0;
  static bool Watch(const RunProgress& progress, void* context) {
    auto& r = *static_cast<Recorder*>(context);
    r.seen.push_back(progress);
    return r.seen.size() != r.stopAt;
  }
};

// In each schedule: a watched run gives the same bytes, its reports go
// forward (sweep by sweep, each sweep's share growing up to 1), and a stop
// ends the run at once, with no report after it and every worker gone.
TEST(SolverWatchTest, ReportsEachSweepAndStopsWhenTold) {
  for (const int workers : {1, 3, 8}) {
    SCOPED_TRACE("workers = " + std::to_string(workers));
    const TestHook workerCount = WorkerCount(workers);
    Recorder all;
    set_run_watcher(Recorder::Watch, &all);
    ExpectPlainLoopsBitForBit({330}, 53);
    EXPECT_FALSE(run_stopped());
    ASSERT_GT(all.seen.size(), 10u);
    for (std::size_t i = 1; i < all.seen.size(); ++i) {
      const RunProgress &before = all.seen[i - 1], &now = all.seen[i];
      EXPECT_STREQ(now.stage, "solver");
      EXPECT_TRUE(now.sweep == before.sweep ? now.done >= before.done : now.sweep == before.sweep + 1) << i;
      EXPECT_GE(now.done, 0.0);
      EXPECT_LE(now.done, 1.0);
    }

    Recorder stopping;
    stopping.stopAt = all.seen.size() / 2;
    set_run_watcher(Recorder::Watch, &stopping);
    const long n = 330;
    const fmatrix a = matrix(1, n, 1, n), v = matrix(1, n, 1, n);
    const fvector d = vector(1, n);
    Fill(a, n, ProblemOf(n, 53 + n).matrix);
    int rotations = 0;
    jacobi(a, n, d, v, &rotations);
    EXPECT_TRUE(run_stopped());
    EXPECT_EQ(stopping.seen.size(), stopping.stopAt);
    EXPECT_LT(rotations, ProblemOf(n, 53 + n).plain.rotations);  // it did stop
    free_vector(d, 1, n);
    free_matrix(v, 1, n, 1, n), free_matrix(a, 1, n, 1, n);
  }
  set_run_watcher(nullptr, nullptr);
}

TEST(JacobiDeathTest, ReportsAMatrixThatCannotConverge) {
  // A NaN spreads through every rotation: the off-diagonal sum never reaches 0.
  Dense c = Dense::Identity(3, 3);
  c(0, 1) = c(1, 0) = std::nan("");
  EXPECT_EXIT(Solve(c), testing::ExitedWithCode(1),
              "^Numerical Recipes run-time error\\.\\.\\.\nToo many iterations in routine "
              "JACOBI\n\\.\\.\\.now exiting to system\\.\\.\\.\n$");
}

TEST(EigsrtTest, SortsDecreasingTakingTheLastOfEqualValues) {
  const long n = 4;
  const fvector d = vector(1, n);
  const fmatrix v = matrix(1, n, 1, n);
  const float values[] = {1, 3, 2, 3};
  for (long k = 1; k <= n; ++k) {
    d[k] = values[k - 1];
    for (long i = 1; i <= n; ++i) v[i][k] = static_cast<float>(10 * k + i);  // column k tagged 10k
  }
  eigsrt(d, v, n);
  const float sorted[] = {3, 3, 2, 1};
  const float fromColumn[] = {4, 2, 3, 1};  // among the two 3s, column 4 comes first
  for (long k = 1; k <= n; ++k) {
    EXPECT_EQ(d[k], sorted[k - 1]);
    EXPECT_EQ(v[1][k], 10 * fromColumn[k - 1] + 1) << "column " << k;
  }
  free_matrix(v, 1, n, 1, n);
  free_vector(d, 1, n);
}

// Many more swaps than one chunk holds, and many equal values: the columns end
// where straight selection, swapping whole columns at once, puts them.
TEST(EigsrtTest, MatchesColumnByColumnSelection) {
  const long n = 700;
  const fvector d = vector(1, n);
  const fmatrix v = matrix(1, n, 1, n);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> few(0, 40);
  std::vector<float> e(static_cast<std::size_t>(n + 1));
  std::vector<std::vector<float>> w(static_cast<std::size_t>(n + 1), std::vector<float>(static_cast<std::size_t>(n + 1)));
  for (long k = 1; k <= n; ++k) {
    d[k] = e[static_cast<std::size_t>(k)] = static_cast<float>(few(rng));
    for (long i = 1; i <= n; ++i) v[i][k] = w[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = static_cast<float>(n * k + i);
  }
  for (long i = 1; i < n; ++i) {  // the textbook loop
    long k = i;
    for (long j = i + 1; j <= n; ++j)
      if (e[static_cast<std::size_t>(j)] >= e[static_cast<std::size_t>(k)]) k = j;
    if (k == i) continue;
    std::swap(e[static_cast<std::size_t>(i)], e[static_cast<std::size_t>(k)]);
    for (long r = 1; r <= n; ++r) std::swap(w[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)], w[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)]);
  }
  eigsrt(d, v, n);
  for (long k = 1; k <= n; ++k) {
    ASSERT_EQ(d[k], e[static_cast<std::size_t>(k)]) << "eigenvalue " << k;
    for (long i = 1; i <= n; ++i) ASSERT_EQ(v[i][k], w[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]) << "v[" << i << "][" << k << "]";
  }
  free_matrix(v, 1, n, 1, n);
  free_vector(d, 1, n);
}

}  // namespace
