// The tool's kit storage: the platform's, as it is. A run that fails ends the
// process, which releases everything.
#include "nrkit_alloc.h"
#include "nrkit_platform.h"

void* kit_alloc(std::size_t bytes) { return platform_alloc(bytes); }
void kit_release(void* p, std::size_t bytes) { platform_release(p, bytes); }
std::size_t kit_room() { return platform_room(); }
void kit_set_budget(std::size_t bytes) { platform_set_budget(bytes); }
