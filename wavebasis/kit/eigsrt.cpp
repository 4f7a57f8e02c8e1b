// Eigenpairs into decreasing order of eigenvalue, by straight selection.
//
// The selection runs on d alone; the column swaps it makes in v are recorded
// a chunk at a time and then made row by row, each row swapped in cache,
// rather than column by column (two strided passes over v each, some 20 ms at
// order 1024). Every row still gets the same swaps in the same order.
#include "nrkit.h"

namespace {
constexpr std::ptrdiff_t kSwapChunk = 256;  // on the stack
}  // namespace

void eigsrt(const fvector& d, const fmatrix& v, std::ptrdiff_t n) {
  std::ptrdiff_t swaps[kSwapChunk][2];
  std::ptrdiff_t count = 0;
  auto swapColumns = [&] {
    for (std::ptrdiff_t r = 1; r <= n; ++r) {
      const fvector row = v[r];
      for (std::ptrdiff_t s = 0; s < count; ++s) {
        const float x = row[swaps[s][0]];
        row[swaps[s][0]] = row[swaps[s][1]];
        row[swaps[s][1]] = x;
      }
    }
    count = 0;
  };
  for (std::ptrdiff_t i = 1; i < n; ++i) {
    std::ptrdiff_t k = i;
    float largest = d[i];
    for (std::ptrdiff_t j = i + 1; j <= n; ++j) {
      if (d[j] >= largest) {  // ">=": among equal values, the last one found
        k = j;
        largest = d[j];
      }
    }
    if (k == i) continue;
    d[k] = d[i];
    d[i] = largest;
    swaps[count][0] = i;
    swaps[count][1] = k;
    if (++count == kSwapChunk) swapColumns();
  }
  swapColumns();
}
