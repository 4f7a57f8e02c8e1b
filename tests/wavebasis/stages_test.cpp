// The tool's stages in process, on the worked examples of the file formats.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <random>

#include "correlation.h"
#include "kernel_paths.h"
#include "nrkit_alloc.h"
#include "outfile.h"
#include "parallel.h"
#include "plain_reference.h"
#include "progress.h"
#include "run_watch.h"
#include "tool_runner.h"
#include "wavebasis.h"

namespace {

// Runs the stages inside a temporary directory, with a fresh run state.
class StagesTest : public testing::Test {
 protected:
  void SetUp() override {
    TemplateSize = MatchLen = 0;
    Template = BasisVectors = fmatrix{};
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(chdir(dir_.Path("").c_str()), 0);
  }
  void TearDown() override {
    if (home_[0]) {
      ASSERT_EQ(chdir(home_), 0);
    }
  }

  TempDir dir_;
  char home_[4096] = {};
};

TEST_F(StagesTest, ShapeReadTakesLittleEndianSignedSamples) {
  dir_.Write("shape.tmp", std::string("\x02\x00\x03\x00\x01\x00\xFF\xFF\x00\x80"
                                      "\x00\x00\x02\x00\xFF\x7F", 16));
  ShapeRead();
  ASSERT_EQ(TemplateSize, 2);
  ASSERT_EQ(MatchLen, 3);
  const float expected[2][3] = {{1, -1, -32768}, {0, 2, 32767}};
  for (long i = 0; i < 2; ++i)
    for (long j = 0; j < 3; ++j) EXPECT_EQ(Template[i][j], expected[i][j]) << i << "," << j;
  free_matrix(Template, 0, 1, 0, 2);
}

// Every sample lands in its place whatever the workers that read the file
// (each a run of chunks, ending inside a chunk and a waveform).
TEST_F(StagesTest, ShapeReadCrossesItsReadBlocks) {
  // More samples than one read block holds, each distinct; more than 32767
  // of them per waveform, so the count must be read unsigned.
  const long n = 3, m = 40009;
  std::vector<long> samples;
  for (long k = 0; k < n * m; ++k) samples.push_back(k % 65536 - 32768);
  dir_.Write("shape.tmp", ShapeFile(n, m, samples));
  for (const int workers : {1, 2, 3, 7}) {
    set_worker_count(workers);
    ShapeRead();
    set_worker_count(0);
    ASSERT_EQ(TemplateSize, n);
    ASSERT_EQ(MatchLen, m);
    for (long k = 0; k < n * m; ++k)
      ASSERT_EQ(Template[k / m][k % m], static_cast<float>(samples[static_cast<std::size_t>(k)]))
          << k << ", " << workers << " workers";
    free_matrix(Template, 0, n - 1, 0, m - 1);
  }
}

std::string Written(const TempDir& dir, std::initializer_list<float> first,
                    std::initializer_list<float> second) {
  MatchLen = static_cast<long>(first.size());
  BasisVectors = matrix(0, 1, 0, MatchLen - 1);
  long i = 0;
  for (float v : first) BasisVectors[0][i++] = v;
  i = 0;
  for (float v : second) BasisVectors[1][i++] = v;
  BasisWrite();
  free_matrix(BasisVectors, 0, 1, 0, MatchLen - 1);
  return dir.Read("basis.dat");
}

TEST_F(StagesTest, BasisWriteFormatsEachRecord) {
  EXPECT_EQ(Written(dir_, {0.6f, 0.8f}, {0.8f, -0.6f}),
            "\n0.6000\t0.8000\t\n0.8000\t-0.6000\t");
  EXPECT_EQ(Written(dir_, {-0.00004f, 1.0f, 0.12345f}, {-1.0f, 0.00006f, -0.99996f}),
            "\n-0.0000\t-1.0000\t\n1.0000\t0.0001\t\n0.1235\t-1.0000\t");
}

class StagesPathTest : public StagesTest, public testing::WithParamInterface<KernelPath> {
 protected:
  void SetUp() override {
    ENTER_KERNEL_PATH(path_);
    StagesTest::SetUp();
  }

 private:
  KernelPathScope path_{GetParam()};
};
INSTANTIATE_KERNEL_PATHS(StagesPathTest);

TEST_P(StagesPathTest, BasisFileIsWhatThePlainLoopsGive) {
  std::mt19937 rng(17);
  struct Size { long n, m; };
  for (const Size s : {Size{50, 2}, Size{300, 7}, Size{1000, 33}, Size{4000, 64}, Size{500, 129},
                       Size{300, 200}}) {
    // Three shapes with random amplitudes and noise: clear leading vectors.
    std::vector<long> samples;
    for (long k = 0; k < s.n; ++k) {
      const long shape = static_cast<long>(rng() % 3), amplitude = 1000 + static_cast<long>(rng() % 5000);
      for (long j = 0; j < s.m; ++j) {
        const double x = static_cast<double>(j) / static_cast<double>(s.m);
        const double f = shape == 0 ? std::sin(6 * x) : shape == 1 ? std::exp(-30 * (x - 0.3) * (x - 0.3)) : x;
        samples.push_back(std::lround(static_cast<double>(amplitude) * f) + static_cast<long>(rng() % 201) - 100);
      }
    }
    dir_.Write("shape.tmp", ShapeFile(s.n, s.m, samples));
    ShapeRead();
    const fmatrix raw = matrix(0, s.n - 1, 0, s.m - 1), v = matrix(1, s.m, 1, s.m);
    const fvector d = vector(1, s.m);
    for (long k = 0; k < s.n; ++k)
      for (long j = 0; j < s.m; ++j) raw[k][j] = Template[k][j];
    int nrot = 0;
    const std::string plain = basis_reference(raw, s.n, s.m, d, v, &nrot);
    free_vector(d, 1, s.m);
    free_matrix(v, 1, s.m, 1, s.m);
    free_matrix(raw, 0, s.n - 1, 0, s.m - 1);
    TemplateNorm();
    Wavebasis();
    BasisWrite();
    EXPECT_EQ(dir_.Read("basis.dat"), plain) << s.n << " x " << s.m;
    FreeNrMem();
  }
}

// Shape file of n random waveforms of m samples.
std::string RandomShape(long n, long m, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<long> samples;
  for (long k = 0; k < n * m; ++k) samples.push_back(static_cast<long>(rng() % 20001) - 10000);
  return ShapeFile(n, m, samples);
}

// The kit storage of a whole run of n x m with the workers worker_count
// gives now, in bytes, as the stages make it, and the solver's own arrays
// beside it (one worker: no thread stacks).
std::size_t RunBytes(long n, long m) {
  const auto N = static_cast<std::size_t>(n), M = static_cast<std::size_t>(m);
  const auto floats = [](std::ptrdiff_t count) { return 4 * static_cast<std::size_t>(count); };
  return 8 * N + 4 * N * M + 2 * (8 * M + 4 * M * M) + 16 + 8 * M + 4 * M +
         floats(correlation_pack_floats(n, m)) + 2 * 4 * M + floats(jacobi_pack_floats(m)) + jacobi_heap_bytes(m);
}

class MemoryTest : public StagesTest {
 protected:
  void TearDown() override {
    limit_workers(0);
    set_worker_count(0);
    kit_set_budget(SIZE_MAX);
    StagesTest::TearDown();
  }
};

// Where the workers' copies of 9 workers would not fit but one worker's
// would, the run takes fewer workers, and the same bytes; one byte less,
// and the kit reports the first array that cannot be had.
TEST_F(MemoryTest, FewerWorkersWhereTheirCopiesWouldNotFit) {
  const long n = 3000, m = 330;  // the solver's threads too
  const std::string shape = RandomShape(n, m, 8);
  dir_.Write("shape.tmp", shape);
  ShapeRead();
  TemplateNorm();
  Wavebasis();
  BasisWrite();
  FreeNrMem();
  const std::string expected = dir_.Read("basis.dat");

  set_worker_count(1);
  const std::size_t oneWorker = RunBytes(n, m);
  set_worker_count(9);
  ASSERT_GT(RunBytes(n, m), oneWorker);
  kit_set_budget(oneWorker);
  dir_.Write("basis.dat", "");
  ShapeRead();
  EXPECT_EQ(worker_count(1e12), 1);
  TemplateNorm();
  Wavebasis();
  BasisWrite();
  FreeNrMem();
  EXPECT_EQ(dir_.Read("basis.dat"), expected);

  limit_workers(0);
  kit_set_budget(oneWorker - 1);
  EXPECT_EXIT(ShapeRead(), testing::ExitedWithCode(1),
              "^Numerical Recipes run-time error\\.\\.\\.\nallocation failure in vector\\(\\)\n");
}

class InterruptedWriteTest : public StagesTest, public testing::WithParamInterface<int> {};

int g_signal = 0;

TEST_P(InterruptedWriteTest, RemovesTheTemporaryFileAndKeepsTheOldOne) {
  dir_.Write("basis.dat", "old");
  g_signal = GetParam();
  EXPECT_EXIT(
      {
        std::signal(g_signal, SIG_DFL);  // as from a terminal, whatever ran the tests
        output_test_hooks.beforeMove = [] { std::raise(g_signal); };
        OutputReplace("basis.dat", "a new text");
        std::exit(4);  // never raised: the temporary was not used
      },
      testing::KilledBySignal(g_signal), "");
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"basis.dat"});
  EXPECT_EQ(dir_.Read("basis.dat"), "old");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWriteTest,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(sigabbrev_np(p.param));
                         });

// The kit's report, made while the progress line shows on a terminal,
// starts on a clean line: the line is erased first.
TEST(KitReportTest, StartsOnACleanLine) {
  int master = -1, terminal = -1;
  ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(terminal, 2) < 0) _exit(9);
    static std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    progress_test_hooks.now = [] { return now; };
    progress_start();
    now += std::chrono::seconds(2);  // past the quiet start
    run_watch("solver", 1, 0.5);
    nrerror("allocation failure in vector()");
  }
  close(terminal);
  std::string shown;
  char buffer[512];
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(got));
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  const std::string line = "wavebasis: solver, sweep 1, 50%";
  EXPECT_EQ(shown, "\r" + line + "\r" + std::string(line.size(), ' ') + "\r" +
                       "Numerical Recipes run-time error...\r\nallocation failure in vector()\r\n"
                       "...now exiting to system...\r\n");
}

}  // namespace
