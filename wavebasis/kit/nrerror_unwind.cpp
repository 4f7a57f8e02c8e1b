// The kit's error report inside a host: the run unwinds to its caller, which
// releases what it held (kit_release_all) and reports in the host's way.
// The kit calls nrerror on the caller's thread only, outside run_workers, so
// the exception never meets a worker thread.
#include "nrkit.h"
#include "nrkit_unwind.h"

void nrerror(const char* error_text) { throw KitError{error_text}; }
