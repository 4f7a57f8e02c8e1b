// Eigenpairs into decreasing order of eigenvalue, by straight selection.
#include "nrkit.h"

void eigsrt(const fvector& d, const fmatrix& v, std::ptrdiff_t n) {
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
    for (std::ptrdiff_t r = 1; r <= n; ++r) {
      const float x = v[r][i];
      v[r][i] = v[r][k];
      v[r][k] = x;
    }
  }
}
