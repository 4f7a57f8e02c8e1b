// Kit storage on Windows, which commits memory when it is asked for: malloc
// itself says no when the machine cannot hold the request. The kit's books
// serve only to tell beforehand whether a run's arrays will fit.
#include <malloc.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "nrkit_alloc.h"  // kKitAlignment
#include "nrkit_platform.h"

namespace {

std::size_t g_held = 0;
std::size_t g_budget = 0;  // set by kit_set_budget; 0: what Windows says
bool g_budgetSet = false;

std::size_t Less(std::size_t a, DWORDLONG b) { return b < a ? static_cast<std::size_t>(b) : a; }

}  // namespace

void* platform_alloc(std::size_t bytes) {
  if (g_budgetSet && bytes > platform_room()) return nullptr;
  void* p = _aligned_malloc(bytes, kKitAlignment);
  if (p) g_held += bytes;
  return p;
}

void platform_release(void* p, std::size_t bytes) {
  _aligned_free(p);
  g_held -= bytes;
}

std::size_t platform_room() {
  if (g_budgetSet) return g_held < g_budget ? g_budget - g_held : 0;
  // What may still be committed, and the address space left: both already
  // count what the kit holds.
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return SIZE_MAX;
  return Less(Less(SIZE_MAX, status.ullAvailPageFile), status.ullAvailVirtual);
}

void platform_set_budget(std::size_t bytes) {
  g_budget = bytes;
  g_budgetSet = true;
}

void platform_reread_budget() { g_budgetSet = false; }
