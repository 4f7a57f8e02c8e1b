// Kit storage on Windows, which commits memory when it is asked for: malloc
// itself says no when the machine cannot hold the request.
#include <cstdlib>

#include "nrkit_alloc.h"

void* kit_alloc(std::size_t bytes) { return std::malloc(bytes); }

void kit_release(void* p, std::size_t) { std::free(p); }
