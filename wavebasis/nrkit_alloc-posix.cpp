// Kit storage on POSIX systems.
//
// Linux overcommits memory: malloc of more than the machine can hold succeeds,
// and touching the pages later gets the process killed with no message. So the
// kit keeps its own books: every request must fit, together with what the kit
// already holds, in the memory that was available when the first array was
// made. The tool makes its few large arrays up front, so that first reading is
// the one that counts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nrkit_alloc.h"

namespace {

std::size_t g_held = 0;  // bytes the kit holds now

// Available memory plus free swap from /proc/meminfo, in bytes, or 0 when the
// file is not there.
std::size_t MeminfoBudget() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kib = 0;
  bool found = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long v = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &v) == 1 ||
        std::sscanf(line, "SwapFree: %llu kB", &v) == 1) {
      kib += v;
      found = true;
    }
  }
  std::fclose(f);
  if (!found) return 0;
  return kib > SIZE_MAX / 1024u ? SIZE_MAX : static_cast<std::size_t>(kib * 1024u);
}

std::size_t Budget() {
  static const std::size_t budget = [] {
    if (const std::size_t b = MeminfoBudget()) return b;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return SIZE_MAX;
    const auto p = static_cast<std::size_t>(pages);
    const auto s = static_cast<std::size_t>(pageSize);
    return p > SIZE_MAX / s ? SIZE_MAX : p * s;
  }();
  return budget;
}

// Large arrays are filled once and then read many times: in huge pages the
// system takes a fraction of the page faults to provide them, and the
// processor a fraction of the address-translation misses to read them.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

void* Allocate(std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes >= 2 * kHugePage) {
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, bytes) != 0) return nullptr;
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
  }
#endif
  return std::malloc(bytes);
}

}  // namespace

void* kit_alloc(std::size_t bytes) {
  const std::size_t budget = Budget();
  if (bytes > budget || g_held > budget - bytes) return nullptr;
  void* p = Allocate(bytes);
  if (p) g_held += bytes;
  return p;
}

void kit_release(void* p, std::size_t bytes) {
  std::free(p);
  g_held -= bytes;
}
