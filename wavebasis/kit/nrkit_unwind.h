// The kit inside a host process (the MEX function), which must outlive a
// failed run: nrerror throws instead of ending the process, and the kit's
// storage keeps a list of the blocks it has given, so that a run abandoned
// part-way can release them all.
#pragma once

#include <cstddef>

// What nrerror throws: its reason, one of the kit's fixed texts.
struct KitError {
  const char* reason;
};

// Begins a run: the memory budget is read afresh at the next request.
void kit_begin_run();

// Releases every block still given out, which leaves the arrays that held
// them dangling: for a run that is abandoned.
void kit_release_all();

// Blocks given out and not yet released.
std::size_t kit_live_blocks();
