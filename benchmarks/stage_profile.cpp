// stage_profile: each stage of a wavebasis run, timed in process, beside the
// floor that this machine sets for it.
//
//   stage_profile [--cases a,b,e,c] [--runs 5] [--path generic|avx2|avx512]
//                 [--pair close|apart|measure] [--alternate close,apart,...]
//                 [--fast]
//
// For each case (the sizes of bench.py, the same synthetic files) it runs the
// tool's stages, in order, `runs` times in a fresh directory, each run in a
// process of its own as the tool's is, and prints the
// median and the best of each stage, the ratio of the median to its floor.
// A stage's floor is its own operation count (bytes, products, rotations)
// at the peak this program measures first, on one core, times the cores the
// stages may use (the affinity mask: run it under taskset as the benchmark
// does). Peaks measured: multiplies and adds a second at 256 and 512 bits,
// widening int16 samples, double divides, float divides and square roots,
// and reading and writing the page cache.
//
// --fast profiles the fast route instead. It takes each waveform's energy
// in place of the scaling (the samples read once). Its iterations' floor is
// their passes over the waveforms, one a block product, at the streaming
// bandwidth measured here (every usable core reading a 256 MiB array); the
// line below the table splits them into the products and the rest (the
// basis, the projection, the Ritz vectors, on the caller's thread), beside
// the rest's multiply-adds in double at 256 bits on one core.
//
// The write's floor is basis.dat's bytes put in its place again by the
// least a safe replacement does (open the old, make the new, write, close,
// rename), timed beside each run's write: just after it in even runs, just
// before it in odd ones, as the first replacement after the computation
// was measured to cost the more.
//
// --alternate times the solver alone instead, on each case's one matrix,
// with the solver's answer below order 320 (whether the second worker runs
// close to the first) alternated call by call, `runs` rounds: this host
// moves its virtual cores, so schedules timed minutes apart do not compare.
// It prints each answer's best, first quartile and median, and fails if
// the answers do not give the same bits.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*,
// which its uninitialised-value warnings take for a real read.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "basis.h"
#include "lanczos.h"
#include "nrkit.h"
#include "parallel.h"
#include "simd.h"
#include "wavebasis.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Best of a few timings of f, which does `ops` operations: operations a second.
template <typename F>
double Rate(double ops, F f) {
  double best = 1e30;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  return ops / best;
}


constexpr long kIters = 1 << 22;
constexpr int kChains = 12;  // independent chains: enough to cover every latency here

#define WB_PEAK_TARGET __attribute__((target("avx2,avx512f,avx512vl,avx512bw")))
#define WB_PEAK_TARGET_AVX2 __attribute__((target("avx2")))


// kIters rounds of kChains multiplies (kind 0), adds (1) or both (2: the
// products that a multiply-then-add makes, unfused) of vectors V, from and
// back to `state` (2 * kChains vectors). One body, built for AVX2 alone and
// for AVX-512, so that a processor without AVX-512 runs the first (and
// takes its 256-bit peaks for the 512-bit ones: they are its widest).
template <typename V, int kind>
WB_ALWAYS_INLINE void ArithBody(float* state) {
  constexpr std::size_t half = kChains * sizeof(V) / sizeof(float);
  V a[kChains], b[kChains], m;
  std::memcpy(a, state, sizeof a);
  std::memcpy(b, state + half, sizeof b);
  std::memcpy(&m, state, sizeof m);
  for (long i = 0; i < kIters; ++i) {
#pragma GCC unroll 16
    for (int c = 0; c < kChains; ++c) {
      if (kind != 1) a[c] = a[c] * m;
      if (kind != 0) b[c] = b[c] + m;
    }
  }
  std::memcpy(state, a, sizeof a);
  std::memcpy(state + half, b, sizeof b);
}
template <typename V, int kind>
WB_PEAK_TARGET_AVX2 void ArithLoop256(float* state) { ArithBody<V, kind>(state); }
template <typename V, int kind>
WB_PEAK_TARGET void ArithLoop(float* state) { ArithBody<V, kind>(state); }

// Lanes a second of ArithLoop, one core.
template <typename V, int kind>
double ArithRate() {
  constexpr int lanes = sizeof(V) / sizeof(float);
  std::vector<float> state(2 * kChains * lanes, 1.0f);
  return Rate(static_cast<double>(kIters) * kChains * lanes, [&] {
    if (lanes == 8)
      ArithLoop256<V, kind>(state.data());
    else
      ArithLoop<V, kind>(state.data());
  });
}

// NAME(fs, ds, dbl, sqrt): kIters / 8 rounds of 8 chains of divides (float
// or double) or float square roots at one width (intrinsics of prefix P,
// FL floats and DL doubles a vector), from and back to fs and ds (8 vectors
// of each). A macro, as the intrinsics' names carry the width.
#define WB_DIVIDE_LOOP(NAME, TARGET, P, F, D, FL, DL)                                                   \
  TARGET void NAME(float* fs, double* ds, bool dbl, bool sqrt) {                                         \
    constexpr int chains = 8;                                                                            \
    F f[chains];                                                                                         \
    D d[chains];                                                                                         \
    for (int c = 0; c < chains; ++c) f[c] = P##_loadu_ps(fs + FL * c), d[c] = P##_loadu_pd(ds + DL * c); \
    const F one = f[0];                                                                                  \
    const D oneD = d[0];                                                                                 \
    for (long i = 0; i < kIters / 8; ++i)                                                                \
      for (int c = 0; c < chains; ++c) {                                                                 \
        if (dbl)                                                                                         \
          d[c] = P##_div_pd(oneD, d[c]);                                                                 \
        else if (sqrt)                                                                                   \
          f[c] = P##_sqrt_ps(f[c]);                                                                      \
        else                                                                                             \
          f[c] = P##_div_ps(one, f[c]);                                                                  \
      }                                                                                                  \
    for (int c = 0; c < chains; ++c) P##_storeu_ps(fs + FL * c, f[c]), P##_storeu_pd(ds + DL * c, d[c]); \
  }
WB_DIVIDE_LOOP(DivideLoop256, WB_PEAK_TARGET_AVX2, _mm256, __m256, __m256d, 8, 4)
WB_DIVIDE_LOOP(DivideLoop, WB_PEAK_TARGET, _mm512, __m512, __m512d, 16, 8)
#undef WB_DIVIDE_LOOP

// Lanes a second of DivideLoop, one core.
double DivideRate(bool dbl, bool sqrt) {
  std::vector<float> fs(8 * 16, 1.0f);
  std::vector<double> ds(8 * 8, 1.0);
  if (!cpu_has_avx512())
    return Rate(static_cast<double>(kIters / 8) * 8 * (dbl ? 4 : 8), [&] { DivideLoop256(fs.data(), ds.data(), dbl, sqrt); });
  return Rate(static_cast<double>(kIters / 8) * 8 * (dbl ? 8 : 16), [&] { DivideLoop(fs.data(), ds.data(), dbl, sqrt); });
}

// NAME(in, out, reps): `reps` times, 4096 samples widened from int16 to
// float in cache, W samples a step: the int16s in a vector of type I (load
// L), widened by P's intrinsics.
#define WB_WIDEN_LOOP(NAME, TARGET, P, I, L, W)                                   \
  TARGET void NAME(const std::int16_t* in, float* out, long reps) {               \
    for (long r = 0; r < reps; ++r) {                                             \
      for (std::size_t j = 0; j < 4096; j += W) {                                 \
        const I s = L(reinterpret_cast<const I*>(in + j));                        \
        P##_storeu_ps(out + j, P##_cvtepi32_ps(P##_cvtepi16_epi32(s)));           \
      }                                                                           \
      __asm__ volatile("" ::"r"(out) : "memory");                                 \
    }                                                                             \
  }
WB_WIDEN_LOOP(WidenLoop256, WB_PEAK_TARGET_AVX2, _mm256, __m128i, _mm_loadu_si128, 8)
WB_WIDEN_LOOP(WidenLoop, WB_PEAK_TARGET, _mm512, __m256i, _mm256_loadu_si256, 16)
#undef WB_WIDEN_LOOP

// Samples a second of WidenLoop, one core.
double WidenRate() {
  std::vector<std::int16_t> in(4096, 3);
  std::vector<float> out(4096);
  const long reps = kIters / 256;
  if (!cpu_has_avx512()) return Rate(static_cast<double>(reps) * 4096, [&] { WidenLoop256(in.data(), out.data(), reps); });
  return Rate(static_cast<double>(reps) * 4096, [&] { WidenLoop(in.data(), out.data(), reps); });
}

// Bytes a second read from (or written to) the page cache: a 64 MiB file,
// read whole into one buffer that is touched beforehand.
double PageCacheRate(bool write) {
  const std::size_t bytes = 64u << 20;
  std::vector<char> buf(bytes, 1);
  char name[] = "/tmp/stage-profile-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0 || ::write(fd, buf.data(), bytes) != static_cast<ssize_t>(bytes)) std::exit(2);
  const double rate = Rate(static_cast<double>(bytes), [&] {
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t got = write ? pwrite(fd, buf.data() + done, bytes - done, static_cast<off_t>(done))
                                : pread(fd, buf.data() + done, bytes - done, static_cast<off_t>(done));
      if (got <= 0) std::exit(2);
      done += static_cast<std::size_t>(got);
    }
  });
  close(fd);
  unlink(name);
  return rate;
}

struct Peaks {
  double mul256, add256, both256, mul512, add512, both512;  // lanes a second, one core
  double widen, divD, divF, sqrtF;                           // the same
  double readBytes, writeBytes;                              // bytes a second
  double streamBytes;                                        // bytes a second from memory, every usable core
};


// Bytes a second that the usable cores read from memory together: each sums
// its share of a 256 MiB array of floats, in 8 lanes.
double StreamRate() {
  const std::size_t floats = 64u << 20;
  std::vector<float> data(floats, 1.0f);
  const int workers = usable_cpus();
  std::vector<double> sums(static_cast<std::size_t>(workers) * 8);
  const double rate = Rate(4.0 * static_cast<double>(floats), [&] {
    run_workers(workers, [&](int t, int w) {
      const std::size_t from = floats / static_cast<std::size_t>(w) * static_cast<std::size_t>(t);
      const std::size_t to = t + 1 == w ? floats : from + floats / static_cast<std::size_t>(w);
      float lanes[8] = {};
      for (std::size_t i = from; i + 8 <= to; i += 8)
        for (std::size_t l = 0; l < 8; ++l) lanes[l] += data[i + l];
      for (std::size_t l = 0; l < 8; ++l) sums[static_cast<std::size_t>(t) * 8 + l] = static_cast<double>(lanes[l]);
    });
  });
  double total = 0;
  for (double v : sums) total += v;
  if (total < 0) std::exit(2);  // keeps the sums
  return rate;
}

Peaks MeasurePeaks() {
  Peaks p{};
  p.mul256 = ArithRate<v8sf, 0>(), p.add256 = ArithRate<v8sf, 1>(), p.both256 = ArithRate<v8sf, 2>();
  if (cpu_has_avx512())
    p.mul512 = ArithRate<v16sf, 0>(), p.add512 = ArithRate<v16sf, 1>(), p.both512 = ArithRate<v16sf, 2>();
  else
    p.mul512 = p.mul256, p.add512 = p.add256, p.both512 = p.both256;
  p.widen = WidenRate();
  p.divD = DivideRate(true, false), p.divF = DivideRate(false, false), p.sqrtF = DivideRate(false, true);
  p.readBytes = PageCacheRate(false), p.writeBytes = PageCacheRate(true);
  p.streamBytes = StreamRate();
  return p;
}

struct Case {
  char name;
  long n, m;
};
const Case kCases[] = {{'a', 65535, 64}, {'b', 20000, 256}, {'c', 5000, 1024}, {'d', 100, 32},
                       {'e', 65535, 256}, {'f', 5000, 2048}, {'g', 2000, 4096}};

constexpr int kStages = 6;
const char* const kStageNames[kStages] = {"read+widen", "scale", "correlation", "solver", "sort", "write"};

// Seconds to put basis.dat's bytes in place of basis.dat by the least that
// a safe replacement does: the old file opened and its mode read, a new one
// made, written, closed, and moved over the old. Timed beside each run's
// write, as the write is timed: the same directory, an old file of the same
// bytes written as lately (a rename over a file with data costs the file
// system far more than one over an empty file).
double ReplaceSeconds() {
  struct stat written {};
  if (stat("basis.dat", &written) != 0) std::exit(2);
  const std::string text(static_cast<std::size_t>(written.st_size), '0');
  const auto t0 = Clock::now();
  struct stat st {};
  const int old = open("basis.dat", O_WRONLY);
  const int fd = open("basis.dat.new", O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (old < 0 || fstat(old, &st) != 0 || fd < 0 ||
      ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0 ||
      close(old) != 0 || rename("basis.dat.new", "basis.dat") != 0)
    std::exit(2);
  return Seconds(t0, Clock::now());
}

// Runs `run` in a child process, which fills out[0..count-1], and hands
// the parent the same: each run starts in a process of its own, as the
// tool's does. A run in a process that had run before was slower on this
// machine: the products of a 20000 x 256 run took 1.1 ms each, against 0.8
// in the first run of a process.
template <typename Run>
void InChild(double* out, std::size_t count, const Run& run) {
  const std::size_t bytes = sizeof(double) * count;
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) std::exit(2);
  if (child == 0) {
    close(fds[0]);
    run(out);
    _exit(::write(fds[1], out, bytes) == static_cast<ssize_t>(bytes) ? 0 : 1);
  }
  close(fds[1]);
  std::size_t got = 0;
  char* to = reinterpret_cast<char*>(out);
  while (got < bytes) {
    const ssize_t n = read(fds[0], to + got, bytes - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != bytes) std::exit(2);
}

// One run of the tool's stages on shape.tmp here, the seconds of each; the
// solver's rotations in *rotations; and the write's floor (ReplaceSeconds)
// in *replace, timed just before the write where `replaceFirst` (the first
// to replace the file after the computation pays more), else just after.
void RunOnce(double* seconds, int* rotations, bool replaceFirst, double* replace) {
  RunState run;
  const auto t0 = Clock::now();
  ShapeRead(run);
  const auto t1 = Clock::now();
  TemplateNorm(run);
  const auto t2 = Clock::now();
  // Wavebasis(run), step by step.
  const BasisArrays w = basis_correlate(run.Template, run.TemplateSize, run.MatchLen);
  const auto t3 = Clock::now();
  *rotations = basis_solve(w, run.MatchLen);
  const auto t4 = Clock::now();
  run.BasisVectors = basis_sort(w, run.MatchLen, nullptr);
  if (replaceFirst) *replace = ReplaceSeconds();
  const auto t5 = Clock::now();
  BasisWrite(run);
  const auto t6 = Clock::now();
  FreeNrMem(run);
  if (!replaceFirst) *replace = ReplaceSeconds();
  const Clock::time_point t[] = {t0, t1, t2, t3, t4, t5, t6};
  for (int s = 0; s < kStages; ++s) seconds[s] = Seconds(t[s], t[s + 1]);
}

// The solver alone on this directory's matrix, `rounds` times with each
// probe answer in `answers` (1 close, 0 apart, -1 measured), alternated call
// by call. False if two answers gave different bits.
bool AlternateSolver(const std::vector<int>& answers, int rounds) {
  RunState run;
  ShapeRead(run);
  TemplateNorm(run);
  const long m = run.MatchLen;
  const BasisArrays w = basis_correlate(run.Template, run.TemplateSize, run.MatchLen);
  const std::size_t cells = static_cast<std::size_t>(m * m);
  const std::vector<float> matrix(&w.corr[1][1], &w.corr[1][1] + cells);
  std::vector<float> first;  // the first answer's eigenvectors, then eigenvalues
  std::vector<std::vector<double>> times(answers.size());
  bool same = true;
  for (int r = 0; r < rounds; ++r)
    for (std::size_t k = 0; k < answers.size(); ++k) {
      std::copy(matrix.begin(), matrix.end(), &w.corr[1][1]);
      set_workers_close(answers[k]);
      const auto t0 = Clock::now();
      basis_solve(w, m);
      times[k].push_back(Seconds(t0, Clock::now()));
      std::vector<float> got(&w.vec[1][1], &w.vec[1][1] + cells);
      got.insert(got.end(), &w.val[1], &w.val[1] + m);
      if (first.empty()) first = got;
      same = same && std::memcmp(first.data(), got.data(), sizeof(float) * got.size()) == 0;
    }
  run.BasisVectors = basis_sort(w, m, nullptr);
  FreeNrMem(run);
  const char* names[] = {"measure", "apart", "close"};
  double firstMedian = 0;
  for (std::size_t k = 0; k < answers.size(); ++k) {
    std::vector<double>& t = times[k];
    std::sort(t.begin(), t.end());
    const double median = t[t.size() / 2];
    if (k == 0) firstMedian = median;
    std::printf("  solver, %-8s best %9.3f  quartile %9.3f  median %9.3f ms  median / first's %6.3f\n",
                names[answers[k] + 1], t[0] * 1e3, t[t.size() / 4] * 1e3, median * 1e3, median / firstMedian);
  }
  if (!same) std::printf("  the answers gave different bits\n");
  return same;
}

// Floors of the stages of an n x m run with `rotations`, on `cores` cores,
// whose file was put in place by the primitives in `replace` seconds.
void Floors(const Peaks& p, double n, double m, double rotations, int cores, double replace, double* floor) {
  const double k = cores;
  const double samples = n * m;
  // Read: the file from the page cache (one reader), then widened on every core.
  floor[0] = (4 + 2 * samples) / p.readBytes + samples / (p.widen * k);
  // Scale: a double multiply and add a sample for the energy, and a divide;
  // or its bytes, each sample read and written once, at the streaming
  // bandwidth of the usable cores: whichever takes longer.
  floor[1] = std::max(std::max(samples / (p.both512 / 2), samples / p.divD) / k, 8 * samples / p.streamBytes);
  // Correlation: the triangle's products, each multiplied then added at 512
  // bits; then m^2 divides by the count.
  floor[2] = n * m * (m + 1) / 2 / (p.both512 * k) + m * m / (p.divF * k);
  // Solver: each rotation turns m - 2 pairs of the matrix and m of V, four
  // multiplies and four adds a pair; its parameters are three divides and two
  // square roots, in lanes. Whichever is longer.
  const double arith = rotations * (2 * m - 2) * 4 / (p.both512 * k);
  const double params = rotations * (3 / p.divF + 2 / p.sqrtF) / k;
  floor[3] = std::max(arith, params);
  // Sort: the selection's m^2 / 2 comparisons, at 512 bits on one core.
  floor[4] = m * m / 2 / p.add512;
  // Write: its bytes made a file in place of the old by the primitives.
  floor[5] = replace;
}

std::string ModelName() {
  std::FILE* f = popen("lscpu 2>/dev/null", "r");
  std::string name = "unknown";
  if (!f) return name;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "Model name:", 11) == 0) {
      const char* v = line + 11;
      while (*v == ' ') ++v;
      name.assign(v, std::strcspn(v, "\n"));
    }
  }
  pclose(f);
  return name;
}

// The table of a case's stages: each one's median and best time beside its
// floor, and their sums. A floor of 0 (a stage with nothing to bound it)
// gets no ratio.
void PrintStages(const char* const* names, std::vector<std::vector<double>>& times, const double* floor) {
  std::printf("  %-12s %10s %10s %10s %8s\n", "stage", "median ms", "best ms", "floor ms", "ratio");
  double total = 0, totalBest = 0, totalFloor = 0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    std::vector<double>& t = times[k];
    std::sort(t.begin(), t.end());
    const double med = t[t.size() / 2];
    total += med, totalBest += t[0], totalFloor += floor[k];
    std::printf("  %-12s %10.3f %10.3f %10.3f %8.1f\n", names[k], med * 1e3, t[0] * 1e3, floor[k] * 1e3,
                floor[k] > 0 ? med / floor[k] : 0.0);
  }
  std::printf("  %-12s %10.3f %10.3f %10.3f %8.1f\n", "all", total * 1e3, totalBest * 1e3, totalFloor * 1e3,
              total / totalFloor);
}

// Each stage of case c, `runs` times here, beside its floor.
void ProfileCase(const Case& c, int runs, const Peaks& p, int cores) {
  std::vector<std::vector<double>> times(kStages);
  std::vector<double> replaces;
  int rotations = 0;
  for (int r = 0; r < runs; ++r) {
    double got[kStages + 2];  // the stages, the rotations, the replacement
    InChild(got, kStages + 2, [&](double* out) {
      int turns = 0;
      RunOnce(out, &turns, r % 2 == 1, &out[kStages + 1]);
      out[kStages] = turns;
    });
    rotations = static_cast<int>(got[kStages]);
    replaces.push_back(got[kStages + 1]);
    for (int k = 0; k < kStages; ++k) times[static_cast<std::size_t>(k)].push_back(got[k]);
  }
  double floor[kStages];
  Floors(p, static_cast<double>(c.n), static_cast<double>(c.m), rotations, cores, Median(replaces), floor);
  std::printf("\ncase %c %ld x %ld: %d rotations, median of %d runs\n", c.name, c.n, c.m, rotations, runs);
  PrintStages(kStageNames, times, floor);
}

constexpr int kFastStages = 4;
const char* const kFastStageNames[kFastStages] = {"read+widen", "energies", "iterations", "write"};

// Each stage of the fast route on case c, `runs` times here, beside its
// floor.
void ProfileFast(const Case& c, int runs, const Peaks& p, int cores) {
  std::vector<std::vector<double>> times(kFastStages);
  std::vector<double> products, rest;  // the iterations' two parts
  std::vector<double> replaces;
  FastReport report;
  for (int r = 0; r < runs; ++r) {
    // The stages, the products' and the rest's seconds, the replacement,
    // and the report.
    double got[kFastStages + 7];
    InChild(got, kFastStages + 7, [&](double* out) {
      RunState run;
      run.FastSolver = true;
      FastReport own;
      const auto t0 = Clock::now();
      ShapeRead(run);
      const auto t1 = Clock::now();
      TemplateNorm(run);
      const auto t2 = Clock::now();
      run.BasisVectors = fast_basis(run.Template, run.Energies.data(), run.TemplateSize, run.MatchLen, 2, nullptr, &own);
      if (r % 2 == 1) out[kFastStages + 2] = ReplaceSeconds();
      const auto t3 = Clock::now();
      BasisWrite(run);
      const auto t4 = Clock::now();
      FreeNrMem(run);
      if (r % 2 == 0) out[kFastStages + 2] = ReplaceSeconds();
      const double s[kFastStages] = {Seconds(t0, t1), Seconds(t1, t2), Seconds(t2, t3), Seconds(t3, t4)};
      std::copy(s, s + kFastStages, out);
      out[kFastStages] = own.product_seconds;
      out[kFastStages + 1] = Seconds(t2, t3) - own.product_seconds;
      out[kFastStages + 3] = own.products;
      out[kFastStages + 4] = static_cast<double>(own.block);
      out[kFastStages + 5] = own.small_multiply_adds;
      out[kFastStages + 6] = own.dense ? 1 : 0;
    });
    for (int k = 0; k < kFastStages; ++k) times[static_cast<std::size_t>(k)].push_back(got[k]);
    products.push_back(got[kFastStages]);
    rest.push_back(got[kFastStages + 1]);
    replaces.push_back(got[kFastStages + 2]);
    report.products = static_cast<int>(got[kFastStages + 3]);
    report.block = static_cast<std::ptrdiff_t>(got[kFastStages + 4]);
    report.small_multiply_adds = got[kFastStages + 5];
    report.dense = got[kFastStages + 6] > 0;
  }
  double exact[kStages];
  Floors(p, static_cast<double>(c.n), static_cast<double>(c.m), 0, cores, Median(replaces), exact);
  // The iterations: their passes over the waveforms (4 bytes a sample), each
  // at the streaming bandwidth.
  const double passes = report.products;
  const double streamed = passes * 4 * static_cast<double>(c.n) * static_cast<double>(c.m) / p.streamBytes;
  // The energies: a double multiply and add a sample, or the samples read
  // once at the streaming bandwidth, whichever takes longer.
  const double samples = static_cast<double>(c.n) * static_cast<double>(c.m);
  const double energies = std::max(samples / (p.both512 / 2) / cores, 4 * samples / p.streamBytes);
  const double floor[kFastStages] = {exact[0], energies, streamed, exact[5]};
  std::printf("\ncase %c %ld x %ld, fast: %d products of %td vectors%s, median of %d runs\n", c.name, c.n, c.m,
              report.products, report.block, report.dense ? ", then the dense solve" : "", runs);
  PrintStages(kFastStageNames, times, floor);
  std::printf("  the iterations' products %.3f ms, the rest %.3f ms (its multiply-adds, at the double peak of one "
              "core: %.3f ms)\n",
              Median(products) * 1e3, Median(rest) * 1e3,
              report.small_multiply_adds / (p.both256 / 2) * 1e3);
}

void Usage() {
  std::fprintf(stderr, "usage: stage_profile [--cases a,b,e,c] [--runs 5] [--path generic|avx2|avx512]\n"
               "       [--pair close|apart|measure] [--alternate close,apart,measure] [--fast]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string cases = "a,b,e,c";
  int runs = 5;
  std::vector<int> alternate;  // probe answers, if the solver alone is timed
  bool fast = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fast") {
      fast = true;
      continue;
    }
    if (i + 1 >= argc) Usage();
    const std::string value = argv[++i];
    if (arg == "--cases") {
      cases = value;
    } else if (arg == "--runs") {
      runs = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--pair") {  // below order 320: the second worker's probe answered
      set_workers_close(value == "close" ? 1 : value == "apart" ? 0 : -1);
    } else if (arg == "--alternate") {
      for (std::size_t at = 0; at < value.size();) {
        std::size_t end = value.find(',', at);
        if (end == std::string::npos) end = value.size();
        const std::string answer = value.substr(at, end - at);
        if (answer != "close" && answer != "apart" && answer != "measure") Usage();
        alternate.push_back(answer == "close" ? 1 : answer == "apart" ? 0 : -1);
        at = end + 1;
      }
    } else if (arg == "--path") {
      set_kernel_path(value == "generic" ? KernelPath::kGeneric : value == "avx2" ? KernelPath::kAvx2 : KernelPath::kAvx512);
    } else {
      Usage();
    }
  }
  const int cores = usable_cpus();
  const char* paths[] = {"generic", "AVX2", "AVX-512"};
  std::printf("processor: %s; %d cores usable; kernels: %s\n", ModelName().c_str(), cores,
              paths[static_cast<int>(kernel_path())]);
  char root[] = "/tmp/stage-profile-XXXXXX";
  if (!mkdtemp(root)) return 2;
  const Peaks p = MeasurePeaks();
  std::printf("peaks, one core (G lanes/s): mul256 %.1f add256 %.1f mul+add256 %.1f | mul512 %.1f add512 %.1f "
              "mul+add512 %.1f\n",
              p.mul256 / 1e9, p.add256 / 1e9, p.both256 / 1e9, p.mul512 / 1e9, p.add512 / 1e9, p.both512 / 1e9);
  std::printf("  widen int16 %.1f G/s; divide double %.2f, float %.2f, sqrt float %.2f G lanes/s; "
              "page cache read %.1f GB/s, write %.1f GB/s; memory read, every core, %.1f GB/s\n",
              p.widen / 1e9, p.divD / 1e9, p.divF / 1e9, p.sqrtF / 1e9, p.readBytes / 1e9, p.writeBytes / 1e9,
              p.streamBytes / 1e9);
  char home[4096];
  if (!getcwd(home, sizeof home)) return 2;
  bool differed = false;
  for (std::size_t at = 0; at < cases.size(); at += 2) {
    const Case* c = nullptr;
    for (const Case& k : kCases)
      if (k.name == cases[at]) c = &k;
    if (!c) Usage();
    const std::string dir = std::string(root) + "/" + c->name;
    const std::string make = "mkdir -p " + dir + " && cd " + dir + " && " WAVEBASIS_SHAPEGEN " " +
                             std::to_string(c->n) + " " + std::to_string(c->m) + " 1";
    if (std::system(make.c_str()) != 0) return 2;
    if (chdir(dir.c_str()) != 0) return 2;
    if (fast) {
      ProfileFast(*c, runs, p, cores);
    } else if (alternate.empty()) {
      ProfileCase(*c, runs, p, cores);
    } else {
      std::printf("\ncase %c %ld x %ld: the solver, answers alternated, %d rounds\n", c->name, c->n, c->m, runs);
      if (!AlternateSolver(alternate, runs)) differed = true;
    }
    if (chdir(home) != 0) return 2;
    std::system(("rm -rf " + dir).c_str());
  }
  rmdir(root);
  return differed ? 1 : 0;
}
