#include "wavebasis.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "basis.h"
#include "basis_text.h"
#include "lanczos.h"
#include "normalise.h"
#include "outfile.h"
#include "parallel.h"
#include "run_watch.h"
#include "tool_platform.h"

namespace {

const char* const kShapeFile = "shape.tmp";
// Samples widened at a time, through a copy on the stack: small, so that the
// tool runs with a small stack limit too.
constexpr std::size_t kReadSamples = 1024;
const char* const kBasisFile = "basis.dat";

// Every message the tool writes of its own.
const char* const kShapeCannotOpen = "Cannot open file shape file.";
const char* const kShapeTruncated = "Shape file is truncated.";
// Its second line: what the counts need, what the file has.
const char* const kCountsCut = "Its two counts need 4 bytes; it has %lld.";
const char* const kSamplesCut = "Its counts, %lld waveforms of %lld samples, need %lld bytes; it has %lld.";
const char* const kLooksBigEndian =
    "Read most significant byte first, its counts (%lld waveforms of %lld samples) fit it exactly:"
    " it looks written big-endian. Write it little-endian, as fwrite(fid, x, 'int16', 0, 'ieee-le') does.";
// Its count of waveforms at its largest, with at least one more whole
// waveform past them: the set was cut to what 16 bits can count.
const char* const kShapeTooMany = "Shape file holds more waveforms than its count can say.";
const char* const kTooManyBytes =
    "Its counts, %lld waveforms of %lld samples, need %lld bytes; it has %lld, the samples of %lld waveforms."
    " A shape file cannot count past %lld waveforms: split the set, or call wavebasis(W) in MATLAB or Octave,"
    " which takes any number.";
const char* const kShapeTooSmall = "Shape file needs at least one waveform of two or more samples.";
const char* const kBasisCannotOpen = "Cannot open file for basis vectors.";
const char* const kBasisCannotWrite = "Cannot write file for basis vectors.";

[[noreturn]] void Fail(const char* message) {
  run_watch_end();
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
std::ptrdiff_t BigEndianU16(const unsigned char* b) { return (b[0] << 8) | b[1]; }

// The bytes a file with these counts needs (at most 4 + 2 * 65535^2).
long long ShapeBytes(std::ptrdiff_t waveforms, std::ptrdiff_t samples) {
  return 4 + 2 * static_cast<long long>(waveforms) * static_cast<long long>(samples);
}

// "Shape file is truncated." and what the counts need against the `has`
// bytes there are; where the counts read big-endian would fit exactly, the
// likely cause.
[[noreturn]] void FailTruncated(const unsigned char* counts, long long has) {
  char message[512];
  int n = 0;
  if (has < 4) {
    n = std::snprintf(message, sizeof message, "%s\n", kShapeTruncated);
    std::snprintf(message + n, sizeof message - static_cast<std::size_t>(n), kCountsCut, has);
    Fail(message);
  }
  const std::ptrdiff_t waveforms = LittleEndianU16(counts), samples = LittleEndianU16(counts + 2);
  n = std::snprintf(message, sizeof message, "%s\n", kShapeTruncated);
  n += std::snprintf(message + n, sizeof message - static_cast<std::size_t>(n), kSamplesCut,
                     static_cast<long long>(waveforms), static_cast<long long>(samples),
                     ShapeBytes(waveforms, samples), has);
  const std::ptrdiff_t swappedWaveforms = BigEndianU16(counts), swappedSamples = BigEndianU16(counts + 2);
  if (swappedWaveforms >= 1 && swappedSamples >= 2 && ShapeBytes(swappedWaveforms, swappedSamples) == has) {
    n += std::snprintf(message + n, sizeof message - static_cast<std::size_t>(n), "\n");
    std::snprintf(message + n, sizeof message - static_cast<std::size_t>(n), kLooksBigEndian,
                  static_cast<long long>(swappedWaveforms), static_cast<long long>(swappedSamples));
  }
  Fail(message);
}

constexpr std::ptrdiff_t kMostWaveforms = 65535;

// More waveforms than the count says, in a file of `has` bytes. A few bytes
// past the samples are no waveform: callers that rewrite shape.tmp in place
// leave the old file's tail there.
[[noreturn]] void FailTooMany(const RunState& run, long long has) {
  char message[512];
  const long long need = ShapeBytes(run.TemplateSize, run.MatchLen);
  const int n = std::snprintf(message, sizeof message, "%s\n", kShapeTooMany);
  std::snprintf(message + n, sizeof message - static_cast<std::size_t>(n), kTooManyBytes,
                static_cast<long long>(run.TemplateSize), static_cast<long long>(run.MatchLen), need, has,
                (has - 4) / (2 * static_cast<long long>(run.MatchLen)), static_cast<long long>(kMostWaveforms));
  Fail(message);
}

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

// Widens `count` samples whose bytes lie in the second half of the floats
// they become, `raw` = out + count / 2, from the front: a float never lands
// on a sample still to be widened.
void WidenInPlace(const unsigned char* raw, std::size_t count, float* out) {
  for (std::size_t done = 0; done < count; done += kReadSamples) {
    const std::size_t part = count - done < kReadSamples ? count - done : kReadSamples;
    SamplesToFloat(raw + 2 * done, part, out + done);
  }
}

// Samples a worker reads and widens at a time: 128 KiB of floats.
constexpr std::size_t kChunkSamples = 32768;
constexpr long long kReadWhole = -1;
constexpr long long kReadFailed = -2;

// Reads and widens the `count` samples after the counts of a regular file,
// the workers a run of chunks each. A chunk's bytes land in the second half
// of its own floats and are widened in place, so no worker touches another's
// memory, and each first touches the pages it fills (on many cores at once:
// a fresh page costs more than reading it). Gives kReadWhole, kReadFailed,
// or the length the file had where it ended early.
long long ReadSamplesAt(std::FILE* file, float* out, std::size_t count) {
  std::atomic<long long> ended{kReadWhole};  // the least such length, if any
  std::atomic<bool> failed{false};
  // A sample costs about four of worker_count's multiply-adds, as scaling one.
  const int workers = worker_count(4.0 * static_cast<double>(count));
  run_workers(workers, [&](int t, int w) {
    const std::size_t from = count / static_cast<std::size_t>(w) * static_cast<std::size_t>(t);
    const std::size_t to = t + 1 == w ? count : from + count / static_cast<std::size_t>(w);
    for (std::size_t at = from; at < to; at += kChunkSamples) {
      const std::size_t part = to - at < kChunkSamples ? to - at : kChunkSamples;
      unsigned char* raw = reinterpret_cast<unsigned char*>(out + at) + 2 * part;
      const long long offset = 4 + 2 * static_cast<long long>(at);
      const std::int64_t got = read_file_at(file, offset, raw, 2 * part);
      if (got < 0) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      if (static_cast<std::size_t>(got) < 2 * part) {
        long long seen = ended.load(std::memory_order_relaxed);
        while ((seen == kReadWhole || offset + got < seen) &&
               !ended.compare_exchange_weak(seen, offset + got, std::memory_order_relaxed)) {
        }
        return;
      }
      WidenInPlace(raw, part, out + at);
    }
  });  // the joins order the workers' stores before what follows
  return failed.load(std::memory_order_relaxed) ? kReadFailed : ended.load(std::memory_order_relaxed);
}

// A pipe or a device has no length to judge it by: where its arrays would
// not fit, a short look ahead tells a stream that ends soon (truncated, as
// a file of that length would be) from one that may hold all its samples.
void FailIfPipeEndsSoon(std::FILE* file, const unsigned char* counts) {
  static unsigned char ahead[64 << 10];
  const std::size_t got = std::fread(ahead, 1, sizeof ahead, file);
  if (got < sizeof ahead && !std::ferror(file)) FailTruncated(counts, 4 + static_cast<long long>(got));
}

}  // namespace

void ShapeRead(RunState& run) {
  auto& [TemplateSize, MatchLen, Template, BasisVectors, FastSolver, Energies] = run;
  std::FILE* InHandle = std::fopen(kShapeFile, "rb");
  if (!InHandle) Fail(kShapeCannotOpen);

  // The file's length, where it has one, judges it before any array is made:
  // a broken file gets the same report on every machine, whatever its memory.
  const long long fileBytes = regular_file_bytes(InHandle);
  unsigned char counts[4];
  const std::size_t countBytes = std::fread(counts, 1, sizeof counts, InHandle);
  if (countBytes != sizeof counts) {
    if (std::ferror(InHandle)) Fail(kShapeCannotOpen);
    FailTruncated(counts, static_cast<long long>(countBytes));
  }
  TemplateSize = LittleEndianU16(counts);
  MatchLen = LittleEndianU16(counts + 2);
  if (TemplateSize < 1 || MatchLen < 2) Fail(kShapeTooSmall);
  if (fileBytes >= 0 && fileBytes < ShapeBytes(TemplateSize, MatchLen)) FailTruncated(counts, fileBytes);
  if (TemplateSize == kMostWaveforms && fileBytes >= ShapeBytes(TemplateSize + 1, MatchLen))
    FailTooMany(run, fileBytes);
  // Every array of the run fits before any sample is read: a run that cannot
  // ends now, not after reading gigabytes. Where only the workers' copies do
  // not, fewer workers (the same bytes), down to one.
  if (const char* failure = FastSolver ? fit_fast_run(TemplateSize, MatchLen, 2) : fit_run(TemplateSize, MatchLen)) {
    if (fileBytes < 0) FailIfPipeEndsSoon(InHandle, counts);
    nrerror(failure);
  }

  Template = matrix(0, TemplateSize - 1, 0, MatchLen - 1);
  // The rows are one block, which the samples' bytes are read into and
  // widened in place.
  float* out = &Template[0][0];
  const auto count = static_cast<std::size_t>(TemplateSize) * static_cast<std::size_t>(MatchLen);
  if (fileBytes >= 0) {
    const long long ended = ReadSamplesAt(InHandle, out, count);
    if (ended == kReadFailed) Fail(kShapeCannotOpen);
    if (ended != kReadWhole) FailTruncated(counts, ended);  // it shrank since
  } else {
    // A pipe or a device, read in one piece into the block's second half: it
    // ends early here.
    unsigned char* raw = reinterpret_cast<unsigned char*>(out) + 2 * count;
    const std::size_t sampleBytes = std::fread(raw, 1, 2 * count, InHandle);
    if (sampleBytes != 2 * count) {
      if (std::ferror(InHandle)) Fail(kShapeCannotOpen);
      FailTruncated(counts, 4 + static_cast<long long>(sampleBytes));
    }
    WidenInPlace(raw, count, out);
  }
  std::fclose(InHandle);
}

void TemplateNorm(RunState& run) {
  std::ptrdiff_t zero = -1;
  if (run.FastSolver) {
    run.Energies.resize(static_cast<std::size_t>(run.TemplateSize));
    zero = row_energies(run.Template, run.TemplateSize, run.MatchLen, run.Energies.data());
  } else {
    zero = unit_energy_rows(run.Template, run.TemplateSize, run.MatchLen);
  }
  if (zero >= 0) FailNumbered(kNoEnergyFormat, zero + 1);
}

void Wavebasis(RunState& run) {
  run.BasisVectors =
      run.FastSolver ? fast_basis(run.Template, run.Energies.data(), run.TemplateSize, run.MatchLen, 2, nullptr)
                     : leading_basis(run.Template, run.TemplateSize, run.MatchLen, nullptr);
}

void BasisWrite(RunState& run) {
  // The whole text first, so that an old file is touched only once its
  // replacement is known. Each record starts with its line end, so the file
  // opens with an empty line and the last data line has none; users' scripts
  // rely on this layout.
  std::string text;
  text.reserve(static_cast<std::size_t>(run.MatchLen) * 18);  // "\n-0.1234\t-0.1234\t"
  for (std::ptrdiff_t i = 0; i < run.MatchLen; ++i) {
    char line[2 * kFixed4Room + 3];  // one append a line: four made a long basis's write a third slower
    char* at = line;
    *at++ = '\n';
    for (std::ptrdiff_t p = 0; p < 2; ++p) {
      at += format_fixed4(run.BasisVectors[p][i], at);
      *at++ = '\t';
    }
    text.append(line, static_cast<std::size_t>(at - line));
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

void FreeNrMem(RunState& run) {
  free_matrix(run.Template, 0, run.TemplateSize - 1, 0, run.MatchLen - 1);
  free_matrix(run.BasisVectors, 0, 1, 0, run.MatchLen - 1);
}
