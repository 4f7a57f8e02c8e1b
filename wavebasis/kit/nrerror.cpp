// The kit's one way to die: a fixed three-line report and exit status 1.
#include <cstdio>
#include <cstdlib>

#include "nrkit.h"
#include "run_watch.h"

void nrerror(const char* error_text) {
  run_watch_end();
  std::fputs("Numerical Recipes run-time error...\n", stderr);
  std::fputs(error_text, stderr);
  std::fputs("\n...now exiting to system...\n", stderr);
  std::exit(1);
}
