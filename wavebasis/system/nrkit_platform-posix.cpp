// Kit storage on POSIX systems.
//
// Linux overcommits memory: malloc of more than the machine can hold succeeds,
// and touching the pages later gets the process killed with no message. So the
// kit keeps its own books: every request must fit, together with what the kit
// already holds, in the memory that could be had when the first array was
// made. The tool makes its few large arrays up front, so that first reading is
// the one that counts; a host that makes many runs reads it again for each.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "cgroup.h"
#include "nrkit_alloc.h"  // kKitAlignment
#include "nrkit_platform.h"

namespace {

std::size_t g_held = 0;              // bytes the kit holds now
std::size_t g_budget = 0;            // bytes it may hold; 0 until first needed
bool g_budgetSet = false;

std::size_t KibToBytes(unsigned long long kib) {
  return kib > SIZE_MAX / 1024u ? SIZE_MAX : static_cast<std::size_t>(kib * 1024u);
}

std::size_t Less(std::size_t a, unsigned long long b) {
  return b < a ? static_cast<std::size_t>(b) : a;
}

// Available memory plus free swap from /proc/meminfo, or the physical memory
// when that file is not there.
std::size_t MachineBudget() {
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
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
    if (found) return KibToBytes(kib);
  }
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return SIZE_MAX;
  const auto p = static_cast<std::size_t>(pages);
  const auto s = static_cast<std::size_t>(pageSize);
  return p > SIZE_MAX / s ? SIZE_MAX : p * s;
}

// The number a cgroup file holds, or false ("max", missing, unreadable).
bool FileNumber(const std::string& path, unsigned long long& value) {
  const std::string text = cgroup_file(path);
  return std::sscanf(text.c_str(), "%llu", &value) == 1;
}

// The value of `key` in a memory.stat file, 0 when it is not there.
unsigned long long StatValue(const std::string& path, const std::string& key) {
  std::istringstream lines(cgroup_file(path));
  std::string name;
  unsigned long long value = 0;
  while (lines >> name >> value)
    if (name == key) return value;
  return 0;
}

// What a cgroup's limit still lets this process have: the limit less what the
// group uses, its page cache aside (the kernel reclaims that first).
std::size_t CgroupRoom(const std::string& dir, bool v2, std::size_t budget) {
  unsigned long long limit = 0, used = 0;
  if (!FileNumber(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), limit)) return budget;
  if (!FileNumber(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes"), used)) used = 0;
  const unsigned long long cache = StatValue(dir + "/memory.stat", v2 ? "file" : "total_cache");
  used = cache < used ? used - cache : 0;
  return Less(budget, limit > used ? limit - used : 0);
}

// The least room of this process's memory cgroup and the groups above it, in
// the v2 hierarchy and the v1 memory controller, wherever they are mounted.
std::size_t CgroupBudget(std::size_t budget) {
  for (const CgroupDir& g : cgroup_dirs("memory")) budget = CgroupRoom(g.path, g.v2, budget);
  return budget;
}

// What the resource limits on address space and data leave, given what this
// process has mapped already (pages counted in /proc/self/statm).
std::size_t RlimitBudget(std::size_t budget) {
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  std::sscanf(cgroup_file("/proc/self/statm").c_str(), "%llu %llu %llu %llu %llu %llu", &size,
              &resident, &shared, &text, &lib, &data);
  const long pageSize = sysconf(_SC_PAGESIZE);
  const auto page = static_cast<unsigned long long>(pageSize > 0 ? pageSize : 4096);
  struct Limit {
    int resource;
    unsigned long long used;
  };
  for (const Limit l : {Limit{RLIMIT_AS, size * page}, Limit{RLIMIT_DATA, data * page}}) {
    rlimit r{};
    if (getrlimit(l.resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) continue;
    const auto cap = static_cast<unsigned long long>(r.rlim_cur);
    budget = Less(budget, cap > l.used ? cap - l.used : 0);
  }
  return budget;
}

std::size_t Budget() {
  if (!g_budgetSet) {
    g_budget = RlimitBudget(CgroupBudget(MachineBudget()));
    g_budgetSet = true;
  }
  return g_budget;
}

// Large arrays are filled once and then read many times: in huge pages the
// system takes a fraction of the page faults to provide them, and the
// processor a fraction of the address-translation misses to read them.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Arrays this large are mapped on their own, on a huge-page boundary.
bool Large(std::size_t bytes) { return bytes >= 2 * kHugePage; }

std::size_t PageRounded(std::size_t bytes) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  const auto page = static_cast<std::size_t>(pageSize > 0 ? pageSize : 4096);
  return (bytes + page - 1) / page * page;
}

// A mapping of `bytes` that starts on a huge page: a huge page more is
// mapped, and what lies outside the aligned part given back, so that the
// array takes no more address space than the kit's books say (what an
// address-space limit counts). Where even the extra is not to be had, the
// array comes in ordinary pages.
void* MapLarge(std::size_t bytes) {
  const std::size_t length = PageRounded(bytes);
  void* p = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::size_t head = aligned - start;
  if (head > 0) munmap(p, head);
  if (kHugePage - head > 0) munmap(reinterpret_cast<void*>(aligned + length), kHugePage - head);
  void* array = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(array, length, MADV_HUGEPAGE);
#endif
  return array;
}

void* Allocate(std::size_t bytes) {
  if (Large(bytes)) return MapLarge(bytes);
  void* p = nullptr;
  return posix_memalign(&p, kKitAlignment, bytes) == 0 ? p : nullptr;
}

}  // namespace

void* platform_alloc(std::size_t bytes) {
  if (bytes > platform_room()) return nullptr;
  void* p = Allocate(bytes);
  if (p) g_held += bytes;
  return p;
}

void platform_release(void* p, std::size_t bytes) {
  if (Large(bytes))
    munmap(p, PageRounded(bytes));
  else
    std::free(p);
  g_held -= bytes;
}

std::size_t platform_room() {
  const std::size_t budget = Budget();
  return g_held < budget ? budget - g_held : 0;
}

void platform_set_budget(std::size_t bytes) {
  g_budget = bytes;
  g_budgetSet = true;
}

void platform_reread_budget() { g_budgetSet = false; }
