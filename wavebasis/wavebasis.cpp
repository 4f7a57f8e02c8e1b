#include "wavebasis.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "correlation.h"
#include "normalise.h"
#include "outfile.h"
#include "parallel.h"

std::ptrdiff_t TemplateSize = 0;
std::ptrdiff_t MatchLen = 0;
fmatrix Template;
fmatrix BasisVectors;

namespace {

const char* const kShapeFile = "shape.tmp";
// Samples widened at a time, through a copy on the stack: small, so that the
// tool runs with a small stack limit too.
constexpr std::size_t kReadSamples = 1024;
const char* const kBasisFile = "basis.dat";

// Every message the tool writes of its own.
const char* const kShapeCannotOpen = "Cannot open file shape file.";
const char* const kShapeTruncated = "Shape file is truncated.";
const char* const kShapeTooSmall = "Shape file needs at least one waveform of two or more samples.";
const char* const kNoEnergyFormat = "Waveform %lld has no energy.";
const char* const kBasisCannotOpen = "Cannot open file for basis vectors.";
const char* const kBasisCannotWrite = "Cannot write file for basis vectors.";

[[noreturn]] void Fail(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::exit(1);
}

[[noreturn]] void FailNumbered(const char* format, std::ptrdiff_t number) {
  char message[128];
  std::snprintf(message, sizeof message, format, static_cast<long long>(number));
  Fail(message);
}

std::ptrdiff_t LittleEndianU16(const unsigned char* b) { return b[0] | (b[1] << 8); }

// Up to kReadSamples samples from little-endian bytes, each read before the
// float that may overlap it is written. On a little-endian machine the bytes
// are already the integers, and the loop that converts them vectorises.
void SamplesToFloat(const unsigned char* bytes, std::size_t count, float* out) {
  static const bool kLittleEndian = [] {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
  }();
  if (kLittleEndian) {
    std::int16_t values[kReadSamples];
    std::memcpy(values, bytes, 2 * count);
    for (std::size_t s = 0; s < count; ++s) out[s] = static_cast<float>(values[s]);
    return;
  }
  for (std::size_t s = 0; s < count; ++s) {
    const std::ptrdiff_t u = LittleEndianU16(bytes + 2 * s);
    out[s] = static_cast<float>(u >= 0x8000 ? u - 0x10000 : u);
  }
}

// Enough work to want every worker there is.
constexpr double kAllTheWork = 1e300;

// Why the run's arrays would not fit, or null. They are listed in the order
// they are made (the last three are the solver's); the correlation's copies
// are gone before the solver starts, but counted as held: about 256 KiB a
// worker, 256 bytes a sample a worker for waveforms longer than 1024. The
// workers' stacks come first.
const char* RunMisfit() {
  return arrays_misfit({{TemplateSize, MatchLen},
                        {MatchLen, MatchLen},  // CorrMatrix
                        {MatchLen, MatchLen},  // EigVec
                        {2, MatchLen},         // BasisVectors
                        {0, MatchLen},         // EigVal
                        {0, correlation_pack_floats(TemplateSize, MatchLen)},  // correlation_sums' own
                        {0, MatchLen},         // jacobi's own
                        {0, MatchLen},
                        {0, jacobi_pack_floats(MatchLen)}},
                       worker_stacks_bytes(worker_count(kAllTheWork)));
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
  // Every array of the run fits before any sample is read: a run that cannot
  // ends now, not after reading gigabytes. Where only the workers' copies do
  // not, fewer workers (the same bytes), down to one.
  for (int most = worker_count(kAllTheWork); most > 1 && RunMisfit(); --most) limit_workers(most - 1);
  if (const char* failure = RunMisfit()) nrerror(failure);

  Template = matrix(0, TemplateSize - 1, 0, MatchLen - 1);
  // The rows are one block. The samples are read in one piece into its second
  // half, then widened to floats from the front: a float never lands on a
  // sample that is still to be widened.
  float* out = &Template[0][0];
  const auto count = static_cast<std::size_t>(TemplateSize) * static_cast<std::size_t>(MatchLen);
  unsigned char* raw = reinterpret_cast<unsigned char*>(out) + 2 * count;
  if (std::fread(raw, 2, count, InHandle) != count) {
    if (std::ferror(InHandle)) Fail(kShapeCannotOpen);
    Fail(kShapeTruncated);
  }
  for (std::size_t done = 0; done < count; done += kReadSamples) {
    const std::size_t part = count - done < kReadSamples ? count - done : kReadSamples;
    SamplesToFloat(raw + 2 * done, part, out + done);
  }
  std::fclose(InHandle);
}

void TemplateNorm() {
  const std::ptrdiff_t zero = unit_energy_rows(Template, TemplateSize, MatchLen);
  if (zero >= 0) FailNumbered(kNoEnergyFormat, zero + 1);
}

WavebasisArrays WavebasisCorrelate() {
  WavebasisArrays w;
  w.corr = matrix(1, MatchLen, 1, MatchLen);
  w.vec = matrix(1, MatchLen, 1, MatchLen);
  BasisVectors = matrix(0, 1, 0, MatchLen - 1);
  w.val = vector(1, MatchLen);

  correlation_sums(Template, TemplateSize, MatchLen, w.corr);
  const auto count = static_cast<float>(TemplateSize);
  for (std::ptrdiff_t i = 1; i <= MatchLen; ++i)
    for (std::ptrdiff_t j = 1; j <= MatchLen; ++j) w.corr[i][j] /= count;
  return w;
}

int WavebasisSolve(const WavebasisArrays& w) {
  int nrot;
  jacobi(w.corr, MatchLen, w.val, w.vec, &nrot);
  return nrot;
}

void WavebasisSort(const WavebasisArrays& w) {
  eigsrt(w.val, w.vec, MatchLen);
  for (std::ptrdiff_t p = 0; p < 2; ++p)
    for (std::ptrdiff_t i = 0; i < MatchLen; ++i) BasisVectors[p][i] = w.vec[i + 1][p + 1];

  free_vector(w.val, 1, MatchLen);
  free_matrix(w.vec, 1, MatchLen, 1, MatchLen);
  free_matrix(w.corr, 1, MatchLen, 1, MatchLen);
}

void Wavebasis() {
  const WavebasisArrays w = WavebasisCorrelate();
  WavebasisSolve(w);  // the rotations are not used
  WavebasisSort(w);
}

void BasisWrite() {
  // The whole text first, so that an old file is touched only once its
  // replacement is known. Each record starts with its line end, so the file
  // opens with an empty line and the last data line has none; users' scripts
  // rely on this layout.
  std::string text;
  text.reserve(static_cast<std::size_t>(MatchLen) * 18);  // "\n-0.1234\t-0.1234\t"
  for (std::ptrdiff_t i = 0; i < MatchLen; ++i) {
    text += '\n';
    for (std::ptrdiff_t p = 0; p < 2; ++p) {
      char field[64];  // the widest float, -FLT_MAX, takes 46
      const int n =
          std::snprintf(field, sizeof field, "%6.4f\t", static_cast<double>(BasisVectors[p][i]));
      if (n > 0) text.append(field, static_cast<std::size_t>(n));
    }
  }
  switch (OutputReplace(kBasisFile, text)) {
    case OutputStatus::kWritten:
      return;
    case OutputStatus::kCannotOpen:
      Fail(kBasisCannotOpen);
    case OutputStatus::kCannotWrite:
      Fail(kBasisCannotWrite);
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
