// shapegen: writes a synthetic "shape.tmp" of spike-like waveforms.
//
//   shapegen N M [SEED [FILE]]
//
// N waveforms of M samples, drawn from three spike shapes, each with a random
// amplitude, a jitter of up to a sample and a little noise. The same seed
// gives the same file on every machine: only the generator's raw output is
// used, never the library's distributions, whose algorithms vary.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

std::mt19937 g_rng;

double Uniform() { return (static_cast<double>(g_rng()) + 0.5) / 4294967296.0; }

double Gaussian() {
  const double pi = 3.14159265358979323846;
  return std::sqrt(-2.0 * std::log(Uniform())) * std::cos(2.0 * pi * Uniform());
}

// Shape `kind` at time x in samples from the spike's peak.
double Spike(int kind, double x, double width) {
  const double u = x / width;
  switch (kind) {
    case 0: return std::exp(-u * u) - 0.4 * std::exp(-(u - 1.5) * (u - 1.5));
    case 1: return -std::exp(-u * u) + 0.6 * std::exp(-(u - 2.0) * (u - 2.0) / 2.0);
    default: return 0.8 * std::exp(-u * u / 4.0) * std::cos(1.5 * u);
  }
}

long Count(const char* text, long lo, long hi) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < lo || v > hi) {
    std::fprintf(stderr, "shapegen: %s is not a count from %ld to %ld\n", text, lo, hi);
    std::exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fputs("usage: shapegen N M [SEED [FILE]]\n", stderr);
    return 2;
  }
  const long n = Count(argv[1], 1, 65535);
  const long m = Count(argv[2], 2, 65535);
  g_rng.seed(static_cast<std::mt19937::result_type>(argc > 3 ? Count(argv[3], 0, 1L << 30) : 1));
  const char* path = argc > 4 ? argv[4] : "shape.tmp";

  std::vector<unsigned char> bytes;
  bytes.reserve(4 + 2 * static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
  auto put16 = [&](long v) {
    const auto u = static_cast<unsigned long>(v) & 0xffffu;
    bytes.push_back(static_cast<unsigned char>(u & 0xffu));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  };
  put16(n);
  put16(m);
  const double width = static_cast<double>(m) / 10.0;
  for (long i = 0; i < n; ++i) {
    const int kind = static_cast<int>(g_rng() % 3u);
    const double amplitude = 4000.0 + 8000.0 * Uniform();
    const double peak = static_cast<double>(m) / 3.0 + (Uniform() - 0.5) * 2.0;
    for (long j = 0; j < m; ++j) {
      const double x = static_cast<double>(j) - peak;
      const double v = amplitude * Spike(kind, x, width) + 200.0 * Gaussian();
      put16(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
    }
  }

  std::FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "shapegen: cannot write %s\n", path);
    return 1;
  }
  return 0;
}
