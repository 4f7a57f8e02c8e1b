// Raw storage for the kit's arrays. The build links one implementation: the
// platform's own, or in tests one that fails on demand.
#pragma once

#include <cstddef>

// Returns `bytes` of storage, or null when the machine cannot give them.
void* kit_alloc(std::size_t bytes);
// Releases storage from kit_alloc; `bytes` is the size that was asked for.
void kit_release(void* p, std::size_t bytes);
