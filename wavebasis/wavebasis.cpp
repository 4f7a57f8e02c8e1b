#include "wavebasis.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "correlation.h"
#include "outfile.h"

long TemplateSize = 0;
long MatchLen = 0;
fmatrix Template;
fmatrix BasisVectors;

namespace {

const char* const kShapeFile = "shape.tmp";
const char* const kBasisFile = "basis.dat";

// Every message the tool writes of its own.
const char* const kShapeCannotOpen = "Cannot open file shape file.";
const char* const kShapeTruncated = "Shape file is truncated.";
const char* const kShapeTooSmall = "Shape file needs at least one waveform of two or more samples.";
const char* const kNoEnergyFormat = "Waveform %ld has no energy.\n";
const char* const kBasisCannotOpen = "Cannot open file for basis vectors.";
const char* const kBasisCannotWrite = "Cannot write file for basis vectors.";

[[noreturn]] void Fail(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::exit(1);
}

long LittleEndianU16(const unsigned char* b) { return b[0] | (b[1] << 8); }

float LittleEndianS16(const unsigned char* b) {
  const long u = LittleEndianU16(b);
  return static_cast<float>(u >= 0x8000 ? u - 0x10000 : u);
}

}  // namespace

void ShapeRead() {
  std::FILE* InHandle = std::fopen(kShapeFile, "rb");
  if (!InHandle) Fail(kShapeCannotOpen);

  unsigned char counts[4];
  if (std::fread(counts, 1, sizeof counts, InHandle) != sizeof counts) {
    if (std::ferror(InHandle)) Fail(kShapeCannotOpen);
    Fail(kShapeTruncated);
  }
  TemplateSize = LittleEndianU16(counts);
  MatchLen = LittleEndianU16(counts + 2);
  if (TemplateSize < 1 || MatchLen < 2) Fail(kShapeTooSmall);

  Template = matrix(0, TemplateSize - 1, 0, MatchLen - 1);
  // The rows are one block, so the samples stream straight into it.
  float* out = &Template[0][0];
  auto left = static_cast<std::size_t>(TemplateSize) * static_cast<std::size_t>(MatchLen);
  static unsigned char block[1 << 16];
  while (left > 0) {
    const std::size_t want = left < sizeof block / 2 ? left : sizeof block / 2;
    if (std::fread(block, 2, want, InHandle) != want) {
      if (std::ferror(InHandle)) Fail(kShapeCannotOpen);
      Fail(kShapeTruncated);
    }
    for (std::size_t s = 0; s < want; ++s) *out++ = LittleEndianS16(block + 2 * s);
    left -= want;
  }
  std::fclose(InHandle);
}

void TemplateNorm() {
  for (long i = 0; i < TemplateSize; ++i) {
    const fvector w = Template[i];
    double normal = 0.0;
    // x * x in double is exact for a float x, the same as pow(x, 2.0).
    for (long j = 0; j < MatchLen; ++j) normal += static_cast<double>(w[j]) * static_cast<double>(w[j]);
    if (!(normal > 0.0)) {
      std::fprintf(stderr, kNoEnergyFormat, i + 1);
      std::exit(1);
    }
    normal = std::sqrt(normal);
    for (long j = 0; j < MatchLen; ++j) w[j] = static_cast<float>(static_cast<double>(w[j]) / normal);
  }
}

void Wavebasis() {
  const fmatrix CorrMatrix = matrix(1, MatchLen, 1, MatchLen);
  const fmatrix EigVec = matrix(1, MatchLen, 1, MatchLen);
  BasisVectors = matrix(0, 1, 0, MatchLen - 1);
  const fvector EigVal = vector(1, MatchLen);

  correlation_sums(Template, TemplateSize, MatchLen, CorrMatrix);
  const auto count = static_cast<float>(TemplateSize);
  for (long i = 1; i <= MatchLen; ++i)
    for (long j = 1; j <= MatchLen; ++j) CorrMatrix[i][j] /= count;

  int nrot = 0;
  jacobi(CorrMatrix, MatchLen, EigVal, EigVec, &nrot);
  eigsrt(EigVal, EigVec, MatchLen);
  for (long p = 0; p < 2; ++p)
    for (long i = 0; i < MatchLen; ++i) BasisVectors[p][i] = EigVec[i + 1][p + 1];

  free_vector(EigVal, 1, MatchLen);
  free_matrix(EigVec, 1, MatchLen, 1, MatchLen);
  free_matrix(CorrMatrix, 1, MatchLen, 1, MatchLen);
}

void BasisWrite() {
  std::string tempName;
  std::FILE* OutHandle = OutputTempOpen(kBasisFile, tempName);
  if (!OutHandle) Fail(kBasisCannotOpen);

  // Each record starts with its line end, so the file opens with an empty
  // line and the last data line has none; users' scripts rely on this layout.
  for (long i = 0; i < MatchLen; ++i) {
    std::fputc('\n', OutHandle);
    for (long p = 0; p < 2; ++p)
      std::fprintf(OutHandle, "%6.4f\t", static_cast<double>(BasisVectors[p][i]));
  }
  const bool written = !std::ferror(OutHandle);
  const bool closed = std::fclose(OutHandle) == 0;
  if (!written || !closed) {
    std::remove(tempName.c_str());
    Fail(kBasisCannotWrite);
  }
  if (!OutputTempCommit(tempName, kBasisFile)) {
    std::remove(tempName.c_str());
    Fail(kBasisCannotOpen);
  }
}

void FreeNrMem() {
  free_matrix(Template, 0, TemplateSize - 1, 0, MatchLen - 1);
  free_matrix(BasisVectors, 0, 1, 0, MatchLen - 1);
}

#ifndef WAVEBASIS_NO_MAIN
// The command line and the environment are not read: the files are fixed.
int main() {
  ShapeRead();
  TemplateNorm();
  Wavebasis();
  BasisWrite();
  FreeNrMem();
  return 0;
}
#endif
