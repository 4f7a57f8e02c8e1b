// The platform's storage and its books, under the kit's allocator
// (nrkit_alloc.h): the tool's allocator passes straight through, the MEX
// function's also keeps a list of the blocks it gave, so that a call that
// fails part-way can release them.
#pragma once

#include <cstddef>

// As kit_alloc, kit_release, kit_room and kit_set_budget.
void* platform_alloc(std::size_t bytes);
void platform_release(void* p, std::size_t bytes);
std::size_t platform_room();
void platform_set_budget(std::size_t bytes);

// Forgets the budget (a test's too), so that the next request reads it
// afresh: a host process lives through many runs, and its memory changes
// between them.
void platform_reread_budget();
