/*
 * Serves the kit's allocations from malloc until a settable countdown reaches zero, then returns
 * null and reports no room until it is reset.
 */
#include "failing_alloc.h"

#include <cstdint>
#include <cstdlib>

#include "nrkit_alloc.h"

int g_kitAllocsBeforeFailure = -1;

void* kit_alloc(std::size_t bytes) {
  if (g_kitAllocsBeforeFailure == 0) return nullptr;
  if (g_kitAllocsBeforeFailure > 0) --g_kitAllocsBeforeFailure;
  return std::malloc(bytes);
}

void kit_release(void* p, std::size_t) { std::free(p); }

std::size_t kit_room() { return g_kitAllocsBeforeFailure == 0 ? 0 : SIZE_MAX; }
