// wavebasis --fast against a dense solve in double precision by LAPACK
// (dsyev), which shares nothing with the route (Eigen, block Lanczos): the
// built program in a temporary directory for what it prints, the route in
// process for which way it went.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "lanczos.h"
#include "kernel_paths.h"
#include "lanczos_operator.h"
#include "normalise.h"
#include "nrkit.h"
#include "parallel.h"
#include "test_hooks.h"
#include "tool_runner.h"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);

namespace {

struct Shape {
  long n, m;
  std::vector<long> samples;  // n x m, waveform by waveform
};

// The two leading eigenvectors of the correlation matrix of the samples,
// each scaled to unit energy, in double; each turned so that its largest
// component (the first of equal ones) is positive. Column p at p * m.
std::vector<double> Reference(const Shape& s, std::vector<double>* values = nullptr) {
  const long n = s.n, m = s.m;
  std::vector<double> w(s.samples.begin(), s.samples.end());
  for (long k = 0; k < n; ++k) {
    double energy = 0;
    for (long j = 0; j < m; ++j) energy += w[static_cast<std::size_t>(k * m + j)] * w[static_cast<std::size_t>(k * m + j)];
    for (long j = 0; j < m; ++j) w[static_cast<std::size_t>(k * m + j)] /= std::sqrt(energy);
  }
  std::vector<double> c(static_cast<std::size_t>(m * m), 0.0);
  for (long k = 0; k < n; ++k)
    for (long i = 0; i < m; ++i)
      for (long j = 0; j < m; ++j)
        c[static_cast<std::size_t>(i * m + j)] +=
            w[static_cast<std::size_t>(k * m + i)] * w[static_cast<std::size_t>(k * m + j)] / static_cast<double>(n);
  const int order = static_cast<int>(m);
  std::vector<double> eig(static_cast<std::size_t>(m));
  int lwork = -1, info = 0;
  double query = 0;
  dsyev_("V", "U", &order, c.data(), &order, eig.data(), &query, &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dsyev_("V", "U", &order, c.data(), &order, eig.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  std::vector<double> basis(static_cast<std::size_t>(2 * m));
  for (long p = 0; p < 2; ++p) {
    const double* v = c.data() + (m - 1 - p) * m;  // ascending
    long largest = 0;
    for (long j = 1; j < m; ++j)
      if (std::fabs(v[j]) > std::fabs(v[largest])) largest = j;
    const double sign = v[largest] < 0 ? -1.0 : 1.0;
    for (long j = 0; j < m; ++j) basis[static_cast<std::size_t>(p * m + j)] = sign * v[j];
  }
  if (values) values->assign(eig.rbegin(), eig.rend());
  return basis;
}

// The fields of a basis file, as printed.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  for (const char ch : text + "\n") {
    if (ch == '\n' || ch == '\t') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += ch;
    }
  }
  return fields;
}

// Whether `printed` is the reference value printed %6.4f: exactly, or one
// step off where the value lies within 1e-6 of the rounding boundary between.
bool PrintsAs(double reference, const std::string& printed) {
  char text[64];
  std::snprintf(text, sizeof text, "%6.4f", reference);
  if (printed == text) return true;
  const double boundary = (std::floor(reference * 1e4) + 0.5) / 1e4;
  return std::fabs(reference - boundary) < 1e-6 && std::fabs(std::strtod(printed.c_str(), nullptr) - reference) < 1.0001e-4;
}

std::vector<long> Random(long count, unsigned seed, long amplitude = 3000) {
  std::mt19937 random(seed);
  std::vector<long> samples(static_cast<std::size_t>(count));
  for (long& s : samples) s = static_cast<long>(random() % static_cast<unsigned>(2 * amplitude + 1)) - amplitude;
  return samples;
}

// Waveforms made of a few shapes each with a weight, plus a little noise:
// eigenvalues well apart, as spike sets have them.
Shape Spikes(long n, long m, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal;  // the reference takes the same samples, so its algorithm need not be fixed
  Shape s{n, m, {}};
  for (long k = 0; k < n; ++k) {
    const double a = 1 + 0.3 * normal(random), b = 0.5 * normal(random), c = 0.25 * normal(random);
    for (long j = 0; j < m; ++j) {
      const double x = static_cast<double>(j) / static_cast<double>(m);
      const double v = a * std::exp(-40 * (x - 0.3) * (x - 0.3)) + b * std::sin(6.283 * x) + c * std::cos(12.566 * x) +
                       0.05 * normal(random);
      s.samples.push_back(std::lround(4000 * v));
    }
  }
  return s;
}

// The shape's samples in a kit matrix (the caller frees it), as they are,
// and their energies as the route takes them.
struct Waveforms {
  fmatrix w;
  std::vector<double> energy;
  std::ptrdiff_t zero;  // the first row without energy, or -1
};

Waveforms RawWaveforms(const Shape& s) {
  Waveforms r{matrix(0, s.n - 1, 0, s.m - 1), std::vector<double>(static_cast<std::size_t>(s.n)), -1};
  for (long k = 0; k < s.n; ++k)
    for (long j = 0; j < s.m; ++j) r.w[k][j] = static_cast<float>(s.samples[static_cast<std::size_t>(k * s.m + j)]);
  r.zero = row_energies(r.w, s.n, s.m, r.energy.data());
  return r;
}

// One pattern on samples [from, from + width) of m, at `amplitude`.
std::vector<long> Pattern(long m, long from, long width, long amplitude) {
  std::vector<long> w(static_cast<std::size_t>(m), 0);
  for (long j = from; j < from + width; ++j) w[static_cast<std::size_t>(j)] = amplitude;
  return w;
}

// Ties, exact: one pattern `first` times, the same pattern moved to a second
// place `second` times and to a third once. With 4 and 1, lambda2 =
// lambda3, and the second vector is any of a plane; with 3 and 3, lambda1 =
// lambda2, and so are both.
Shape Tied(long m, int first, int second) {
  Shape s{first + second + 1, m, {}};
  const long third = m / 3;
  for (int r = 0; r < first + second + 1; ++r) {
    const std::vector<long> p = Pattern(m, r < first ? 0 : r < first + second ? third : 2 * third, third, 1000);
    s.samples.insert(s.samples.end(), p.begin(), p.end());
  }
  return s;
}

Shape Repeated(long n, long m) {
  Shape s = Spikes(n, m, 7);
  // The first waveform again and again: a third of the set.
  for (long k = 1; k < n / 3; ++k)
    std::copy(s.samples.begin(), s.samples.begin() + m, s.samples.begin() + k * m);
  return s;
}

struct Case {
  const char* name;
  Shape shape;
  bool dense;    // the route's dense solve gives it
  int compared;  // the vectors that the data determine: the first 2, 1 or none
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The route in process on the shape's samples and their energies.
FastReport RunInProcess(const Shape& s) {
  const Waveforms r = RawWaveforms(s);
  EXPECT_LT(r.zero, 0);
  FastReport report;
  const fmatrix b = fast_basis(r.w, r.energy.data(), s.n, s.m, 2, nullptr, &report);
  free_matrix(b, 0, 1, 0, s.m - 1);
  free_matrix(r.w, 0, s.n - 1, 0, s.m - 1);
  return report;
}

class AgreementTest : public testing::TestWithParam<Case> {};

TEST_P(AgreementTest, PrintsWhatADenseSolveInDoublePrints) {
  const Case& c = GetParam();
  TempDir dir;
  dir.Write("shape.tmp", ShapeFile(c.shape.n, c.shape.m, c.shape.samples));
  const ToolResult r = RunTool(dir, {}, ToolStart{{"--fast"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string text = dir.ReadText("basis.dat");
  const std::vector<std::string> printed = Fields(text);
  const std::vector<double> reference = Reference(c.shape);
  const long m = c.shape.m;
  ASSERT_EQ(printed.size(), static_cast<std::size_t>(2 * m));
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), m);
  for (long p = 0; p < c.compared; ++p)
    for (long i = 0; i < m; ++i)
      EXPECT_TRUE(PrintsAs(reference[static_cast<std::size_t>(p * m + i)], printed[static_cast<std::size_t>(2 * i + p)]))
          << "vector " << p + 1 << ", sample " << i + 1 << ": " << reference[static_cast<std::size_t>(p * m + i)]
          << " printed " << printed[static_cast<std::size_t>(2 * i + p)];
  EXPECT_EQ(RunInProcess(c.shape).dense, c.dense);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, AgreementTest,
    testing::Values(Case{"tiny", Shape{3, 2, {5, 0, -2, 1, 0, 7}}, true, 2},
                    Case{"short", Spikes(40, 20, 1), true, 2},
                    Case{"fewer_waveforms_than_samples", Spikes(30, 400, 2), false, 2},
                    Case{"many_more_waveforms_than_samples", Spikes(6000, 64, 3), false, 2},
                    Case{"long", Spikes(200, 800, 4), false, 2},
                    Case{"noise", Shape{500, 120, Random(500 * 120, 5)}, false, 2},
                    Case{"repeated_waveform", Repeated(900, 200), false, 2},
                    Case{"tied_second_and_third", Tied(150, 4, 1), true, 1},
                    // A single Krylov vector would see the top eigenvalue
                    // once, and give the third vector as the second.
                    Case{"tied_first_and_second", Tied(150, 3, 3), true, 0}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The sign rule: the component of largest magnitude positive, the first of
// equal ones.
TEST(SignRuleTest, TheLargestComponentIsPositive) {
  struct Row {
    std::vector<double> in, out;
  };
  for (const Row& row : {Row{{0.1, -0.9, 0.3}, {-0.1, 0.9, -0.3}}, Row{{0.1, 0.9, -0.3}, {0.1, 0.9, -0.3}},
                         Row{{-0.5, 0.5, 0.1}, {0.5, -0.5, -0.1}}, Row{{0.5, -0.5, 0.1}, {0.5, -0.5, 0.1}},
                         Row{{-0.2, 0.0, -0.7}, {0.2, -0.0, 0.7}}}) {
    std::vector<double> v = row.in;
    orient_largest_positive(v.data(), static_cast<std::ptrdiff_t>(v.size()));
    EXPECT_EQ(v, row.out);
  }
}

// Iterations cut short before they settle: the dense solve takes over and
// prints the same, where without it the vectors of a single product would be
// far off.
TEST(FallbackTest, TheProductCapHandsOverToTheDenseSolve) {
  const Shape s = Spikes(200, 240, 11);
  set_fast_product_cap(1);
  const FastReport capped = RunInProcess(s);
  set_fast_product_cap(0);
  EXPECT_TRUE(capped.dense);
  EXPECT_EQ(capped.products, 1);
  const FastReport free = RunInProcess(s);
  EXPECT_FALSE(free.dense);
  EXPECT_GT(free.products, 1);
}

TEST(FallbackTest, EigenvaluesAreTheLeadingOnes) {
  const Shape s = Spikes(150, 200, 12);
  std::vector<double> values;
  Reference(s, &values);
  const Waveforms r = RawWaveforms(s);
  const fmatrix& w = r.w;
  fvector lambda;
  const fmatrix b = fast_basis(w, r.energy.data(), s.n, s.m, 4, &lambda);
  for (long p = 0; p < 4; ++p) EXPECT_NEAR(lambda[p + 1], values[static_cast<std::size_t>(p)], 1e-6) << p;
  free_vector(lambda, 1, 4);
  free_matrix(b, 0, 3, 0, s.m - 1);
  free_matrix(w, 0, s.n - 1, 0, s.m - 1);
}

// A bad shape file gets the exact route's report, status and files.
TEST(BadInputTest, FailsAsTheExactRouteFails) {
  const std::string old = "\nan older basis\t\n";
  for (const std::string& shape :
       {std::string(), Le16({3}), ShapeFile(3, 2, {5, 0, -2}), ShapeFile(1, 1, {5}), ShapeFile(2, 3, {1, 2, 3, 0, 0, 0})}) {
    std::string seen[2][2];
    int status[2];
    for (int fast = 0; fast < 2; ++fast) {
      TempDir dir;
      if (!shape.empty()) dir.Write("shape.tmp", shape);
      dir.Write("basis.dat", old);
      const ToolResult r = RunTool(dir, {}, ToolStart{fast ? std::vector<std::string>{"--fast"} : std::vector<std::string>{}});
      status[fast] = r.status;
      seen[fast][0] = r.err;
      seen[fast][1] = dir.Read("basis.dat");
    }
    EXPECT_EQ(status[1], 1);
    EXPECT_EQ(status[0], status[1]);
    EXPECT_EQ(seen[0][0], seen[1][0]);
    EXPECT_EQ(seen[1][1], old);
  }
}

}  // namespace

namespace {

// The workers' shares of a product, with every crew size and with fewer
// threads than asked for (the system refusing some): the same vectors, to
// the roundings of the shares' sums. Run under ThreadSanitizer too.
TEST(WorkersTest, EveryCrewGivesTheSameVectors) {
  const Shape s = Spikes(301, 120, 13);
  const Waveforms r = RawWaveforms(s);
  const fmatrix& w = r.w;
  std::vector<float> first;
  for (const int workers : {1, 2, 3, 5})
    for (const int threads : {-1, 0, 1}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, thread limit " << threads);
      FastReport report;
      fmatrix b;
      {
        const TestHook count = WorkerCount(workers), limit = ThreadLimit(threads);
        b = fast_basis(w, r.energy.data(), s.n, s.m, 2, nullptr, &report);
      }
      EXPECT_FALSE(report.dense);
      const std::vector<float> got(&b[0][0], &b[0][0] + 2 * s.m);
      if (first.empty()) first = got;
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], first[i], 1e-6) << i;
      free_matrix(b, 0, 1, 0, s.m - 1);
    }
  free_matrix(w, 0, s.n - 1, 0, s.m - 1);
}

// The products on every kernel path: the same bits as the generic
// kernels, with every kind of edge (samples past the last four, waveforms
// past the last four, a column of its own past the last pair) and shared
// among workers, so that a machine's basis does not depend on its vector
// unit.
class KernelPathProductTest : public testing::TestWithParam<KernelPath> {};

TEST_P(KernelPathProductTest, GivesTheGenericKernelsBits) {
  const Shape s = Spikes(203, 131, 16);
  const Waveforms r = RawWaveforms(s);
  const fmatrix& w = r.w;
  const Eigen::MatrixXd v = Eigen::MatrixXd::Random(s.m, 3);
  const TestHook count = WorkerCount(3);
  Eigen::MatrixXd generic, here;
  {
    const KernelPathScope scope(KernelPath::kGeneric);
    ASSERT_TRUE(scope.Enter());
    CorrelationOperator op(w, r.energy.data(), s.n, s.m, 3);
    op.Serve([&] { op.Apply(v, generic); });
  }
  {
    const KernelPathScope scope(GetParam());
    ENTER_KERNEL_PATH(scope);
    CorrelationOperator op(w, r.energy.data(), s.n, s.m, 3);
    op.Serve([&] { op.Apply(v, here); });
  }
  free_matrix(w, 0, s.n - 1, 0, s.m - 1);
  ASSERT_EQ(here.size(), generic.size());
  EXPECT_EQ(std::memcmp(here.data(), generic.data(), sizeof(double) * static_cast<std::size_t>(here.size())), 0);
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, KernelPathProductTest,
                         testing::Values(KernelPath::kAvx2, KernelPath::kAvx512),
                         [](const testing::TestParamInfo<KernelPath>& p) { return KernelPathLabel(p.param); });

// The workers stand by for the products of one lead. If the lead fails
// between two (an allocation refused in its Ritz step), they must still be
// let go, and the failure reach the caller: a worker left waiting for a
// product that never comes would hang the run.
TEST(WorkersTest, ALeadThatFailsLetsItsWorkersGo) {
  const Shape s = Spikes(400, 96, 15);
  const Waveforms r = RawWaveforms(s);
  const fmatrix& w = r.w;
  const TestHook count = WorkerCount(4);
  // On a thread of its own, so that a hang ends the test instead.
  auto checks = std::async(std::launch::async, [&] {
    for (const int products : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << products << " products before the failure");
      CorrelationOperator op(w, r.energy.data(), s.n, s.m, 2);
      const Eigen::MatrixXd v = Eigen::MatrixXd::Ones(s.m, 2);
      Eigen::MatrixXd y, shared, alone;
      bool thrown = false;
      try {
        op.Serve([&] {
          for (int k = 0; k < products; ++k) op.Apply(v, y);
          throw std::bad_alloc();
        });
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      EXPECT_TRUE(thrown);
      // Served again, the same operator gives what it gives alone.
      op.Serve([&] { op.Apply(v, shared); });
      op.Apply(v, alone);
      EXPECT_LT((shared - alone).cwiseAbs().maxCoeff(), 1e-12);
    }
  });
  if (checks.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "the workers of a failed lead were never let go\n");
    std::_Exit(1);
  }
  free_matrix(w, 0, s.n - 1, 0, s.m - 1);
}

}  // namespace

namespace {

// The memory check counts the fast route's own arrays, the waveforms and a
// few vectors, not the matrices of the exact route: under an address space
// of 96 MiB, 2000 waveforms of 4096 samples (32 MiB of floats) run fast,
// where the exact route's 128 MiB matrices do not fit and it says so.
TEST(FitTest, TheFastRouteNeedsOnlyItsOwnArrays) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address-space limits cannot be probed under the sanitizers";
#endif
  if (std::getenv("WAVEBASIS_RUNNER")) GTEST_SKIP() << "POSIX resource limits";
  const Shape s = Spikes(2000, 4096, 14);
  ToolLimits limits;
  limits.addressSpaceBytes = 96L << 20;
  for (const bool fast : {false, true}) {
    TempDir dir;
    dir.Write("shape.tmp", ShapeFile(s.n, s.m, s.samples));
    const ToolResult r =
        RunTool(dir, limits, ToolStart{fast ? std::vector<std::string>{"--fast"} : std::vector<std::string>{}});
    if (fast) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("allocation failure"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
