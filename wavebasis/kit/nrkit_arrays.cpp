// Index-range arrays: a row table plus one contiguous block of rows.
#include <cstdint>

#include "nrkit.h"
#include "nrkit_alloc.h"

namespace {

// Number of indices in lo..hi, or 0 when the range is empty.
std::size_t Extent(std::ptrdiff_t lo, std::ptrdiff_t hi) {
  if (hi < lo) return 0;
  return static_cast<std::size_t>(hi) - static_cast<std::size_t>(lo) + 1u;
}

// a * b, or 0 when that overflows; a request for nothing, or for more than
// can be addressed, is one that cannot be met.
std::size_t Product(std::size_t a, std::size_t b) {
  return a != 0 && b > SIZE_MAX / a ? 0 : a * b;
}

struct MatrixBytes {
  std::size_t table;  // the row pointers
  std::size_t block;  // the rows
};

MatrixBytes MatrixSize(std::size_t rows, std::size_t cols) {
  return {Product(rows, sizeof(float*)), Product(Product(rows, cols), sizeof(float))};
}

const char* const kTableFailure = "allocation failure 1 in matrix()";
const char* const kRowsFailure = "allocation failure 2 in matrix()";
const char* const kVectorFailure = "allocation failure in vector()";

}  // namespace

fmatrix matrix(std::ptrdiff_t nrl, std::ptrdiff_t nrh, std::ptrdiff_t ncl, std::ptrdiff_t nch) {
  const std::size_t rows = Extent(nrl, nrh);
  const std::size_t cols = Extent(ncl, nch);
  const MatrixBytes bytes = MatrixSize(rows, cols);
  auto** table = bytes.table ? static_cast<float**>(kit_alloc(bytes.table)) : nullptr;
  if (!table) nrerror(kTableFailure);

  auto* block = bytes.block ? static_cast<float*>(kit_alloc(bytes.block)) : nullptr;
  if (!block) nrerror(kRowsFailure);

  for (std::size_t r = 0; r < rows; ++r) table[r] = block + r * cols;
  return {table, nrl, nrh, ncl, nch};
}

void free_matrix(fmatrix m, std::ptrdiff_t nrl, std::ptrdiff_t nrh, std::ptrdiff_t ncl, std::ptrdiff_t nch) {
  const MatrixBytes bytes = MatrixSize(Extent(nrl, nrh), Extent(ncl, nch));
  kit_release(m.rows[0], bytes.block);
  kit_release(m.rows, bytes.table);
}

fvector vector(std::ptrdiff_t nl, std::ptrdiff_t nh) {
  const std::size_t bytes = Product(Extent(nl, nh), sizeof(float));
  auto* base = bytes ? static_cast<float*>(kit_alloc(bytes)) : nullptr;
  if (!base) nrerror(kVectorFailure);
  return {base, nl, nh};
}

void free_vector(fvector v, std::ptrdiff_t nl, std::ptrdiff_t nh) {
  kit_release(v.base, Product(Extent(nl, nh), sizeof(float)));
}

const char* arrays_misfit(std::initializer_list<kit_array> arrays, std::size_t besides) {
  std::size_t room = kit_room();
  room = besides < room ? room - besides : 0;
  const char* failure = nullptr;
  // Takes `bytes` from the room, or records the first `why` it cannot.
  const auto take = [&room, &failure](std::size_t bytes, const char* why) {
    if (failure) return;
    if (bytes == 0 || bytes > room) failure = why;
    else room -= bytes;
  };
  for (const kit_array& a : arrays) {
    if (a.rows == 0) {
      take(Product(static_cast<std::size_t>(a.cols), sizeof(float)), kVectorFailure);
      continue;
    }
    const MatrixBytes bytes = MatrixSize(static_cast<std::size_t>(a.rows), static_cast<std::size_t>(a.cols));
    take(bytes.table, kTableFailure);
    take(bytes.block, kRowsFailure);
  }
  return failure;
}

void arrays_fit(std::initializer_list<kit_array> arrays) {
  if (const char* failure = arrays_misfit(arrays)) nrerror(failure);
}
