// Kit storage that keeps a list of the blocks it has given. A run holds a
// dozen at once (two per matrix, the solver's and the correlation's own), so
// a small fixed list serves and taking a block never allocates elsewhere.
#include <cstddef>

#include "nrkit_alloc.h"
#include "nrkit_platform.h"
#include "nrkit_unwind.h"

namespace {

struct Block {
  void* p;
  std::size_t bytes;
};

constexpr std::size_t kMostBlocks = 64;
Block g_live[kMostBlocks];
std::size_t g_count = 0;

}  // namespace

void* kit_alloc(std::size_t bytes) {
  if (g_count == kMostBlocks) return nullptr;  // reported as the allocation failure it is
  void* p = platform_alloc(bytes);
  if (p) g_live[g_count++] = {p, bytes};
  return p;
}

void kit_release(void* p, std::size_t bytes) {
  // Arrays are mostly released in the reverse order of their making.
  for (std::size_t i = g_count; i-- > 0;) {
    if (g_live[i].p != p) continue;
    for (std::size_t j = i + 1; j < g_count; ++j) g_live[j - 1] = g_live[j];
    --g_count;
    break;
  }
  platform_release(p, bytes);
}

std::size_t kit_room() { return platform_room(); }

void kit_set_budget(std::size_t bytes) { platform_set_budget(bytes); }

void kit_begin_run() { platform_reread_budget(); }

void kit_release_all() {
  while (g_count > 0) {
    --g_count;
    platform_release(g_live[g_count].p, g_live[g_count].bytes);
  }
}

std::size_t kit_live_blocks() { return g_count; }
