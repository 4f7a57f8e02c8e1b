// Index-range arrays: a row table plus one contiguous block of rows.
#include <cstdint>

#include "nrkit.h"
#include "nrkit_alloc.h"

namespace {

// Number of indices in lo..hi, or 0 when the range is empty or too large to
// address; a request for nothing is treated as one that cannot be met.
std::size_t Extent(long lo, long hi) {
  if (hi < lo) return 0;
  const auto n = static_cast<unsigned long>(hi) - static_cast<unsigned long>(lo) + 1u;
  return n > SIZE_MAX / sizeof(float) ? 0 : static_cast<std::size_t>(n);
}

// Bytes of `count` items of `size`, or 0 when that overflows.
std::size_t Bytes(std::size_t count, std::size_t size) {
  return count > SIZE_MAX / size ? 0 : count * size;
}

}  // namespace

fmatrix matrix(long nrl, long nrh, long ncl, long nch) {
  const std::size_t rows = Extent(nrl, nrh);
  const std::size_t cols = Extent(ncl, nch);
  const std::size_t tableBytes = Bytes(rows, sizeof(float*));
  auto** table = tableBytes ? static_cast<float**>(kit_alloc(tableBytes)) : nullptr;
  if (!table) nrerror("allocation failure 1 in matrix()");

  const std::size_t blockBytes = cols ? Bytes(rows * cols, sizeof(float)) : 0;
  auto* block = blockBytes ? static_cast<float*>(kit_alloc(blockBytes)) : nullptr;
  if (!block) nrerror("allocation failure 2 in matrix()");

  for (std::size_t r = 0; r < rows; ++r) table[r] = block + r * cols;
  return {table, nrl, nrh, ncl, nch};
}

void free_matrix(fmatrix m, long nrl, long nrh, long ncl, long nch) {
  const std::size_t rows = Extent(nrl, nrh);
  kit_release(m.rows[0], rows * Extent(ncl, nch) * sizeof(float));
  kit_release(m.rows, rows * sizeof(float*));
}

fvector vector(long nl, long nh) {
  const std::size_t bytes = Extent(nl, nh) * sizeof(float);
  auto* base = bytes ? static_cast<float*>(kit_alloc(bytes)) : nullptr;
  if (!base) nrerror("allocation failure in vector()");
  return {base, nl, nh};
}

void free_vector(fvector v, long nl, long nh) {
  kit_release(v.base, Extent(nl, nh) * sizeof(float));
}
