// The same computation as wavebasis, as a C++ engineer would write it with
// Eigen: normalise each waveform, C = X^T X / N in float by Eigen's matrix
// product, SelfAdjointEigenSolver, the two leading eigenvectors. bench.py
// builds it with g++ -O3 -march=native -fopenmp.
#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
  std::FILE* in = std::fopen("shape.tmp", "rb");
  if (!in) return 1;
  std::uint8_t head[4];
  if (std::fread(head, 1, 4, in) != 4) return 1;
  const Eigen::Index n = head[0] | head[1] << 8, m = head[2] | head[3] << 8;
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(2 * n * m));
  if (std::fread(raw.data(), 1, raw.size(), in) != raw.size()) return 1;
  std::fclose(in);

  Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> x(n, m);
  for (Eigen::Index i = 0; i < n; ++i) {
    double energy = 0;
    for (Eigen::Index j = 0; j < m; ++j) {
      const std::size_t at = static_cast<std::size_t>(2 * (i * m + j));
      x(i, j) = static_cast<float>(static_cast<std::int16_t>(raw[at] | raw[at + 1] << 8));
      energy += static_cast<double>(x(i, j)) * x(i, j);
    }
    if (energy > 0) x.row(i) /= static_cast<float>(std::sqrt(energy));
  }
  const Eigen::MatrixXf c = (x.transpose() * x) / static_cast<float>(n);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXf> eigen(c);  // increasing
  const Eigen::MatrixXf& v = eigen.eigenvectors();

  std::FILE* out = std::fopen("basis.dat", "w");
  if (!out) return 1;
  for (Eigen::Index i = 0; i < m; ++i) std::fprintf(out, "\n%6.4f\t%6.4f\t", v(i, m - 1), v(i, m - 2));
  return std::fclose(out) == 0 ? 0 : 1;
}
