// The tool's progress line: on a terminal, once a run has lasted about a
// second, one line on standard error updated in place (the stage, the sweep,
// how far), erased when the run ends or before a message. Never anything
// when standard error is not a terminal: callers and scripts see only the
// tool's messages.
#pragma once

// Starts watching the run, if standard error is a terminal; the run's time
// counts from here.
void progress_start();
