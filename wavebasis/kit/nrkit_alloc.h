// Raw storage for the kit's arrays. The build links one implementation: the
// platform's own, or in tests one that fails on demand.
#pragma once

#include <cstddef>

// Storage starts on a cache line, so that vector loads of rows whose length
// is a multiple of 16 floats never straddle two lines.
constexpr std::size_t kKitAlignment = 64;

// Returns `bytes` of storage, or null when the machine cannot give them.
void* kit_alloc(std::size_t bytes);
// Releases storage from kit_alloc; `bytes` is the size that was asked for.
void kit_release(void* p, std::size_t bytes);

// Bytes that kit_alloc may still give, all told: the least of the memory the
// machine has available, the limits of this process's cgroup and its
// resource limits on address space and data (POSIX), or the memory it may
// still commit (Windows), less what the kit holds.
std::size_t kit_room();

// Tests only: the kit may hold `bytes` in all from now on, whatever the
// machine has.
void kit_set_budget(std::size_t bytes);
